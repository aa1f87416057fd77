/*
 * Runs an InputCaptureSession against a scripted portal on virtual time and checks the calls it
 * makes, the state it reaches and what it reports. The fixture owns the timeline, the executor,
 * the portal and the session, and its callbacks collect connections, entries, notices and ended
 * captures. A test makes a session, runs the timeline until nothing is ready, then fires the
 * portal's callbacks by hand as the desktop would. The portal answers only when the timeline runs,
 * so a check placed before the next run sees the state in between. Table tests share one portal
 * across their cases, so they clear the lists and counters they compare and reset the session
 * after each case.
 */
#include "platform/linux/wayland/input_capture_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// A portal that writes down every call and answers each one on the next turn of the executor,
// as scripted.
class ScriptedPortal final : public InputCapturePortal {
 public:
  explicit ScriptedPortal(Executor& main) : main_(main) {}

  PortalOutcome createOutcome = PortalOutcome::ok();
  PortalOutcome barriersOutcome = PortalOutcome::ok();
  std::vector<uint32_t> failedBarriers;
  // One zone of 1920 by 1080 at the origin, in zone set 1. The set's number comes back in the
  // SetPointerBarriers text, so a test that changes it can tell whether the zones were read again.
  PortalZones zones{{{1920, 1080, 0, 0}}, 1};
  std::vector<std::string> calls;
  int descriptorsHanded = 0;

  void createSession(std::function<void(PortalOutcome)> done) override {
    calls.emplace_back("CreateSession");
    // The outcome is read when the answer runs, not when the call is made, so a test may still
    // change it in between.
    answer([this, done] { done(createOutcome); });
  }
  void getZones(std::function<void(PortalOutcome, PortalZones)> done) override {
    calls.emplace_back("GetZones");
    answer([this, done] { done(PortalOutcome::ok(), zones); });
  }
  void setPointerBarriers(const std::vector<PointerBarrier>& barriers,
                          uint32_t zoneSet,
                          std::function<void(PortalOutcome, std::vector<uint32_t>)> done) override {
    std::ostringstream call;
    // The text is the zone set, then id:x1,y1-x2,y2 for each barrier, as in "SetPointerBarriers(1
    // 1:600,1080-1319,1080)". Without barriers it is just "SetPointerBarriers(1)".
    call << "SetPointerBarriers(" << zoneSet;
    for (const PointerBarrier& b : barriers)
      call << ' ' << b.barrierID << ':' << b.x1 << ',' << b.y1 << '-' << b.x2 << ',' << b.y2;
    call << ')';
    calls.push_back(call.str());
    answer([this, done] { done(barriersOutcome, failedBarriers); });
  }
  void connectToEIS(std::function<void(PortalOutcome, int)> done) override {
    calls.emplace_back("ConnectToEIS");
    answer([this, done] {
      int fds[2];
      // A real descriptor, so that the receiver can close it like one from the desktop. The other
      // end is closed at once, as nothing is sent over it.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return done(PortalOutcome::unusable("socketpair"), -1);
      close(fds[1]);
      ++descriptorsHanded;
      done(PortalOutcome::ok(), fds[0]);
    });
  }
  void enable(std::function<void(PortalOutcome)> done) override {
    calls.emplace_back("Enable");
    answer([done] { done(PortalOutcome::ok()); });
  }
  void disable(std::function<void(PortalOutcome)> done) override {
    calls.emplace_back("Disable");
    answer([done] { done(PortalOutcome::ok()); });
  }
  // Nothing is answered here: the interface gives a release no callback. The position is written
  // only if one was passed, so the text shows whether the session chose one.
  void release(uint32_t activationID, std::optional<Point> at) override {
    std::ostringstream call;
    call << "Release(" << activationID;
    if (at)
      call << ' ' << at->x << ',' << at->y;
    call << ')';
    calls.push_back(call.str());
  }
  void closeSession() override {
    calls.emplace_back("Close");
    // Answers already posted carry the old number and are dropped when their turn comes.
    ++generation_;
  }

 private:
  // Answers from a task of its own, dropped when the session was closed meanwhile.
  void answer(std::function<void()> work) {
    // The generation is copied as the call is made and compared with the member as the answer
    // runs. An answer to a call made before closeSession() therefore never reaches the session.
    main_.post([this, generation = generation_, work = std::move(work)] {
      if (generation == generation_)
        work();
    });
  }

  Executor& main_;
  uint64_t generation_ = 0;
};

constexpr Rect kDisplay{0, 0, 1920, 1080};
// Touches the display's lower edge from x = 600 to 600 + 720 - 1 = 1319, which gives the segment
// 600,1080-1319,1080 in the expected calls.
constexpr Rect kPhoneBelow{600, 1080, 720, 720};

using State = InputCaptureSession::State;

class InputCaptureSessionTest : public ::testing::Test {
 protected:
  // Builds the session with one phone below the display but does not start it, so a test can still
  // set a lock gate or script an outcome first.
  void make(CompositorRules rules) {
    session = std::make_unique<InputCaptureSession>(portal, rules, *main, timeline);
    session->setArrangement({*ScreenPortal::make(kDisplay, kPhoneBelow)},
                            {{"0", "Display", kDisplay}});
    session->onConnection = [this](int fd) {
      connections.push_back(fd);
      // The receiver owns the descriptor. Only its number is kept, for counting.
      close(fd);
    };
    session->onSessionEnded = [this] { ++sessionsEnded; };
    session->onEntered = [this](const PortalActivation&, const BarrierActivation& enter) {
      entries.push_back(enter);
    };
    session->onCaptureEnded = [this] { ++capturesEnded; };
    session->onNotice = [this](std::string_view text) { notices.emplace_back(text); };
  }
  // Clears the calls made while arming, so that a test compares only what its own event causes. A
  // failed assertion in here leaves this helper, not the test that called it.
  void startEnabled(CompositorRules rules) {
    make(rules);
    session->start();
    timeline.runReady();
    ASSERT_EQ(session->state(), State::enabled);
    portal.calls.clear();
  }
  // Fires the activation directly, then runs what it set off. Without a barrier id the session has
  // only the position to go by.
  void activate(uint32_t id, Point at, std::optional<uint32_t> barrier = std::nullopt) {
    portal.onActivated(PortalActivation{id, at, barrier});
    timeline.runReady();
  }

  // The order matters: the executor comes from the timeline, the portal posts to the executor, and
  // the session is given all three. Members are destroyed in reverse, so the session goes first.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  ScriptedPortal portal{*main};
  std::unique_ptr<InputCaptureSession> session;
  std::vector<int> connections;
  int sessionsEnded = 0;
  int capturesEnded = 0;
  std::vector<BarrierActivation> entries;
  std::vector<std::string> notices;
};

using Calls = std::vector<std::string>;

TEST_F(InputCaptureSessionTest, ASessionIsArmedInThePortalsOrder) {
  const struct {
    const char* name;
    CompositorRules rules;
    // With the same phone, GNOME's rules give only the stretch it touches, 600 to 1319, and KDE's
    // the display's whole lower edge, 0 to 1919. Both ends are inclusive.
    std::string barriers;
  } cases[] = {
      {"a segment", CompositorRules::gnome(), "SetPointerBarriers(1 1:600,1080-1319,1080)"},
      {"the whole edge", CompositorRules::kde(), "SetPointerBarriers(1 1:0,1080-1919,1080)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal.calls.clear();
    connections.clear();
    make(c.rules);
    session->start();
    session->start();  // while the dialog shows: no second one
    timeline.runReady();
    EXPECT_EQ(portal.calls,
              (Calls{"CreateSession", "GetZones", c.barriers, "ConnectToEIS", "Enable"}));
    EXPECT_EQ(session->state(), State::enabled);
    EXPECT_EQ(connections.size(), 1U);
    // The next make() would otherwise build the new session while the old one still existed on the
    // same portal.
    session.reset();
  }
}

TEST_F(InputCaptureSessionTest, ARefusalOrAnUnusablePortalIsSaidAndNotRetriedByItself) {
  const struct {
    const char* name;
    PortalOutcome outcome;
    State state;
    std::string_view notice;
  } cases[] = {
      {"the user said no", PortalOutcome::refused("response 1"), State::refused,
       InputCaptureSession::kRefusedMessage},
      {"no backend for it", PortalOutcome::unusable("response 2"), State::unusable,
       InputCaptureSession::kUnusableMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal.calls.clear();
    notices.clear();
    portal.createOutcome = c.outcome;
    make(CompositorRules::gnome());
    session->start();
    timeline.runReady();
    EXPECT_EQ(session->state(), c.state);
    EXPECT_EQ(notices, std::vector<std::string>{std::string(c.notice)});
    // A long stretch of virtual time in which a retry on a timer would show up as a second
    // CreateSession.
    timeline.advance(600);
    EXPECT_EQ(portal.calls, Calls{"CreateSession"});

    portal.createOutcome = PortalOutcome::ok();
    session->start();  // the user asks again
    timeline.runReady();
    EXPECT_EQ(session->state(), State::enabled);
    session.reset();
  }
}

// What each desktop gets after the session stopped delivering: GNOME 48 a new session (it never
// delivers events again after a Disable), KDE the same session armed again.
TEST_F(InputCaptureSessionTest, AfterADisableGnomeGetsANewSessionAndKdeIsEnabledAgain) {
  const struct {
    const char* name;
    CompositorRules rules;
    std::function<void(ScriptedPortal&)> event;
    Calls calls;
  } cases[] = {
      {"GNOME, Disabled", CompositorRules::gnome(), [](ScriptedPortal& p) { p.onDisabled(); },
       Calls{"Close", "CreateSession", "GetZones", "SetPointerBarriers(2 1:600,1080-1319,1080)",
             "ConnectToEIS", "Enable"}},
      {"GNOME, monitors changed", CompositorRules::gnome(),
       [](ScriptedPortal& p) { p.onZonesChanged(2); },
       Calls{"Close", "CreateSession", "GetZones", "SetPointerBarriers(2 1:600,1080-1319,1080)",
             "ConnectToEIS", "Enable"}},
      {"KDE, Disabled", CompositorRules::kde(), [](ScriptedPortal& p) { p.onDisabled(); },
       Calls{"GetZones", "SetPointerBarriers(2 1:0,1080-1919,1080)", "Enable"}},
      {"KDE, monitors changed", CompositorRules::kde(),
       [](ScriptedPortal& p) { p.onZonesChanged(2); },
       Calls{"Disable", "GetZones", "SetPointerBarriers(2 1:0,1080-1919,1080)", "Enable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal.zones.zoneSet = 1;
    notices.clear();
    startEnabled(c.rules);
    // The expected barrier calls carry 2, which proves that the zones were read again and not
    // remembered from the first arming.
    portal.zones.zoneSet = 2;  // every change of the zones gives a new zone set
    c.event(portal);
    timeline.runReady();
    // A new session comes no sooner than the interval after the last one.
    timeline.advance(InputCaptureSession::kRecreateInterval - 0.5);
    // The two advances stand on either side of the interval: half a unit before its end GNOME
    // still waits, half a unit after it the new session is enabled. KDE is enabled at both points,
    // since it keeps its session.
    const bool recreates = !c.rules.reenableWorks;
    EXPECT_EQ(session->state(), recreates ? State::waiting : State::enabled);
    timeline.advance(1);
    EXPECT_EQ(portal.calls, c.calls);
    EXPECT_EQ(session->state(), State::enabled);
    EXPECT_EQ(notices.size(), recreates ? 1U : 0U);
    EXPECT_EQ(portal.descriptorsHanded, recreates ? 2 : 1) << "ConnectToEIS once per session";
    // The fixture lives through all the cases, so the count starts again for the next one.
    portal.descriptorsHanded = 0;
    session.reset();
  }
}

TEST_F(InputCaptureSessionTest, AnActivationOutsideTheDoorwayIsGivenBackAtOnce) {
  startEnabled(CompositorRules::kde());
  activate(7, {300, 1090});  // KDE: whole edge, no barrier id, position beyond the line
  // 300 lies outside the phone's 600 to 1319, so the capture is released. The y of 1090 is brought
  // back to 1079, the last row inside the display.
  EXPECT_EQ(portal.calls, Calls{"Release(7 300,1079)"});
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(session->state(), State::enabled);

  activate(8, {700, 1090});
  ASSERT_EQ(entries.size(), 1U);
  // 700 lies within the phone's stretch, so this one enters, with the y of 1090 brought back to
  // the barrier line at 1080.
  EXPECT_EQ(entries[0], BarrierActivation::enter(0, {700, 1080}));
  EXPECT_EQ(session->state(), State::active);
  session->release(std::nullopt);  // back where it came in, inside the display
  EXPECT_EQ(portal.calls.back(), "Release(8 700,1079)");
  EXPECT_EQ(session->state(), State::enabled);
  EXPECT_EQ(capturesEnded, 0) << "our own release is no interruption";
}

TEST_F(InputCaptureSessionTest, TheDesktopEndingACaptureIsReportedThenRepaired) {
  const struct {
    const char* name;
    CompositorRules rules;
    std::function<void(ScriptedPortal&)> event;
    State after;
  } cases[] = {
      {"GNOME cancel chord: Deactivated only", CompositorRules::gnome(),
       [](ScriptedPortal& p) { p.onDeactivated(5); }, State::waiting},
      {"KDE cancel chord: Deactivated, Disabled", CompositorRules::kde(),
       [](ScriptedPortal& p) {
         // Two signals for one ending: the count of ended captures must still be 1.
         p.onDeactivated(5);
         p.onDisabled();
       },
       State::configuring},
      {"screen lock: the session closed", CompositorRules::gnome(),
       [](ScriptedPortal& p) { p.onClosed(); }, State::waiting},
      {"KDE monitors changed while captured", CompositorRules::kde(),
       [](ScriptedPortal& p) { p.onZonesChanged(3); }, State::configuring},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capturesEnded = 0;
    startEnabled(c.rules);
    activate(5, {700, 1080}, 1);
    ASSERT_EQ(session->state(), State::active);
    c.event(portal);
    // Checked before the timeline runs again, so this is the state right after the callback: GNOME
    // waits to make a new session, while KDE is already arming the old one again.
    EXPECT_EQ(capturesEnded, 1);
    EXPECT_EQ(session->state(), c.after);
    EXPECT_EQ(session->activationID(), std::nullopt);
    timeline.advance(InputCaptureSession::kRecreateInterval);
    EXPECT_EQ(session->state(), State::enabled);
    session.reset();
  }
}

// GNOME closes the session as the screen locks, and refuses new ones until it is unlocked: the
// session is made again after the unlock, not while locked, however long that takes.
TEST_F(InputCaptureSessionTest, ALockedScreenWaitsForTheUnlockBeforeANewSession) {
  bool locked = false;
  // The gate asks through a reference to the local flag, so changing the flag locks or unlocks the
  // screen at its next look.
  SessionLockGate gate(*main, timeline, [&] { return locked; });
  make(CompositorRules::gnome());
  session->lockGate = &gate;
  session->start();
  timeline.runReady();
  ASSERT_EQ(session->state(), State::enabled);
  activate(5, {700, 1080}, 1);
  portal.calls.clear();

  locked = true;
  portal.onClosed();
  EXPECT_EQ(capturesEnded, 1);
  EXPECT_EQ(session->state(), State::waiting);
  // Ten intervals are far more than a new session needs when nothing is locked, so the lone Close
  // shows that the lock holds it back.
  timeline.advance(10 * InputCaptureSession::kRecreateInterval);
  EXPECT_EQ(portal.calls, Calls{"Close"});
  // Asked meanwhile (the model retries the tap): still nothing while locked.
  session->start();
  timeline.advance(1);
  EXPECT_EQ(portal.calls, Calls{"Close"});
  EXPECT_TRUE(notices.empty());

  locked = false;
  timeline.advance(SessionLockGate::kPollInterval);
  timeline.runReady();
  EXPECT_EQ(session->state(), State::enabled);
  // One creation, although both the closed session and the start() during the lock asked for one.
  EXPECT_EQ(std::count(portal.calls.begin(), portal.calls.end(), "CreateSession"), 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], InputCaptureSession::kUnlockedMessage);
}

// Closed while unlocked and no lock follows: the usual new session, after the lock's grace.
TEST_F(InputCaptureSessionTest, AClosedSessionWithoutALockIsMadeAgainAsBefore) {
  bool locked = false;
  SessionLockGate gate(*main, timeline, [&] { return locked; });
  make(CompositorRules::gnome());
  session->lockGate = &gate;
  session->start();
  timeline.runReady();
  portal.calls.clear();
  portal.onClosed();
  // Long enough for the recreate interval and the lock's grace together, with one unit to spare.
  timeline.advance(InputCaptureSession::kRecreateInterval + SessionLockGate::kLockGrace + 1);
  EXPECT_EQ(session->state(), State::enabled);
  EXPECT_EQ(std::count(portal.calls.begin(), portal.calls.end(), "CreateSession"), 1);
  EXPECT_EQ(notices,
            std::vector<std::string>{std::string(InputCaptureSession::kNewSessionMessage)});
}

TEST_F(InputCaptureSessionTest, ADeactivationOfAnotherActivationOrWhileIdleIsIgnored) {
  startEnabled(CompositorRules::gnome());
  portal.onDeactivated(3);  // after our own release none comes; a stray one changes nothing
  activate(5, {700, 1080}, 1);
  // The running activation is 5, so an ending for 4 must not end it.
  portal.onDeactivated(4);
  EXPECT_EQ(session->state(), State::active);
  EXPECT_EQ(capturesEnded, 0);
}

TEST_F(InputCaptureSessionTest, BrokenSessionsAreMadeAgainLessAndLessOften) {
  startEnabled(CompositorRules::kde());
  // KDE closes the session on a zone set it does not know; the next session reads the zones first.
  portal.barriersOutcome = PortalOutcome::unusable("response 2");
  portal.onZonesChanged(2);
  timeline.runReady();
  // The barriers carry zone set 1 although the signal said 2: the number is taken from the
  // GetZones answer, which the script leaves at 1.
  EXPECT_EQ(portal.calls,
            (Calls{"Disable", "GetZones", "SetPointerBarriers(1 1:0,1080-1919,1080)", "Close"}));
  std::vector<double> creations;
  portal.calls.clear();
  // Each step jumps to the next scheduled work and notes the time if a session was created. The
  // barriers keep failing, so each session breaks and the next one has to wait.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(timeline.advanceToNext());
    timeline.runReady();
    if (std::find(portal.calls.begin(), portal.calls.end(), "CreateSession") != portal.calls.end())
      creations.push_back(timeline.uptime());
    portal.calls.clear();
  }
  ASSERT_GE(creations.size(), 3U);
  // The second gap must be longer than the first, which a fixed interval would not give.
  EXPECT_LT(creations[1] - creations[0], creations[2] - creations[1]);
}

TEST_F(InputCaptureSessionTest, ASessionWithoutDoorwaysWaitsForThemUnenabled) {
  const CompositorRules rules[] = {CompositorRules::gnome(), CompositorRules::kde()};
  for (const CompositorRules& r : rules) {
    SCOPED_TRACE(r.reenableWorks ? "KDE" : "GNOME");
    portal.calls.clear();
    // Built without make(), which would set an arrangement and so give the session a doorway.
    session = std::make_unique<InputCaptureSession>(portal, r, *main, timeline);
    session->start();
    timeline.runReady();
    EXPECT_EQ(portal.calls,
              (Calls{"CreateSession", "GetZones", "SetPointerBarriers(1)", "ConnectToEIS"}));
    EXPECT_EQ(session->state(), State::ready);
    portal.calls.clear();
    // The first phone placed: no Disable, and on GNOME no new session either.
    session->setArrangement({*ScreenPortal::make(kDisplay, kPhoneBelow)},
                            {{"0", "Display", kDisplay}});
    timeline.runReady();
    EXPECT_EQ(portal.calls.front(), "GetZones");
    EXPECT_EQ(portal.calls.back(), "Enable");
    // With GetZones first and Enable last, three calls leave room for just one between them, so a
    // whole new session does not fit.
    EXPECT_EQ(portal.calls.size(), 3U);
    EXPECT_EQ(session->state(), State::enabled);
    session.reset();
  }
}

TEST_F(InputCaptureSessionTest, BarriersAreSetAgainOnlyWhenTheyChange) {
  const struct {
    const char* name;
    CompositorRules rules;
    Calls calls;
  } cases[] = {
      {"KDE", CompositorRules::kde(),
       Calls{"Disable", "GetZones", "SetPointerBarriers(1 1:1920,0-1920,1079)", "Enable"}},
      {"GNOME", CompositorRules::gnome(), Calls{"Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startEnabled(c.rules);
    session->setArrangement({*ScreenPortal::make(kDisplay, kPhoneBelow)},
                            {{"0", "Display", kDisplay}});
    // An equal arrangement gives the same barriers, so the portal hears nothing.
    EXPECT_TRUE(portal.calls.empty());
    session->setArrangement({*ScreenPortal::make(kDisplay, {1920, 0, 400, 1080})},
                            {{"0", "Display", kDisplay}});
    timeline.runReady();
    // The phone now stands to the right, so the barrier runs down x = 1920 from 0 to 1079. GNOME
    // shows only the Close, because runReady() does not move the clock on to the new session.
    EXPECT_EQ(portal.calls, c.calls);
    session.reset();
  }
}

}  // namespace
}  // namespace korvane

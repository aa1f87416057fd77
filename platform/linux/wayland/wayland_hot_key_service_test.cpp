/*
 * Runs the service against a fake portal on a private message bus and checks what it binds, logs,
 * reports and toggles. Each test calls start, registers a key and then pumps both ends of the bus
 * with waitFor, since nothing is delivered to the service between those calls. To prove that
 * something did not happen, a test sends a later signal with a known marker, waits for its log
 * line and then looks at the press counter. Time for the service is virtual, while waiting for the
 * bus uses the real clock.
 */
#include "platform/linux/wayland/wayland_hot_key_service.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "runtime/virtual_executor.h"
#include "tests/fake_shortcuts_portal.h"
#include "tests/session_bus.h"

namespace korvane {
namespace {

using testing::FakeShortcutsPortal;

constexpr uint16_t kD = 2;
constexpr uint16_t kF = 3;
constexpr uint32_t kCtrlAlt = HotKeyService::kControl | HotKeyService::kOption;
const std::string kId(WaylandHotKeyService::kShortcutId);

// With nothing the client opens on a bus that has no fake portal; with noBus the service gets a
// null portal.
enum class Serving { portal, portalWithoutShortcuts, nothing, noBus };

class WaylandHotKeyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon"; }

  void start(Serving serving = Serving::portal) {
    // The fake is up before the client opens, so the client finds it from its first message on.
    if (serving == Serving::portal || serving == Serving::portalWithoutShortcuts) {
      fake = std::make_unique<FakeShortcutsPortal>(bus.address(), serving == Serving::portal);
      ASSERT_TRUE(fake->ready());
    }
    std::unique_ptr<GlobalShortcutsPortal> client;
    if (serving != Serving::noBus) {
      client = GlobalShortcutsPortal::open(*main, "org.korvane.Korvane", bus.address());
      ASSERT_TRUE(client);
    }
    keys = std::make_unique<WaylandHotKeyService>(std::move(client), timeline, log);
    // Assigned after construction, so the reach a null portal sets in the constructor is not
    // counted.
    keys->onReachChanged = [this] { ++reachChanges; };
    ASSERT_TRUE(keys->installHandler([this] { ++presses; }));
  }

  // Exchanges messages until `done` holds; the only waiting is for the bus to answer.
  bool waitFor(const std::function<bool()>& done) {
    // The bus answers in real time, so the limit is real too; it turns a missing answer into a
    // failed test instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fake)
        fake->process();
      if (keys->portal())
        keys->portal()->process();
      timeline.runReady();
      // Tested after a round of processing, so a condition that is true at once still gives
      // exactly one round.
      if (done())
        return true;
      // poll skips a negative descriptor, which stands in for an absent end. The 20 ms limit lets
      // the loop go round when no message comes.
      pollfd p[] = {{keys->portal() ? keys->portal()->fd() : -1, POLLIN, 0},
                    {fake ? fake->fd() : -1, POLLIN, 0}};
      (void)poll(p, 2, 20);
    }
    return false;
  }

  [[nodiscard]] std::string lastLog() const {
    return log.entries().empty() ? std::string() : log.entries().back().message;
  }

  // The fake's signals arrive in order: once a trigger change is seen, so is what came before.
  bool seenUpTo(const std::string& marker) {
    // The change reaches the service as onChanged and is logged as a new bound line, which needs a
    // key that is still asked for. Use a new marker in each call: one that is already in the last
    // line would end the wait at once.
    fake->changeTrigger(marker);
    return waitFor(
        [&] { return lastLog() == std::string(WaylandHotKeyService::kBoundLog) + marker; });
  }

  bool bindAndWait(uint16_t keyCode) {
    const auto ref = keys->registerHotKey(keyCode, kCtrlAlt);
    if (!ref)
      return false;
    ref_ = *ref;
    return waitFor([&] {
      // rfind from position 0 tests for a prefix, as the desktop's words follow it. A bound line
      // left from before would satisfy this too early.
      return lastLog().rfind(WaylandHotKeyService::kBoundLog, 0) == 0 && !fake->lastBind.empty();
    });
  }

  testing::SessionBus bus;
  std::unique_ptr<FakeShortcutsPortal> fake;
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  RecordingSystemLog log;
  // Declared after the bus, the fake, the clock and the log, so it is destroyed before them and
  // its references stay valid.
  std::unique_ptr<WaylandHotKeyService> keys;
  HotKeyService::HotKeyRef ref_ = 0;
  int presses = 0;
  int reachChanges = 0;
};

TEST_F(WaylandHotKeyServiceTest, BindsTheRecordedKeyAndTogglesOnActivation) {
  start();
  ASSERT_TRUE(bindAndWait(kD));
  EXPECT_EQ(fake->registeredAppId, "org.korvane.Korvane");
  ASSERT_EQ(fake->lastBind.size(), 1u);
  EXPECT_EQ(fake->lastBind[0].id, kId);
  EXPECT_EQ(fake->lastBind[0].description, WaylandHotKeyService::kDescription);
  EXPECT_EQ(fake->lastBind[0].preferredTrigger, "CTRL+ALT+d");
  EXPECT_EQ(lastLog(), std::string(WaylandHotKeyService::kBoundLog) + "Ctrl+Alt+D");
  EXPECT_EQ(keys->reach(), HotKeyReach::everywhere);
  // One answer from the portal gives one notification.
  EXPECT_EQ(reachChanges, 1);

  fake->activate(kId);
  fake->deactivate(kId);  // the release is no second press
  fake->activate("something-else");
  // Once this marker is logged, the release and the foreign id have been handled as well, so a
  // count of 1 means that neither toggled.
  ASSERT_TRUE(seenUpTo("Ctrl+Alt+D again"));
  EXPECT_EQ(presses, 1);
  fake->activate(kId);
  ASSERT_TRUE(waitFor([&] { return presses == 2; }));
}

TEST_F(WaylandHotKeyServiceTest, ActivationsFromOthersOrWhileCapturedDoNotToggle) {
  start();
  ASSERT_TRUE(bindAndWait(kD));

  // Someone else on the bus, sending the portal's signal straight to us.
  testing::BusClient impostor(bus.address());
  ASSERT_TRUE(impostor.started());
  sd_bus_message* m = nullptr;
  // Path, interface, member, session and shortcut id are those of a real activation, so the sender
  // is what sets it apart. The final 0 in the arguments is the number of entries in the options
  // dictionary.
  ASSERT_GE(sd_bus_message_new_signal(impostor.bus(), &m, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.GlobalShortcuts", "Activated"),
            0);
  (void)sd_bus_message_set_destination(m, keys->portal()->uniqueName().c_str());
  (void)sd_bus_message_append(m, "osta{sv}", fake->session.c_str(), kId.c_str(), uint64_t{0}, 0);
  (void)sd_bus_send(impostor.bus(), m, nullptr);
  // Drops this test's own reference to the message.
  sd_bus_message_unref(m);
  (void)sd_bus_flush(impostor.bus());
  // A single round; the seenUpTo calls below go on processing before the press count is checked.
  ASSERT_TRUE(waitFor([] { return true; }));

  // While captured the capture sees the keys and toggles for that press itself, and the
  // compositor may still tell the portal of the same press, also just after the release.
  keys->captureChanged(true);
  fake->activate(kId);
  ASSERT_TRUE(seenUpTo("while captured"));
  keys->captureChanged(false);
  // The test has not advanced the virtual clock since the release, so the pause is still running.
  fake->activate(kId);
  ASSERT_TRUE(seenUpTo("just after"));
  EXPECT_EQ(presses, 0);

  // Advances by exactly the pause: the service compares with less-than, so a press at 0.5 seconds
  // counts again.
  timeline.advance(WaylandHotKeyService::kCaptureSettle);
  fake->activate(kId);
  ASSERT_TRUE(waitFor([&] { return presses == 1; }));
}

// Whatever the desktop answers, the key is registered (the capture recognises it while on a
// phone); reach() and one log line say whether it works while idle.
TEST_F(WaylandHotKeyServiceTest, WithoutABindingTheKeyStillWorksOnThePhone) {
  // Response 1 is expected to come out as refused and 2 as failed. With bindLeavesOut the bind
  // itself succeeds, but its list lacks the shortcut, which must read as refused too.
  const struct {
    const char* name;
    Serving serving;
    uint32_t createResponse;
    uint32_t bindResponse;
    bool bindLeavesOut;
    HotKeyReach reach;
    std::string_view log;
  } cases[] = {
      {"no session bus", Serving::noBus, 0, 0, false, HotKeyReach::noSystemSupport,
       WaylandHotKeyService::kNoPortalLog},
      {"no portal", Serving::nothing, 0, 0, false, HotKeyReach::noSystemSupport,
       WaylandHotKeyService::kNoPortalLog},
      {"portal without shortcuts", Serving::portalWithoutShortcuts, 0, 0, false,
       HotKeyReach::noSystemSupport, WaylandHotKeyService::kNoPortalLog},
      {"session refused", Serving::portal, 1, 0, false, HotKeyReach::notAllowed,
       WaylandHotKeyService::kRefusedLog},
      {"session failed", Serving::portal, 2, 0, false, HotKeyReach::notAllowed,
       WaylandHotKeyService::kFailedLog},
      {"dialog cancelled", Serving::portal, 0, 1, false, HotKeyReach::notAllowed,
       WaylandHotKeyService::kRefusedLog},
      {"key left out", Serving::portal, 0, 0, true, HotKeyReach::notAllowed,
       WaylandHotKeyService::kRefusedLog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service goes before the fake it talks to, and before the counter is zeroed, so nothing
    // from the former case is counted in the next.
    keys.reset();
    fake.reset();
    log.clear();
    reachChanges = 0;
    start(c.serving);
    // Set before registerHotKey, whose bind makes the client ask for the session.
    if (fake) {
      fake->createResponse = c.createResponse;
      fake->bindResponse = c.bindResponse;
      fake->bindLeavesOut = c.bindLeavesOut;
    }
    EXPECT_TRUE(keys->registerHotKey(kD, kCtrlAlt));
    // The reach starts as everywhere, which no case expects, so the wait cannot end on the initial
    // value.
    ASSERT_TRUE(waitFor([&] { return keys->reach() == c.reach; }));
    EXPECT_EQ(reachChanges, c.serving == Serving::noBus ? 0 : 1);  // known from the start
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(lastLog(), c.log);
    EXPECT_EQ(log.entries().back().category, "Input");
  }
}

TEST_F(WaylandHotKeyServiceTest, ANewKeyIsANewSessionAndTheSameKeyAsksNothing) {
  start();
  ASSERT_TRUE(bindAndWait(kD));
  // Recording a shortcut lets the key go; the user kept the old one.
  keys->unregisterHotKey(ref_);
  fake->activate(kId);  // nothing registered: no toggle
  ASSERT_TRUE(seenUpTo("unregistered"));
  EXPECT_EQ(presses, 0);
  // The session still holds this key, so no bind is sent and the next activation toggles directly.
  ASSERT_TRUE(keys->registerHotKey(kD, kCtrlAlt));
  fake->activate(kId);
  ASSERT_TRUE(waitFor([&] { return presses == 1; }));

  // A new key: the old session goes, a new one is asked for it.
  keys->unregisterHotKey(ref_);
  // Without this, the bound line of the first key would end the wait in bindAndWait before the new
  // key is answered.
  log.clear();
  // The text the fake gives for the new binding, so it has to be set before the bind.
  fake->triggerDescription = "Ctrl+Alt+F";
  ASSERT_TRUE(bindAndWait(kF));
  EXPECT_EQ(lastLog(), std::string(WaylandHotKeyService::kBoundLog) + "Ctrl+Alt+F");
  // Registering D twice and F once makes two sessions: the repeated D added none.
  EXPECT_EQ(fake->sessionsCreated, 2);
  EXPECT_EQ(fake->sessionsClosedByClient, 1);
  EXPECT_EQ(fake->lastBind.at(0).preferredTrigger, "CTRL+ALT+f");
}

TEST_F(WaylandHotKeyServiceTest, APortalThatEndsTheSessionIsSaidOnce) {
  start();
  ASSERT_TRUE(bindAndWait(kD));
  const std::string old = fake->session;
  fake->closeSession();
  ASSERT_TRUE(waitFor([&] { return keys->reach() == HotKeyReach::notAllowed; }));
  EXPECT_EQ(lastLog(), WaylandHotKeyService::kClosedLog);
  // One notification for the binding and one for its end.
  EXPECT_EQ(reachChanges, 2);
  // The service still has a key and a handler here and does not look at sessions, so this signal
  // must be dropped before it reaches activated.
  fake->activate(kId);  // the ended session's
  ASSERT_TRUE(waitFor([] { return true; }));

  // The next registration asks again.
  ASSERT_TRUE(bindAndWait(kD));
  // The close cleared asked_, so the same key was bound anew in a second session.
  EXPECT_EQ(keys->reach(), HotKeyReach::everywhere);
  EXPECT_EQ(fake->sessionsCreated, 2);
  EXPECT_EQ(presses, 0);
}

}  // namespace
}  // namespace korvane

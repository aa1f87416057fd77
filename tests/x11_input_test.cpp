/*
 * Runs the capture, the coordinator, the windowing and the hot keys against a real X server, with
 * input faked through XTest by a second client. Input goes in through rig.hardware, and nothing
 * comes out until rig.waitFor or rig.settle pumps the connection. What the phone would get is then
 * read from rig.bluetooth.calls, and the reasons for ending from rig.stops. A test that goes to
 * the phone calls configurePhone before enterPhone. Retries, timeouts and cooldowns run on
 * rig.timeline, so tests advance it by hand, while waitFor is bounded by the real clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/x11_rig.h"

namespace korvane {
namespace {

// X keycodes, which differ from the codes in the phone's reports: tapping kA sends 38 to the
// server and shows up as 04 in a report.
constexpr uint8_t kA = 38, kD = 40, kEscape = 9, kLeftCtrl = 37, kLeftAlt = 64, kNumLock = 77;

class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, which would otherwise use rig
    // pointers that were never set.
    if (!rig.ready())
      GTEST_FAIL() << rig.why();
  }

  // Matches at the start of a call only, so "absolute" finds "absolute 02 00 40 11 01" whatever
  // its values. It looks at everything recorded since the list was last cleared and says nothing
  // about order.
  bool called(const std::string& prefix) const {
    return std::any_of(rig.bluetooth.calls.begin(), rig.bluetooth.calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  X11Rig rig;
};

TEST_F(X11Input, IdleMovesReachTheCaptureWithLocationsAndDeltas) {
  struct Move {
    bool dragging;
    Point location;
    Point delta;
  };
  std::vector<Move> moves;
  rig.capture->onMacMovement = [&](bool dragging, Point location, Point delta) {
    moves.push_back({dragging, location, delta});
    return false;
  };
  ASSERT_TRUE(rig.capture->install());
  // A known starting point, delivered and then cleared away, so that the first recorded move is
  // the one by (3, -2): 100 + 3 and 200 - 2 give (103, 198).
  rig.hardware->moveTo(100, 200);
  rig.settle();
  moves.clear();
  rig.hardware->move(3, -2);
  rig.hardware->sync();
  rig.settle();
  // The button is down during the second move, which is what makes it a drag. The press and the
  // release must not be recorded as moves themselves, hence exactly two entries.
  rig.hardware->button(1, true);
  rig.hardware->move(5, 0);
  rig.hardware->button(1, false);
  ASSERT_TRUE(rig.waitFor([&] { return moves.size() >= 2; }));
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FALSE(moves[0].dragging);
  EXPECT_EQ(moves[0].location, (Point{103, 198}));
  EXPECT_EQ(moves[0].delta, (Point{3, -2}));
  EXPECT_TRUE(moves[1].dragging);
  EXPECT_EQ(moves[1].delta, (Point{5, 0}));

  // A tool's move to a position (XTest reports the position as the raw values) has no delta of
  // its own; the capture takes the change of location.
  moves.clear();
  // The pointer jumps from (108, 198), where the two moves left it, yet the callback is expected
  // to be given a zero delta.
  rig.hardware->moveTo(150, 260);
  ASSERT_TRUE(rig.waitFor([&] { return !moves.empty(); }));
  EXPECT_EQ(moves[0].location, (Point{150, 260}));
  EXPECT_EQ(moves[0].delta, (Point{0, 0}));
}

TEST_F(X11Input, APushThroughTheSharedEdgeEntersThePhone) {
  rig.configurePhone();
  ASSERT_TRUE(rig.enterPhone(960));
  EXPECT_TRUE(rig.windowing->isActive());
  EXPECT_TRUE(rig.capture->cursorCaptured());
  EXPECT_EQ(rig.coordinator->activeDevice(), X11Rig::phoneId());
  EXPECT_TRUE(called("activate " + X11Rig::phoneId().uuidString()));
  EXPECT_TRUE(called("absolute"));
}

TEST_F(X11Input, WhileForwardingInputIsWithheldFromTheDesktopAndBecomesReports) {
  XClient app(rig.server.display());
  app.openFocusedWindow();
  rig.configurePhone();
  ASSERT_TRUE(rig.enterPhone(960));
  const std::optional<Point> anchor = rig.platform->cursorLocation();
  ASSERT_TRUE(anchor);
  // Counted after entering, because the approach to the edge may itself send motion to the app's
  // window.
  const int before = app.inputEvents();
  // Drops what the entry recorded, so the searches below can only find reports of the input that
  // follows.
  rig.bluetooth.calls.clear();

  rig.hardware->tap(kA);
  rig.hardware->click(3);
  // Button 5 is a wheel step down in X, which arrives as w=-1. Being the last input of the three,
  // its report shows that the earlier ones were handled too.
  rig.hardware->click(5);
  ASSERT_TRUE(rig.waitFor([&] { return called("pointer b=0 x=0 y=0 w=-1"); }));
  // The last call before the move. Waiting until the last call differs from it keeps an older
  // absolute report from passing for the move's.
  const std::string rest = rig.bluetooth.calls.back();
  rig.hardware->move(40, 30);
  ASSERT_TRUE(
      rig.waitFor([&] { return rig.bluetooth.calls.back() != rest && called("absolute"); }));

  EXPECT_EQ(app.inputEvents(), before) << "the desktop saw forwarded input";
  const std::vector<std::string>& calls = rig.bluetooth.calls;
  const auto keyDown = std::find(calls.begin(), calls.end(), "send 00 00 04 00 00 00 00 00");
  // Each search starts where the previous one ended, so the test also proves the order: key down,
  // key up, then the right button.
  const auto keyUp = std::find(keyDown, calls.end(), "send 00 00 00 00 00 00 00 00");
  EXPECT_NE(keyDown, calls.end());
  EXPECT_NE(keyUp, calls.end());
  // The right button pressed and released on the phone.
  const auto right = std::find(keyUp, calls.end(), "absolute 02 00 40 11 01");
  EXPECT_NE(right, calls.end());
  EXPECT_EQ(calls.back().rfind("absolute", 0), 0u) << "the move reaches the phone";
  // The cursor is held where it crossed.
  EXPECT_EQ(rig.platform->cursorLocation(), anchor);
  EXPECT_TRUE(rig.capture->forwarding());
}

TEST_F(X11Input, ForwardingEndsWithTheEmergencyShortcutAndTheDesktopGetsInputAgain) {
  XClient app(rig.server.display());
  app.openFocusedWindow();
  rig.configurePhone();
  ASSERT_TRUE(rig.enterPhone(960));
  // The modifiers go down before Escape and come up after it, as the shortcut is only complete
  // while both are held.
  rig.hardware->key(kLeftCtrl, true);
  rig.hardware->key(kLeftAlt, true);
  rig.hardware->tap(kEscape);
  rig.hardware->key(kLeftAlt, false);
  rig.hardware->key(kLeftCtrl, false);
  ASSERT_TRUE(rig.waitFor([&] { return !rig.capture->forwarding(); }));
  EXPECT_EQ(rig.stops,
            std::vector<std::string>{std::string(KeyboardCapture::kShortcutStopMessage)});
  // The windowing can let go later than the capture stops forwarding. A key tapped before that
  // could still be withheld from the app, so the count is taken only afterwards.
  ASSERT_TRUE(rig.waitFor([&] { return !rig.windowing->isActive(); }));
  const int before = app.inputEvents();
  rig.hardware->tap(kA);
  EXPECT_TRUE(rig.waitFor([&] { return app.inputEvents() > before; }));
  // The focus went back to the window that had it.
  EXPECT_EQ(rig.windowing->frontmostOtherApplication(), ApplicationRef{app.window()});
}

TEST_F(X11Input, AForeignPointerGrabHoldsEnteringBackUntilItEnds) {
  XClient app(rig.server.display());
  app.openFocusedWindow();
  ASSERT_EQ(app.grabPointer(false), XCB_GRAB_STATUS_SUCCESS);  // a drag in another program
  rig.configurePhone();
  // The entry is begun but cannot finish while the app holds the pointer: enterPhone runs into its
  // timeout and the capture stays pending instead of giving up.
  EXPECT_FALSE(rig.enterPhone(960));
  EXPECT_TRUE(rig.capture->pendingForwarding());
  rig.timeline.advance(X11FocusWindowing::kGrabRetryInterval * 4);
  EXPECT_FALSE(rig.windowing->isActive());
  app.ungrabPointer();
  // One interval after the release is enough for the next attempt, and no stop message may come
  // from the failed ones.
  rig.timeline.advance(X11FocusWindowing::kGrabRetryInterval);
  ASSERT_TRUE(rig.waitFor([&] { return rig.capture->forwarding(); }));
  EXPECT_TRUE(rig.stops.empty());
}

TEST_F(X11Input, AGrabThatNeverEndsFailsTheEntry) {
  XClient app(rig.server.display());
  app.openFocusedWindow();
  ASSERT_EQ(app.grabPointer(false), XCB_GRAB_STATUS_SUCCESS);
  rig.configurePhone();
  EXPECT_FALSE(rig.enterPhone(960));
  // The preparation timeout passes in virtual time with the grab still held, so this test ends
  // with a stop message where the one above ends with an entry.
  rig.timeline.advance(SystemCursorSession::kPreparationTimeout);
  ASSERT_TRUE(rig.waitFor([&] { return !rig.stops.empty(); }));
  EXPECT_EQ(rig.stops,
            std::vector<std::string>{std::string(InputCoordinator::kFocusFailedMessage)});
  EXPECT_FALSE(rig.capture->pendingForwarding());
  rig.timeline.advance(X11FocusWindowing::kGrabRetryInterval * 4);
  EXPECT_FALSE(rig.windowing->isActive()) << "no grab taken after the entry gave up";
}

TEST_F(X11Input, AWarpThatDoesNotArriveIsReported) {
  EXPECT_TRUE(rig.platform->warpCursor({500, 400}));
  EXPECT_EQ(rig.platform->cursorLocation(), (Point{500, 400}));
  XClient menu(rig.server.display());
  menu.openFocusedWindow(100, 100, 200, 200);
  // The grab confines the pointer to the menu's window, 200 by 200 at (100, 100). The server
  // therefore keeps it from reaching (1500, 900), and warpCursor must notice that from where the
  // pointer really is.
  ASSERT_EQ(menu.grabPointer(true), XCB_GRAB_STATUS_SUCCESS);
  EXPECT_FALSE(rig.platform->warpCursor({1500, 900}));
}

TEST_F(X11Input, WindowsBecomingActiveAreRemembered) {
  XClient app(rig.server.display());
  app.openFocusedWindow();
  // There is no window manager in the rig to set the active window on the root, so the client does
  // it itself.
  app.announceActive();
  ASSERT_TRUE(
      rig.waitFor([&] { return rig.session->lastExternalApp() == ApplicationRef{app.window()}; }));
}

TEST_F(X11Input, TheServerGoingAwayDisablesTheTap) {
  rig.configurePhone();
  ASSERT_TRUE(rig.enterPhone(960));
  // From here each request fails. The capture has to end by itself, and a later install must be
  // refused rather than appear to work.
  rig.killServer();
  ASSERT_TRUE(rig.waitFor([&] { return !rig.capture->forwarding(); }));
  EXPECT_EQ(rig.stops, std::vector<std::string>{std::string(KeyboardCapture::kTapDisabledMessage)});
  EXPECT_FALSE(rig.capture->isInstalled());
  EXPECT_FALSE(rig.capture->install());
  EXPECT_FALSE(rig.platform->isAccessibilityTrusted());
}

TEST_F(X11Input, AnotherClientsKeyboardGrabHoldsEntriesBackOnlyWhileItLasts) {
  XClient menu(rig.server.display());  // an open menu or combo box holds the keyboard so
  ASSERT_EQ(menu.grabKeyboard(), XCB_GRAB_STATUS_SUCCESS);
  // A keyboard grab alone is not taken for secure input; it has a query of its own.
  EXPECT_FALSE(rig.platform->isSecureInputEnabled());
  EXPECT_TRUE(rig.platform->isKeyboardGrabbedElsewhere());
  rig.configurePhone();
  rig.timeline.advance(5);
  rig.coordinator->checkSafety();
  // Unlike a pointer grab, a keyboard grab refuses the entry outright: nothing is left pending, no
  // stop is reported and the coordinator stays enabled, so a later push can succeed.
  EXPECT_FALSE(rig.enterPhone(960));
  EXPECT_FALSE(rig.capture->pendingForwarding());
  EXPECT_TRUE(rig.stops.empty());
  EXPECT_TRUE(rig.coordinator->enabled());
  // X lets a client repeat its own grab but answers "already grabbed" if another holds the
  // keyboard, so success shows that the probe did not keep it.
  EXPECT_EQ(menu.grabKeyboard(), XCB_GRAB_STATUS_SUCCESS) << "the probe left the menu its grab";

  menu.ungrabKeyboard();
  EXPECT_FALSE(rig.platform->isKeyboardGrabbedElsewhere());
  ASSERT_TRUE(rig.enterPhone(960));
  // While we hold the keyboard nobody else can take it, and it is not a foreign grab.
  EXPECT_EQ(menu.grabKeyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  EXPECT_FALSE(rig.platform->isKeyboardGrabbedElsewhere());
  rig.coordinator->checkSafety();
  EXPECT_TRUE(rig.capture->forwarding());
  EXPECT_TRUE(rig.stops.empty());
}

TEST_F(X11Input, LosingTheCaptureWindowHandsTheInputBack) {
  rig.configurePhone();
  ASSERT_TRUE(rig.enterPhone(960));
  XClient other(rig.server.display());
  // X lets any client unmap another's window, so the capture can lose it without having asked for
  // that.
  xcb_unmap_window(other.xcb(), rig.windowing->window());
  other.sync();
  ASSERT_TRUE(rig.waitFor([&] { return !rig.capture->forwarding(); }));
  EXPECT_EQ(rig.stops, std::vector<std::string>{std::string(KeyboardCapture::kFocusLostMessage)});
  // The report with no keys in it, so that no key stays down on the phone.
  EXPECT_TRUE(called("send 00 00 00 00 00 00 00 00"));
}

// Raw events carry no position; their transformed values are the motion that moved the pointer,
// which is what lets the tap leave the pointer unread far from every doorway.
TEST_F(X11Input, FarFromTheDoorwayMovesAreNotReadNearItTheyAre) {
  std::vector<Point> locations;
  rig.configurePhone();
  // The coordinator's handler is kept and called from the wrapper. Replacing it would cut the
  // coordinator off from the moves.
  auto coordinatorSees = rig.capture->onMacMovement;
  rig.capture->onMacMovement = [&](bool dragging, Point location, Point delta) {
    locations.push_back(location);
    return coordinatorSees(dragging, location, delta);
  };
  // Far above the phone's edge, and still so at the end: 200 moves by (1, 1) lead to (1160, 500).
  rig.hardware->moveTo(960, 300);
  rig.settle();
  locations.clear();
  const uint64_t reads = rig.connection->pointerReads();
  constexpr int kMoves = 200;
  for (int i = 0; i < kMoves; ++i) {
    rig.hardware->move(1, 1);
    // Ten settles split the moves into batches. A read per batch would make at least ten, above
    // the limit of eight checked below.
    if (i % 20 == 0)
      rig.settle();
  }
  ASSERT_TRUE(rig.waitFor([&] { return locations.size() >= kMoves; }));
  // A read now and then (each time a tenth of a second has passed), not one per batch.
  EXPECT_LT(rig.connection->pointerReads() - reads, 8u);
  // A location that is not finite marks a move for which the pointer was not read. More than 150
  // of the 200 must be like that.
  EXPECT_GT(
      std::count_if(locations.begin(), locations.end(), [](Point p) { return !p.isFinite(); }),
      kMoves * 3 / 4);

  // Near the phone's edge every location is known: a tool's move to a position, then motion.
  locations.clear();
  rig.hardware->moveTo(960, 1040);
  rig.settle();
  rig.hardware->move(0, 10);
  rig.settle();
  rig.hardware->move(-3, 10);
  ASSERT_TRUE(rig.waitFor([&] { return locations.size() >= 3; }));
  EXPECT_EQ(locations, (std::vector<Point>{{960, 1040}, {960, 1050}, {957, 1060}}));
}

// Leaving the pointer unread must not change any entry: each approach enters at the same event
// and point (or not at all) as when every event is read.
TEST(X11InputEntries, EveryApproachEntersAsWhenEveryEventIsRead) {
  struct Step {
    bool to;  // a move to a position, else by a delta
    int16_t x;
    int16_t y;
    int times = 1;
  };
  // The downward paths run past the last row, 1079: 1000 + 3 * 30 is 1090, and 500 + 15 * 40 is
  // 1100. The path beside the doorway does so too, 900 + 3 * 80 being 1140, but at x = 20, where
  // there is no phone to enter.
  const struct {
    const char* name;
    Point start;
    std::vector<Step> steps;
  } approaches[] = {
      {"slowly down", {960, 1000}, {{false, 0, 3, 30}}},
      {"a fast diagonal", {600, 500}, {{false, 9, 15, 40}}},
      {"along the edge into the doorway", {20, 1079}, {{false, 16, 0, 40}, {false, 0, 2, 3}}},
      {"a jump to the edge", {960, 300}, {{false, 0, 900}, {false, 0, 2, 2}}},
      {"a tool's move onto the edge", {960, 300}, {{true, 960, 1079}, {false, 0, 2, 2}}},
      {"beside the doorway", {20, 900}, {{false, 0, 3, 80}}},
  };
  for (const auto& approach : approaches) {
    struct Outcome {
      // Index of the event that entered, counted over all steps; -1 if none did.
      int step = -1;
      std::string entry;
      bool operator==(const Outcome&) const = default;
    };
    Outcome outcomes[2];
    for (const bool readEveryEvent : {false, true}) {
      // A new server and rig for each run, so that nothing from one run can influence the other.
      X11Rig rig;
      ASSERT_TRUE(rig.ready()) << rig.why();
      rig.configurePhone();
      if (readEveryEvent)
        rig.tap->setPointerInterest(PointerInterest::everywhere());
      rig.hardware->moveTo(static_cast<int16_t>(approach.start.x),
                           static_cast<int16_t>(approach.start.y));
      rig.settle();
      // Past the return cooldown, so that it cannot hold back an entry in either run.
      rig.timeline.advance(InputCoordinator::kReturnCooldown * 2);
      Outcome& outcome = outcomes[readEveryEvent ? 1 : 0];
      int index = 0;
      for (const Step& step : approach.steps) {
        // Stops at the event that entered. The index runs on across steps: along the edge, events
        // 0 to 39 go sideways and the first push down is event 40.
        for (int i = 0; i < step.times && outcome.step < 0; ++i, ++index) {
          if (step.to)
            rig.hardware->moveTo(step.x, step.y);
          else
            rig.hardware->move(step.x, step.y);
          // Settling after each single event ties an entry to the event that caused it.
          rig.settle();
          if (rig.coordinator->activeDevice())
            outcome.step = index;
        }
      }
      if (outcome.step >= 0) {
        ASSERT_TRUE(rig.waitFor([&] { return rig.capture->forwarding(); })) << approach.name;
        // The first absolute report gives the point of entry on the phone, which must agree
        // between the runs as well.
        for (const std::string& call : rig.bluetooth.calls) {
          if (call.rfind("absolute", 0) == 0 && outcome.entry.empty())
            outcome.entry = call;
        }
      }
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << approach.name << ": entered at step " << outcomes[0].step
                                        << " instead of " << outcomes[1].step;
    // Guards against both runs agreeing only because neither entered: each approach but the one
    // beside the doorway has to enter.
    EXPECT_EQ(outcomes[1].step < 0, std::string(approach.name) == "beside the doorway")
        << approach.name;
  }
}

// The pointer's position on a phone is taken as the anchor without asking the server each time:
// what the server does must bear that out, and another client moving or unmapping the window
// that confines the pointer must end the forwarding.
TEST(X11InputHold, OnThePhoneTheServerKeepsThePointerOnItsAnchor) {
  for (const bool unmap : {false, true}) {
    SCOPED_TRACE(unmap ? "unmapped" : "moved");
    X11Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.why();
    rig.configurePhone();
    ASSERT_TRUE(rig.enterPhone(960));
    const std::optional<Point> anchor = rig.platform->cursorLocation();
    ASSERT_TRUE(anchor);
    XClient other(rig.server.display());
    // Asks the server over another client's connection, since the platform's own answer is the
    // anchor being tested.
    auto serverPointer = [&] {
      return XcbPtr<xcb_query_pointer_reply_t>(xcb_query_pointer_reply(
          other.xcb(), xcb_query_pointer(other.xcb(), other.root()), nullptr));
    };
    rig.hardware->move(40, 30);
    rig.hardware->move(-60, 50);
    // Neither device motion nor another client's warp may take the pointer off the anchor.
    xcb_warp_pointer(other.xcb(), XCB_NONE, other.root(), 0, 0, 0, 0, 100, 100);
    other.sync();
    rig.settle();
    const auto at = serverPointer();
    ASSERT_TRUE(at);
    EXPECT_EQ((Point{static_cast<double>(at->root_x), static_cast<double>(at->root_y)}), *anchor);
    EXPECT_TRUE(rig.capture->forwarding());

    // The root's child under the pointer is the window that confines it, which is not the capture
    // window.
    ASSERT_NE(at->child, XCB_NONE);
    ASSERT_NE(at->child, rig.windowing->window());
    if (unmap) {
      xcb_unmap_window(other.xcb(), at->child);
    } else {
      const uint32_t to[] = {200, 300};
      xcb_configure_window(other.xcb(), at->child, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    }
    other.sync();
    ASSERT_TRUE(rig.waitFor([&] { return !rig.capture->forwarding(); }));
    EXPECT_EQ(rig.stops, std::vector<std::string>{std::string(KeyboardCapture::kFocusLostMessage)});
    rig.hardware->moveTo(300, 200);
    rig.hardware->sync();
    // Reading the new place back shows both that the pointer is free and that the anchor is no
    // longer given as its location.
    EXPECT_EQ(rig.platform->cursorLocation(), (Point{300, 200}));
  }
}

TEST_F(X11Input, HotKeyFiresOncePerPressAndOnlyOnceWithTheTapRunning) {
  int pressed = 0;
  ASSERT_TRUE(rig.hotKeys->installHandler([&] { ++pressed; }));
  // The service takes 0x02 for the key whose X keycode is kD, so this is Control, Alt and D, the
  // chord tapped below.
  ASSERT_TRUE(rig.hotKeys->registerHotKey(0x02, HotKeyService::kControl | HotKeyService::kOption));
  auto chord = [&] {
    rig.hardware->key(kLeftCtrl, true);
    rig.hardware->key(kLeftAlt, true);
    rig.hardware->tap(kD);
    rig.hardware->key(kLeftAlt, false);
    rig.hardware->key(kLeftCtrl, false);
  };
  chord();
  ASSERT_TRUE(rig.waitFor([&] { return pressed == 1; }));

  // NumLock on: the grab of that variant fires too.
  rig.hardware->tap(kNumLock);
  chord();
  ASSERT_TRUE(rig.waitFor([&] { return pressed == 2; }));
  rig.hardware->tap(kNumLock);

  int toggles = 0;
  rig.capture->onToggle = [&] { ++toggles; };
  ASSERT_TRUE(rig.capture->install());
  chord();
  ASSERT_TRUE(rig.waitFor([&] { return toggles == 1; }));
  // Gives a wrongly fired hot key the time to arrive before the count is checked.
  rig.settle();
  EXPECT_EQ(pressed, 2) << "the tap withheld the press, the hot key must not fire as well";
}

TEST_F(X11Input, AHotKeyAnotherClientHoldsIsRefusedWithNothingLeftGrabbed) {
  XClient owner(rig.server.display());
  // Only the NumLock variant is taken by the other program.
  ASSERT_TRUE(owner.grabKey(kD, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2));
  // A key grab in X matches its modifiers exactly, so registering takes several grabs. One refusal
  // must fail the whole registration and release those already made.
  EXPECT_FALSE(rig.hotKeys->registerHotKey(0x02, HotKeyService::kControl | HotKeyService::kOption));
  XClient later(rig.server.display());
  // Succeeds only if the failed registration left the variant without NumLock free.
  EXPECT_TRUE(later.grabKey(kD, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  EXPECT_FALSE(rig.hotKeys->registerHotKey(0x02, HotKeyService::kControl | HotKeyService::kOption));
  EXPECT_TRUE(rig.hotKeys->registerHotKey(0x02, HotKeyService::kControl | HotKeyService::kShift));
}

}  // namespace
}  // namespace korvane

/*
 * Drives the capture through a simulated tap and checks two results: whether each event reached
 * the computer, and one text log shared by keyboard reports, pointer reports, toggles and stops,
 * so that their order is checked too. The fixture wires the callbacks and installs the capture;
 * play delivers events, and forward switches forwarding on and clears the log. Queued work runs
 * only when a test moves the virtual timeline, which keeps a posted toggle apart from the event
 * that caused it.
 */
#include "capture/keyboard_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/system_cursor_session.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_capture_stack.h"
#include "platform/sim/sim_input_events.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

using namespace sim_events;  // NOLINT: event builders read as a script
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace flags = event_flags;
constexpr uint64_t kControlOption =
    flags::kControl | flags::kOption | flags::kLeftControl | flags::kLeftOption;
constexpr uint16_t kA = 0;
constexpr uint16_t kD = 2;
constexpr uint16_t kF13 = 105;
constexpr uint16_t kF17 = 64;

std::string hex(const Bytes& bytes) {
  std::string text = "kb";
  for (const uint8_t b : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, " %02X", b);
    text += part;
  }
  return text;
}

// The trailing "now" marks a report sent with immediate set, as button changes and resets are;
// motion and scrolling go without it.
std::string describe(const PointerReport& r, bool immediate) {
  return "ptr b=" + std::to_string(r.buttons) + " x=" + std::to_string(r.x) +
         " y=" + std::to_string(r.y) + " w=" + std::to_string(r.wheel) +
         " p=" + std::to_string(r.pan) + (immediate ? " now" : "");
}

// The first byte holds the modifiers and pressed usages start at the third, so Shift with A reads
// 02 00 04 and five zero bytes.
const std::string kReleased = "kb 00 00 00 00 00 00 00 00";
const std::string kPointerReset = "ptr b=0 x=0 y=0 w=0 p=0 now";

// Members are built in declaration order: the timeline makes the executor, the stack takes it, and
// the references point into the stack. Reordering them would use objects not yet built.
class KeyboardCaptureTest : public ::testing::Test {
 protected:
  KeyboardCaptureTest() {
    capture.onReport = [this](const Bytes& bytes) { log.push_back(hex(bytes)); };
    capture.onPointer = [this](const PointerReport& r, bool immediate) {
      log.push_back(describe(r, immediate));
    };
    capture.onToggle = [this] { log.emplace_back("toggle"); };
    capture.onStop = [this](std::string_view message) {
      log.push_back("stop " + std::string(message));
    };
    capture.onActivity = [this] { ++activity; };
    EXPECT_TRUE(capture.install());
  }

  // Forwarding on at once, the log cleared.
  void forward(bool withPointer = false) {
    capture.includePointer = withPointer;
    if (withPointer) {
      // With the windowing already active the session answers inside beginForwarding, so started
      // is set before it is checked.
      windowing.active = true;
      std::optional<bool> started;
      capture.beginForwarding([&](bool ok) { started = ok; });
      ASSERT_EQ(started, true);
    } else {
      ASSERT_TRUE(capture.setForwarding(true, false));
    }
    // Switching on logs a released report of its own; clearing it leaves only what the test's
    // events cause.
    log.clear();
    activity = 0;
  }

  // Plays events; answers whether each reached the computer.
  std::vector<bool> play(std::initializer_list<CaptureEvent> events) {
    std::vector<bool> passed;
    for (const CaptureEvent& e : events)
      passed.push_back(tap.deliver(e).has_value());
    return passed;
  }

  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  SimCaptureStack captureStack{*main};
  SimCaptureEventTap& tap = captureStack.tap;
  FakeInputPlatform& platform = captureStack.platform;
  FakeFocusWindowing& windowing = captureStack.windowing;
  FakeProcessActivity& processActivity = captureStack.processActivity;
  SystemCursorSession& session = captureStack.session;
  KeyboardCapture& capture = captureStack.capture;
  std::vector<std::string> log;
  int activity = 0;
};

TEST_F(KeyboardCaptureTest, ModifierByteFromFlags) {
  struct Case {
    uint64_t flags;
    uint8_t byte;
  };
  // In the first case 0x82 is left Shift 0x02 plus right Command 0x80. The last case mixes
  // families with and without a side bit and comes to 0x2D.
  const Case cases[] = {
      {flags::kShift | flags::kLeftShift | flags::kCommand | flags::kRightCommand, 0x82},
      {flags::kControl, 0x01},  // a family bit alone counts as the left key
      {flags::kControl | flags::kRightControl, 0x10},
      {flags::kOption | flags::kLeftOption | flags::kRightOption, 0x44},
      {flags::kLeftShift | flags::kRightCommand, 0x00},  // key bits without their family bit
      {flags::kAlphaShift, 0x00},
      {flags::kCommand | flags::kLeftCommand | flags::kShift | flags::kRightShift |
           flags::kControl | flags::kOption,
       0x08 | 0x20 | 0x01 | 0x04},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyboardCapture::modifierByte(c.flags), c.byte) << std::hex << c.flags;
  }
}

// The first press sets hotkeyHeld, so repeats are withheld without another toggle, and the key up
// clears it. The last key up carries no modifiers and still counts, because a release is matched
// by key code alone.
TEST_F(KeyboardCaptureTest, SharingShortcutTogglesOncePerPhysicalPress) {
  EXPECT_THAT(play({keyDown(kD, kControlOption), keyDown(kD, kControlOption, true),
                    keyDown(kD, kControlOption, true)}),
              ElementsAre(false, false, false));
  EXPECT_THAT(log, IsEmpty());  // never inside the tap callback
  timeline.runReady();
  EXPECT_THAT(log, ElementsAre("toggle"));
  EXPECT_THAT(play({keyUp(kD, kControlOption), keyDown(kD, kControlOption), keyUp(kD)}),
              ElementsAre(false, false, false));
  timeline.runReady();
  EXPECT_THAT(log, ElementsAre("toggle", "toggle"));
  EXPECT_FALSE(capture.hotkeyHeld().has_value());
}

// Each case breaks the match in one way. The key then passes in both directions: an unrecognised
// press is not marked as withheld, so its release passes too.
TEST_F(KeyboardCaptureTest, ShortcutNotRecognised) {
  struct Case {
    const char* name;
    uint64_t flags;
    bool recording;
    std::optional<SharingShortcut> shortcut;
  };
  const Case cases[] = {
      {"while recording", kControlOption, true, SharingShortcut::defaultShortcut()},
      {"shift too", kControlOption | flags::kShift, false, SharingShortcut::defaultShortcut()},
      {"control only", flags::kControl, false, SharingShortcut::defaultShortcut()},
      {"no shortcut", kControlOption, false, std::nullopt},
  };
  for (const Case& c : cases) {
    capture.recordingShortcut = c.recording;
    capture.shortcut = c.shortcut;
    EXPECT_THAT(play({keyDown(kD, c.flags), keyUp(kD, c.flags)}), ElementsAre(true, true))
        << c.name;
    timeline.runReady();
    EXPECT_THAT(log, IsEmpty()) << c.name;
  }
}

TEST_F(KeyboardCaptureTest, ShortcutWhileForwardingTogglesWithoutReachingThePhone) {
  forward();
  EXPECT_THAT(play({keyDown(kD, kControlOption), keyUp(kD, kControlOption)}),
              ElementsAre(false, false));
  timeline.runReady();
  // The key up of D has a usage but its press never went out: the report carries only ⌃⌥.
  EXPECT_THAT(log, ElementsAre("kb 05 00 00 00 00 00 00 00", "toggle"));
}

// The extra Command does not matter, since the stop only asks that Control and Option are down.
// Both rounds log the same because switching off sends the resets even when forwarding was already
// off; the later key up adds nothing.
TEST_F(KeyboardCaptureTest, EmergencyStopWithheldWhetherOrNotForwarding) {
  for (const bool forwarding : {false, true}) {
    if (forwarding)
      forward();
    log.clear();
    EXPECT_THAT(play({keyDown(KeyboardCapture::kEscapeKeyCode, kControlOption | flags::kCommand),
                      keyUp(KeyboardCapture::kEscapeKeyCode)}),
                ElementsAre(false, false));
    EXPECT_THAT(log, ElementsAre(kReleased, kPointerReset, "stop 已通过快捷键停止转发"));
    EXPECT_FALSE(capture.forwarding());
  }
  // Escape with Control alone is an ordinary key.
  log.clear();
  EXPECT_THAT(play({keyDown(KeyboardCapture::kEscapeKeyCode, flags::kControl)}), ElementsAre(true));
}

// Events are withheld whether or not they lead to a report: F17 is kept from the computer though
// the phone gets nothing. Caps Lock gives two reports from one event.
TEST_F(KeyboardCaptureTest, KeysWhileForwarding) {
  struct Case {
    const char* name;
    std::vector<CaptureEvent> events;
    std::vector<std::string> reports;
  };
  const uint64_t shift = flags::kShift | flags::kLeftShift;
  const Case cases[] = {
      {"A press and release", {keyDown(kA), keyUp(kA)}, {"kb 00 00 04 00 00 00 00 00", kReleased}},
      {"autorepeat sends nothing",
       {keyDown(kA), keyDown(kA, 0, true), keyUp(kA)},
       {"kb 00 00 04 00 00 00 00 00", kReleased}},
      {"F13", {keyDown(kF13), keyUp(kF13)}, {"kb 00 00 68 00 00 00 00 00", kReleased}},
      {"F17 has no usage", {keyDown(kF17), keyUp(kF17)}, {}},
      {"caps lock",
       {flagsChanged(57, flags::kAlphaShift)},
       {"kb 00 00 39 00 00 00 00 00", kReleased}},
      {"shift then A",
       {flagsChanged(56, shift), keyDown(kA, shift)},
       {"kb 02 00 00 00 00 00 00 00", "kb 02 00 04 00 00 00 00 00"}},
  };
  for (const Case& c : cases) {
    forward();
    for (const CaptureEvent& e : c.events) {
      EXPECT_FALSE(tap.deliver(e).has_value()) << c.name;
    }
    EXPECT_EQ(log, c.reports) << c.name;
    // Activity follows events, not reports: the autorepeat case has three events and two reports,
    // and activity is three.
    EXPECT_EQ(activity, static_cast<int>(c.events.size())) << c.name;
    ASSERT_TRUE(capture.setForwarding(false, false));
  }
}

// Key code 1 adds usage 0x16. The press of A went to the computer, so its key up releases a usage
// the report does not list, and the same report goes out twice.
TEST_F(KeyboardCaptureTest, KeyHeldBeforeForwardingIsReleasedOnThePhone) {
  EXPECT_THAT(play({keyDown(kA)}), ElementsAre(true));
  forward();
  EXPECT_THAT(play({keyDown(1), keyUp(kA)}), ElementsAre(false, false));
  EXPECT_THAT(log, ElementsAre("kb 00 00 16 00 00 00 00 00", "kb 00 00 16 00 00 00 00 00"));
}

// The withheld mark outlives forwarding and covers one release: the first key up is withheld, then
// the next press and release pass.
TEST_F(KeyboardCaptureTest, KeyPressedWhileForwardingStaysWithheldAfterItEnds) {
  forward();
  EXPECT_THAT(play({keyDown(kA)}), ElementsAre(false));
  ASSERT_TRUE(capture.setForwarding(false, false));
  log.clear();
  EXPECT_THAT(play({keyUp(kA), keyDown(kA), keyUp(kA)}), ElementsAre(false, true, true));
  EXPECT_THAT(log, IsEmpty());
}

// In the continuous case 30 points divided by -12 give -2.5, sent as -2 with -0.5 carried; 6 more
// give -0.5, which completes -1. Pan flips the horizontal sign before the factor applies: in the
// speed case the factor is -3 and the flipped amount 1, so p is -3.
TEST_F(KeyboardCaptureTest, ScrollingOnThePhone) {
  struct Case {
    const char* name;
    double speed;
    bool reverse;
    std::vector<CaptureEvent> events;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"one line down", 1, false, {scrollLines(1)}, {"ptr b=0 x=0 y=0 w=-1 p=0"}},
      {"reversed", 1, true, {scrollLines(1, 2)}, {"ptr b=0 x=0 y=0 w=1 p=-2"}},
      {"continuous carries the fraction",
       1,
       false,
       {scrollPoints(30), scrollPoints(6)},
       {"ptr b=0 x=0 y=0 w=-2 p=0", "ptr b=0 x=0 y=0 w=-1 p=0"}},
      {"too little sends nothing", 1, false, {scrollPoints(5)}, {}},
      {"speed", 3, false, {scrollLines(0, -1)}, {"ptr b=0 x=0 y=0 w=0 p=-3"}},
  };
  for (const Case& c : cases) {
    capture.scrollSpeed = c.speed;
    capture.reverseScroll = c.reverse;
    forward(true);
    for (const CaptureEvent& e : c.events) {
      EXPECT_FALSE(tap.deliver(e).has_value()) << c.name;
    }
    EXPECT_EQ(log, c.reports) << c.name;
    ASSERT_TRUE(capture.setForwarding(false, false));
  }
}

// At speed 2 each drag of 1.25 is worth 2.5: the first sends 2 and carries 0.5, the second sends
// 3. Button 7 has no bit, so its press and release send two reports with b=0.
TEST_F(KeyboardCaptureTest, ButtonsAndMotionOnThePhone) {
  capture.pointerSpeed = 2;
  forward(true);
  EXPECT_THAT(play({buttonDown(0), drag(0, {501, 500}, {1.25, 0}), drag(0, {502, 500}, {1.25, 0}),
                    buttonUp(0), buttonDown(7), buttonUp(7)}),
              ElementsAre(false, false, false, false, false, false));
  EXPECT_THAT(log, ElementsAre("ptr b=1 x=0 y=0 w=0 p=0 now", "ptr b=1 x=2 y=0 w=0 p=0",
                               "ptr b=1 x=3 y=0 w=0 p=0", "ptr b=0 x=0 y=0 w=0 p=0 now",
                               "ptr b=0 x=0 y=0 w=0 p=0 now", "ptr b=0 x=0 y=0 w=0 p=0 now"));
  // The cursor was held on its anchor throughout.
  EXPECT_EQ(platform.cursor, (Point{500, 500}));
}

// The press passed before forwarding, so its number was not remembered. Withholding the release
// now would leave the computer with a button stuck down.
TEST_F(KeyboardCaptureTest, ReleaseOfAPressTheComputerSawGoesToTheComputer) {
  EXPECT_THAT(play({buttonDown(1)}), ElementsAre(true));
  forward(true);
  EXPECT_THAT(play({buttonUp(1)}), ElementsAre(true));
  EXPECT_THAT(log, IsEmpty());
}

// Only the drag and the move are offered to onMacMovement, hence two calls for five events.
TEST_F(KeyboardCaptureTest, ClicksAndScrollsStayWithTheComputerWhenNotForwarding) {
  int movements = 0;
  capture.onMacMovement = [&](bool, Point, Point) {
    ++movements;
    return false;
  };
  EXPECT_THAT(play({buttonDown(0), drag(0, {1, 1}, {1, 1}), buttonUp(0), scrollLines(1),
                    mouseMove({2, 2}, {1, 1})}),
              ElementsAre(true, true, true, true, true));
  EXPECT_EQ(movements, 2);
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(KeyboardCaptureTest, MovementAnsweredTrueIsWithheld) {
  std::vector<bool> dragging;
  capture.onMacMovement = [&](bool isDrag, Point, Point) {
    dragging.push_back(isDrag);
    return true;
  };
  EXPECT_THAT(play({mouseMove({1, 1}, {1, 0}), drag(2, {1, 2}, {0, 1})}),
              ElementsAre(false, false));
  EXPECT_THAT(dragging, ElementsAre(false, true));
}

TEST_F(KeyboardCaptureTest, ForwardingBegunInsideTheMovementCallbackForwardsThatMove) {
  capture.onMacMovement = [&](bool, Point, Point) {
    EXPECT_TRUE(capture.setForwarding(true, false));
    return false;
  };
  capture.includePointer = false;
  EXPECT_THAT(play({mouseMove({1, 1}, {4, 0})}), ElementsAre(true));  // pointer not included
  ASSERT_TRUE(capture.setForwarding(false, false));
  windowing.active = true;
  // setForwarding only locks the cursor. Preparing the session is otherwise done by
  // beginForwarding, so it is done by hand here.
  session.prepare([](bool) {});
  capture.includePointer = true;
  log.clear();
  EXPECT_THAT(play({mouseMove({1, 1}, {4, 0})}), ElementsAre(false));
  // Switching on inside the callback logs the released report first; the same move then falls
  // through and is sent with its delta of 4.
  EXPECT_THAT(log, ElementsAre(kReleased, "ptr b=0 x=4 y=0 w=0 p=0"));
}

// Forwarding waits because the windowing is not active yet. Button 0 was pressed before the
// request, so its release passes; the presses of A and button 1 are withheld and remembered.
TEST_F(KeyboardCaptureTest, PendingWithholdsEverythingButReleasesOfPassedPresses) {
  capture.includePointer = true;
  EXPECT_THAT(play({buttonDown(0)}), ElementsAre(true));
  std::vector<bool> started;
  capture.beginForwarding([&](bool ok) { started.push_back(ok); });
  ASSERT_TRUE(capture.pendingForwarding());
  EXPECT_THAT(play({keyDown(kA), flagsChanged(56, flags::kShift), buttonDown(1),
                    mouseMove({5, 5}, {1, 1}), buttonUp(0)}),
              ElementsAre(false, false, false, false, true));
  windowing.becomeActive();
  EXPECT_THAT(started, ElementsAre(true));
  log.clear();
  // Presses withheld while pending are released on the phone.
  EXPECT_THAT(play({keyUp(kA), buttonUp(1)}), ElementsAre(false, false));
  EXPECT_THAT(log, ElementsAre(kReleased, "ptr b=0 x=0 y=0 w=0 p=0 now"));
}

// Switching off clears the pending flag and raises the generation, so the completion is dropped,
// not called with false.
TEST_F(KeyboardCaptureTest, StoppingWhilePendingDropsTheLateAnswer) {
  capture.includePointer = true;
  std::vector<bool> started;
  capture.beginForwarding([&](bool ok) { started.push_back(ok); });
  ASSERT_TRUE(capture.setForwarding(false, false));
  windowing.becomeActive();
  timeline.advance(1);
  EXPECT_THAT(started, IsEmpty());
  EXPECT_FALSE(capture.forwarding());
}

// The first two cases are refused before the session is asked. The other two get further, so the
// window and the hidden cursor must be undone as well. Each case expects a single answer of false.
TEST_F(KeyboardCaptureTest, BeginForwardingFailures) {
  struct Case {
    const char* name;
    bool trusted;
    bool tapRunning;
    bool activates;
    bool hides;
  };
  const Case cases[] = {
      {"no permission", false, true, true, true},
      {"tap not running", true, false, true, true},
      {"focus not taken", true, true, false, true},
      {"cursor cannot be hidden", true, true, true, false},
  };
  for (const Case& c : cases) {
    platform = FakeInputPlatform();
    platform.trusted = c.trusted;
    platform.hideSucceeds = c.hides;
    windowing.active = false;
    // An earlier case stops the tap, so each round starts it again; no events are delivered, so no
    // handler is needed.
    ASSERT_TRUE(tap.start(nullptr));
    if (!c.tapRunning)
      tap.stop();
    log.clear();
    capture.includePointer = true;
    std::vector<bool> started;
    capture.beginForwarding([&](bool ok) { started.push_back(ok); });
    if (c.activates)
      windowing.becomeActive();
    timeline.advance(1);
    EXPECT_THAT(started, ElementsAre(false)) << c.name;
    EXPECT_FALSE(capture.forwarding()) << c.name;
    EXPECT_FALSE(capture.pendingForwarding()) << c.name;
    EXPECT_FALSE(windowing.window.has_value()) << c.name;
    EXPECT_FALSE(platform.hidden) << c.name;
  }
}

// The permission and tap check comes before anything is reset, so a refused start logs nothing
// even though a pointer reset was asked for.
TEST_F(KeyboardCaptureTest, SetForwardingOnWithoutARunningTapChangesNothing) {
  tap.stop();
  log.clear();
  EXPECT_FALSE(capture.setForwarding(true, true));
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(processActivity.begun, 0);
}

// The second switch-on sends another released report but no pointer reset, and keeps the activity
// token already held.
TEST_F(KeyboardCaptureTest, SwitchingReleasesEverythingAndHoldsOneActivity) {
  ASSERT_TRUE(capture.setForwarding(true, true));
  ASSERT_TRUE(capture.setForwarding(true, false));
  EXPECT_THAT(log, ElementsAre(kReleased, kPointerReset, kReleased));
  EXPECT_EQ(processActivity.held.size(), 1U);
  EXPECT_EQ(processActivity.lastReason, "Forward keyboard and pointer input to Korvane");
  EXPECT_EQ(processActivity.lastOptions, 0xEFFFFFU);
  ASSERT_TRUE(capture.setForwarding(false, false));
  EXPECT_THAT(processActivity.held, IsEmpty());
}

// The disabling event itself is passed on. The phone is released before the owner hears the stop
// message, and the tap is running again afterwards.
TEST_F(KeyboardCaptureTest, TapDisabledBySystemStopsAndReenables) {
  forward(true);
  const std::optional<CaptureEvent> passed =
      tap.disableBySystem(CaptureEventType::tapDisabledByUserInput);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->type, CaptureEventType::tapDisabledByUserInput);
  EXPECT_THAT(log, ElementsAre(kReleased, kPointerReset,
                               "stop 系统暂停了键盘监听，转发已停止。请重新开启。"));
  EXPECT_EQ(tap.reenableCount, 1);
  EXPECT_TRUE(capture.isInstalled());
  EXPECT_FALSE(platform.hidden);
}

// The stop comes from the cursor session here: its interruption callback switches forwarding off
// before it passes on the message.
TEST_F(KeyboardCaptureTest, FocusLostWhileForwardingStops) {
  forward(true);
  windowing.switchTo(ApplicationRef{5});
  EXPECT_THAT(log, ElementsAre(kReleased, kPointerReset, "stop Mac 已切换应用，输入已交还 Mac。"));
  EXPECT_FALSE(capture.forwarding());
  EXPECT_FALSE(capture.cursorCaptured());
}

// Key A and button 0 are both marked as withheld, and uninstall must drop both marks along with
// the handler.
TEST_F(KeyboardCaptureTest, UninstallStopsForwardingAndForgetsWithheldPresses) {
  forward(true);
  EXPECT_THAT(play({keyDown(kA), buttonDown(0)}), ElementsAre(false, false));
  capture.uninstall();
  EXPECT_FALSE(capture.isInstalled());
  EXPECT_FALSE(capture.anythingSwallowed());
  EXPECT_FALSE(capture.forwarding());
  // Without a tap handler every event passes.
  EXPECT_THAT(play({keyUp(kA)}), ElementsAre(true));
}

TEST_F(KeyboardCaptureTest, ShortcutHeldWhenTheTapIsRemovedTogglesAgainAfterReinstall) {
  EXPECT_THAT(play({keyDown(kD, kControlOption)}), ElementsAre(false));
  capture.uninstall();  // its key up never reaches the capture
  ASSERT_TRUE(capture.install());
  EXPECT_THAT(play({keyDown(kD, kControlOption), keyUp(kD, kControlOption)}),
              ElementsAre(false, false));
  timeline.runReady();
  // The first toggle was queued before uninstall but runs only now, after the two reports that
  // uninstall sent directly, so both toggles stand at the end.
  EXPECT_THAT(log, ElementsAre(kReleased, kPointerReset, "toggle", "toggle"));
}

// The tap and the session are declared outside the inner scopes because each capture holds
// references to them and must be destroyed first.
TEST(KeyboardCaptureInstallTest, InstallNeedsPermissionAndHandlerOutlivingTheCapture) {
  VirtualTimeline timeline;
  auto main = timeline.makeExecutor("main");
  SimCaptureEventTap tap;
  FakeInputPlatform platform;
  FakeFocusWindowing windowing;
  FakeProcessActivity activity;
  SystemCursorSession session{platform, windowing, *main};
  {
    KeyboardCapture capture{tap, [] { return false; }, session, activity, *main};
    EXPECT_FALSE(capture.install());
    EXPECT_EQ(tap.startCount, 0);
  }
  {
    KeyboardCapture capture{tap, [] { return true; }, session, activity, *main};
    EXPECT_TRUE(capture.install());
    capture.onToggle = [] { FAIL() << "toggle after the capture is gone"; };
    // The shortcut is withheld and leaves a toggle queued on the executor when the scope ends.
    EXPECT_FALSE(tap.deliver(keyDown(kD, kControlOption)).has_value());
  }
  // The capture is gone: its tap handler lets everything through, its queued toggle does nothing.
  EXPECT_TRUE(tap.deliver(keyDown(kA)).has_value());
  timeline.runReady();
}

}  // namespace
}  // namespace korvane

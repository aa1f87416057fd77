/*
 * Drives the coordinator through a simulated rig and compares the text log of what reaches
 * Bluetooth. Events enter at the rig's tap, pass through the capture and end up as strings in
 * bluetooth.calls, so an expected list pins both the content and the order of the reports. Time
 * moves when a test advances the rig's timeline, which is how the cooldown, the lease, the focus
 * wait and the gesture steps are reached. The fixture starts past the cooldown with an empty log,
 * and onPhone() opens a stay and empties the log again, leaving a test just its own reports.
 */
#include "coordination/input_coordinator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/absolute_pointer_report.h"
#include "core/app_switcher_gesture.h"
#include "platform/sim/recording_bluetooth_input.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/sim_input_rig.h"

namespace korvane {
namespace {

using namespace sim_events;  // NOLINT: event builders read as a script
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected log lines in the recorder's format; a trailing "now" marks a report sent as immediate.
const std::string kKeysReleased = "send 00 00 00 00 00 00 00 00";
const std::string kPointerReleased = "pointer b=0 x=0 y=0 w=0 p=0 now";

// The absolute report for a desktop point on the rig's phone.
std::string absoluteAt(Point desktop, uint8_t buttons, bool immediate = false) {
  // Turns desktop coordinates into fractions of the phone's rectangle: for (900, 1082) on a phone
  // at (600, 1080) and 720 wide, x is 300 / 720, about 0.417.
  const Rect phone = SimInputRig::kPhone;
  const std::optional<Bytes> bytes = AbsolutePointerReport::data(
      (desktop.x - phone.x) / phone.width, (desktop.y - phone.y) / phone.height, buttons);
  // A missing report fails here without stopping the test; the empty bytes below then avoid
  // reading an empty optional.
  EXPECT_TRUE(bytes.has_value());
  return "absolute" + RecordingBluetoothInput::hex(bytes.value_or(Bytes{})) +
         (immediate ? " now" : "");
}

class InputCoordinatorTest : public ::testing::Test {
 protected:
  InputCoordinatorTest() {
    rig.coordinator.onActiveDevice = [this](const std::optional<Uuid>& id) {
      active.push_back(id ? id->uuidString() : "none");
    };
    rig.coordinator.onStop = [this](std::string_view m) { stops.emplace_back(m); };
    rig.timeline.advance(1);  // well past the initial cooldown
    bluetooth.calls.clear();
  }

  // On the phone at (900, 1082), the calls so far forgotten.
  void onPhone() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(rig.enterPhone());
    bluetooth.calls.clear();
    active.clear();
  }

  // One result per event: true when the event went on to the computer, false when it was withheld.
  std::vector<bool> play(std::initializer_list<CaptureEvent> events) {
    std::vector<bool> passed;
    for (const CaptureEvent& e : events)
      passed.push_back(rig.tap.deliver(e).has_value());
    return passed;
  }

  // Declared before the rig, which is built from it and must be destroyed first.
  RecordingBluetoothInput bluetooth;
  SimInputRig rig{bluetooth};
  std::vector<std::string> active;
  std::vector<std::string> stops;
  const std::string phone = SimInputRig::phoneId().uuidString();
};

TEST_F(InputCoordinatorTest, SuccessfulEntryActivatesAndPlacesThePointer) {
  // The strip is 3 high and ends at 1077 + 3 = 1080, the phone's top edge.
  ASSERT_EQ(rig.hintPanels.visibleFrames(), (std::vector<Rect>{{600, 1077, 720, 3}}));
  int willEnter = 0;
  rig.coordinator.onWillEnter = [&] { ++willEnter; };
  EXPECT_THAT(play({mouseMove({900, 1079.5}, {0, 3})}), ElementsAre(false));
  // The released keys come first because forwarding has already begun when entered() activates the
  // phone.
  EXPECT_THAT(bluetooth.calls,
              ElementsAre(kKeysReleased, "activate " + phone, absoluteAt({900, 1082}, 0, true)));
  EXPECT_THAT(active, ElementsAre(phone));
  EXPECT_EQ(willEnter, 1);
  EXPECT_THAT(rig.hintPanels.visibleFrames(), IsEmpty());
  EXPECT_TRUE(rig.capture.forwarding());
  EXPECT_TRUE(rig.platform.hidden);
}

// Each case repeats the movement that succeeds in the test above, so the refusal comes from the
// arrangement alone. A refused event must reach the computer and leave no trace on Bluetooth.
TEST_F(InputCoordinatorTest, EnteringRefused) {
  struct Case {
    const char* name;
    void (*arrange)(SimInputRig&);
  };
  const Case cases[] = {
      {"editing", [](SimInputRig& r) { r.coordinator.setEditing(true); }},
      {"sharing off", [](SimInputRig& r) { r.coordinator.setEnabled(false); }},
      {"blocked location",
       [](SimInputRig& r) { r.coordinator.blocksMacMovement = [](Point p) { return p.x > 800; }; }},
      {"secure input", [](SimInputRig& r) { r.platform.secureInput = true; }},
      {"keyboard grabbed elsewhere", [](SimInputRig& r) { r.platform.keyboardGrabbed = true; }},
      {"just returned",
       [](SimInputRig& r) {
         ASSERT_TRUE(r.enterPhone());
         r.coordinator.returnToMac();
         // Still inside the 0.12 s cooldown.
         r.timeline.advance(0.1);
       }},
      {"away from the phone", [](SimInputRig& r) { r.coordinator.configure({}, {}, {}); }},
  };
  for (const Case& c : cases) {
    // A new recorder and rig per case keep one arrangement from leaking into the next.
    RecordingBluetoothInput recorder;
    SimInputRig fresh{recorder};
    fresh.timeline.advance(1);
    c.arrange(fresh);
    // Forgets what the arrangement itself sent, such as the stay opened and ended in the "just
    // returned" case.
    recorder.calls.clear();
    EXPECT_TRUE(fresh.tap.deliver(mouseMove({900, 1079.5}, {0, 3})).has_value()) << c.name;
    EXPECT_THAT(recorder.calls, IsEmpty()) << c.name;
    EXPECT_FALSE(fresh.coordinator.activeDevice().has_value()) << c.name;
  }
}

TEST_F(InputCoordinatorTest, AKeyboardGrabElsewhereHoldsEntriesBackOnlyWhileItLasts) {
  rig.timeline.advance(1);
  rig.platform.keyboardGrabbed = true;
  rig.coordinator.checkSafety();
  EXPECT_EQ(rig.platform.grabProbes, 0) << "asked without an entry at hand";
  EXPECT_TRUE(rig.tap.deliver(mouseMove({900, 1079.5}, {0, 3})).has_value());
  EXPECT_TRUE(rig.tap.deliver(mouseMove({900, 1079.5}, {0, 3})).has_value());
  EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
  // Two probes also show that the first refusal reset the router: had the phone stayed active, the
  // second attempt would have stopped at the activeID() check without asking.
  EXPECT_EQ(rig.platform.grabProbes, 2);
  rig.timeline.advance(5);
  // A grab elsewhere is not a reason for checkSafety() to stop sharing, so no message is expected.
  rig.coordinator.checkSafety();
  EXPECT_THAT(stops, IsEmpty());
  EXPECT_THAT(bluetooth.calls, IsEmpty());

  rig.platform.keyboardGrabbed = false;
  EXPECT_TRUE(rig.enterPhone());
  // Our own grab keeps others out; a stay is never probed or ended for it.
  rig.platform.keyboardGrabbed = true;
  rig.coordinator.checkSafety();
  EXPECT_EQ(rig.coordinator.activeDevice(), SimInputRig::phoneId());
  EXPECT_THAT(stops, IsEmpty());
}

TEST_F(InputCoordinatorTest, EnteringAfterTheCooldownSucceeds) {
  ASSERT_TRUE(rig.enterPhone());
  rig.coordinator.returnToMac();
  // Just past the 0.12 s cooldown, the counterpart of the 0.1 s used in the refused case.
  rig.timeline.advance(0.13);
  EXPECT_TRUE(rig.enterPhone());
}

TEST_F(InputCoordinatorTest, EntryWithoutFocusReturnsWithAMessage) {
  rig.windowing.grantsActivation = false;
  // The movement is withheld although focus will be refused, because enter() answers before the
  // outcome is known.
  EXPECT_FALSE(rig.tap.deliver(mouseMove({900, 1079.5}, {0, 3})).has_value());
  EXPECT_EQ(rig.coordinator.activeDevice(), SimInputRig::phoneId());  // entering
  EXPECT_FALSE(rig.tap.deliver(keyDown(0)).has_value());              // pending withholds
  // Long enough for the capture to give up waiting and report the failure to entered().
  rig.timeline.advance(0.8);
  EXPECT_THAT(stops, ElementsAre("无法取得输入焦点，请重新开启共享。"));
  EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
  // The phone was never announced, yet "none" is: returnToMac() goes by the router, which had it
  // active while focus was pending.
  EXPECT_THAT(active, ElementsAre("none"));
  // The cursor comes back 3 above the phone's edge at y 1080.
  EXPECT_EQ(rig.platform.warps.back(), (Point{900, 1077}));
  EXPECT_EQ(rig.hintPanels.visibleFrames().size(), 1U);
}

// Pins how routePointer() splits movement, buttons and scrolling between absolute and relative
// reports. Every event must be withheld from the computer, whatever it turns into.
TEST_F(InputCoordinatorTest, PointerOnThePhone) {
  struct Case {
    const char* name;
    std::vector<CaptureEvent> events;
    std::vector<std::string> calls;
  };
  // The drag ends at (910, 1086), which is (900 + 10, 1082 + 4): the router followed the relative
  // moves although no absolute report was sent for them. In the two-button drag, letting the
  // second go turns relative buttons 3 into 1 before the absolute report. The middle button shows
  // as 0 in absolute reports, and its release sends the empty relative report twice, once as the
  // last button up and once as a button that travels relatively.
  const Case cases[] = {
      {"move", {mouseMove({0, 0}, {10, 5})}, {absoluteAt({910, 1087}, 0)}},
      {"click",
       {buttonDown(0), buttonUp(0)},
       {absoluteAt({900, 1082}, 1), kPointerReleased, absoluteAt({900, 1082}, 0)}},
      {"drag",
       {buttonDown(0), drag(0, {0, 0}, {10, 0}), drag(0, {0, 0}, {0, 4}), buttonUp(0)},
       {absoluteAt({900, 1082}, 1), "pointer b=1 x=10 y=0 w=0 p=0", "pointer b=1 x=0 y=4 w=0 p=0",
        kPointerReleased, absoluteAt({910, 1086}, 0)}},
      {"second button let go during a drag",
       {buttonDown(0), drag(0, {0, 0}, {10, 0}), buttonDown(1), drag(0, {0, 0}, {0, 4}),
        buttonUp(1), buttonUp(0)},
       {absoluteAt({900, 1082}, 1), "pointer b=1 x=10 y=0 w=0 p=0", absoluteAt({910, 1082}, 3),
        "pointer b=3 x=0 y=4 w=0 p=0", "pointer b=1 x=0 y=0 w=0 p=0 now",
        absoluteAt({910, 1086}, 1), kPointerReleased, absoluteAt({910, 1086}, 0)}},
      {"middle button",
       {buttonDown(2), buttonUp(2)},
       {"pointer b=4 x=0 y=0 w=0 p=0 now", absoluteAt({900, 1082}, 0), kPointerReleased,
        "pointer b=0 x=0 y=0 w=0 p=0 now", absoluteAt({900, 1082}, 0)}},
      {"right click travels absolutely",
       {buttonDown(1), buttonUp(1)},
       {absoluteAt({900, 1082}, 2), kPointerReleased, absoluteAt({900, 1082}, 0)}},
      {"scroll", {scrollLines(2, 1)}, {"pointer b=0 x=0 y=0 w=-2 p=1", absoluteAt({900, 1082}, 0)}},
      {"keys go out as they are",
       {keyDown(0), keyUp(0)},
       {"send 00 00 04 00 00 00 00 00", kKeysReleased}},
  };
  for (const Case& c : cases) {
    onPhone();
    for (const CaptureEvent& e : c.events) {
      EXPECT_FALSE(rig.tap.deliver(e).has_value()) << c.name;
    }
    EXPECT_EQ(bluetooth.calls, c.calls) << c.name;
    // The cases share one rig, so each stay is ended and the cooldown waited out before the next
    // onPhone().
    rig.coordinator.returnToMac();
    rig.timeline.advance(1);
  }
}

TEST_F(InputCoordinatorTest, LeavingThePhoneHandsEverythingBack) {
  onPhone();
  // Moving up 5 from y 1082 crosses the edge at 1080 after 2 of the 5, so x has covered 0.4 of its
  // 10 and the cursor lands at 904.
  EXPECT_THAT(play({mouseMove({0, 0}, {10, -5})}), ElementsAre(false));
  // The order is the reverse of returnToMac(): here routePointer() releases input before it stops
  // forwarding.
  EXPECT_THAT(bluetooth.calls, ElementsAre("releaseInput", kKeysReleased));
  EXPECT_EQ(rig.platform.cursor, (Point{904, 1077}));
  EXPECT_THAT(active, ElementsAre("none"));
  EXPECT_EQ(rig.hintPanels.visibleFrames().size(), 1U);
  EXPECT_FALSE(rig.capture.forwarding());
  EXPECT_FALSE(rig.platform.hidden);
  // With a button held the pointer stays on the phone.
  rig.timeline.advance(1);
  onPhone();
  EXPECT_THAT(play({buttonDown(0), drag(0, {0, 0}, {0, -50})}), ElementsAre(false, false));
  EXPECT_TRUE(rig.coordinator.activeDevice().has_value());
}

// The lease is only looked at in checkSafety(), so time passing does not end a stay by itself.
TEST_F(InputCoordinatorTest, InactivityLeaseReturnsAtTheNextSafetyCheck) {
  onPhone();
  rig.timeline.advance(179);
  ASSERT_FALSE(play({keyDown(0)})[0]);  // postpones the lease
  // It is now 181 s since the entry but 2 s since the key, so the stay goes on.
  rig.timeline.advance(2);
  rig.coordinator.checkSafety();
  EXPECT_TRUE(rig.coordinator.activeDevice().has_value());
  // 2 + 178 brings the time since the key to the 180 s limit. The return is silent: stops stays
  // empty.
  rig.timeline.advance(178);
  rig.coordinator.checkSafety();
  EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
  EXPECT_THAT(stops, IsEmpty());
}

TEST_F(InputCoordinatorTest, SafetyCheckStopsForSecureInputOrLostPermission) {
  struct Case {
    bool trusted;
    bool secure;
    const char* message;
  };
  // The last row has both conditions at once and expects the permission message.
  const Case cases[] = {
      {true, true, "安全输入已开启，共享已暂停。"},
      {false, false, "请允许辅助功能访问。"},
      {false, true, "请允许辅助功能访问。"},
  };
  for (const Case& c : cases) {
    stops.clear();
    // Undoes the previous case before onPhone(), since secure input would refuse the entry; the
    // extra second covers the cooldown.
    rig.platform.trusted = true;
    rig.platform.secureInput = false;
    rig.timeline.advance(1);
    onPhone();
    rig.platform.trusted = c.trusted;
    rig.platform.secureInput = c.secure;
    rig.coordinator.checkSafety();
    EXPECT_THAT(stops, ElementsAre(c.message));
    EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
    // returnToMac() stops forwarding first, which releases the keys, and then releases input on
    // the Bluetooth side.
    EXPECT_THAT(bluetooth.calls, ElementsAre(kKeysReleased, "releaseInput"));
  }
}

TEST_F(InputCoordinatorTest, CaptureStopReturnsAndPassesTheMessageOn) {
  onPhone();
  EXPECT_THAT(play({keyDown(53, event_flags::kControl | event_flags::kOption)}),
              ElementsAre(false));
  // The text comes from the capture and reaches the owner unchanged, after the coordinator has
  // ended the stay.
  EXPECT_THAT(stops, ElementsAre("已通过快捷键停止转发"));
  EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
  // The capture's pointer release is routed like any report: an absolute one without buttons.
  EXPECT_THAT(bluetooth.calls, ElementsAre(kKeysReleased, absoluteAt({900, 1082}, 0), kKeysReleased,
                                           "releaseInput"));
}

// Covers the swipe from start to end: the callback starts the script, the timeline plays it, and
// pointer movement resumes where it finished.
TEST_F(InputCoordinatorTest, AppSwitcherGesturePlaysItsScript) {
  rig.coordinator.threeFingerAppSwitcher = true;
  onPhone();
  rig.session.onSwipeUp();
  EXPECT_TRUE(rig.coordinator.gestureRunning());
  // Pointer reports are ignored while it plays; keys still go out.
  EXPECT_THAT(play({mouseMove({0, 0}, {5, 5}), keyDown(0)}), ElementsAre(false, false));
  rig.timeline.advance(1);
  EXPECT_FALSE(rig.coordinator.gestureRunning());
  const auto& steps = AppSwitcherGesture::steps();
  // The key goes first because the gesture steps wait for the timeline to advance, while the key
  // is sent on delivery.
  std::vector<std::string> expected = {"send 00 00 04 00 00 00 00 00"};
  for (const auto& step : steps) {
    expected.push_back("absolute" +
                       RecordingBluetoothInput::hex(
                           *AbsolutePointerReport::data(step.point.x, step.point.y, step.buttons)) +
                       " now");
  }
  EXPECT_EQ(bluetooth.calls, expected);
  // The phone's pointer continues from the end of the drag.
  bluetooth.calls.clear();
  // Two moves but one expected report: the half-unit move adds none of its own.
  EXPECT_THAT(play({mouseMove({0, 0}, {0, 0.5})}), ElementsAre(false));
  rig.capture.pointerSpeed = 1;
  EXPECT_THAT(play({mouseMove({0, 0}, {1, 0})}), ElementsAre(false));
  // The x is 600 + 360 + 1 = 961, the middle of the phone plus the one unit just moved; y is the
  // height of the script's last step, scaled by 720.
  const Point top{600 + 0.5 * 720 + 1, 1080 + steps.back().point.y * 720};
  EXPECT_THAT(bluetooth.calls, ElementsAre(absoluteAt(top, 0)));
}

TEST_F(InputCoordinatorTest, AppSwitcherRefusedOrCutShort) {
  rig.coordinator.showAppSwitcher();  // not on a phone
  EXPECT_FALSE(rig.coordinator.gestureRunning());
  onPhone();
  ASSERT_FALSE(play({buttonDown(0)})[0]);
  rig.coordinator.showAppSwitcher();  // a button is held
  EXPECT_FALSE(rig.coordinator.gestureRunning());
  ASSERT_FALSE(play({buttonUp(0)})[0]);
  rig.coordinator.threeFingerAppSwitcher = false;
  rig.session.onSwipeUp();  // switched off
  EXPECT_FALSE(rig.coordinator.gestureRunning());

  rig.coordinator.showAppSwitcher();
  // Stops partway, with steps still queued when the stay ends.
  rig.timeline.advance(0.1);
  rig.coordinator.returnToMac();
  // Emptied after the return, so anything recorded from here on would be a leftover step that
  // ignored the new generation.
  bluetooth.calls.clear();
  rig.timeline.advance(1);
  EXPECT_THAT(bluetooth.calls, IsEmpty());
  EXPECT_FALSE(rig.coordinator.gestureRunning());
}

TEST_F(InputCoordinatorTest, ConfigureReturnsFirstThenRebuildsTheHints) {
  onPhone();
  std::vector<RememberedDevice> devices = SimInputRig::devices();
  // Moves the phone to the right side of the display, so the rebuilt hint has to appear somewhere
  // else.
  devices[0].layout = DeviceLayout("DISPLAY-1", DeviceSide::right, 0.5, 0.5, 0.5);
  rig.coordinator.configure(devices, SimInputRig::displays(), {SimInputRig::phoneId()});
  EXPECT_THAT(bluetooth.calls, ElementsAre(kKeysReleased, "releaseInput"));
  EXPECT_THAT(active, ElementsAre("none"));
  // One open panel means the old one was closed, not merely hidden.
  EXPECT_EQ(rig.hintPanels.openCount(), 1U);
  ASSERT_EQ(rig.hintPanels.visibleFrames().size(), 1U);
  // The strip is 3 thick, so starting at 1917 it ends at 1920.
  EXPECT_EQ(rig.hintPanels.visibleFrames()[0].x, 1917);
  // A phone that is not ready gets no doorway.
  rig.coordinator.configure(devices, SimInputRig::displays(), {});
  EXPECT_EQ(rig.hintPanels.openCount(), 0U);
}

TEST_F(InputCoordinatorTest, HintsFollowTheFlags) {
  struct Case {
    bool enabled;
    bool show;
    bool editing;
    bool visible;
  };
  const Case cases[] = {{true, true, false, true},
                        {false, true, false, false},
                        {true, false, false, false},
                        {true, true, true, false}};
  // Every case sets all three flags, so nothing depends on what the previous one left behind.
  for (const Case& c : cases) {
    rig.coordinator.setEnabled(c.enabled);
    rig.coordinator.setShowHints(c.show);
    rig.coordinator.setEditing(c.editing);
    EXPECT_EQ(rig.hintPanels.visibleFrames().size(), c.visible ? 1U : 0U)
        << c.enabled << c.show << c.editing;
  }
}

TEST_F(InputCoordinatorTest, DisablingOrEditingReturnsToTheComputer) {
  for (const bool editing : {false, true}) {
    // Lets the cooldown from the previous pass run out; the two calls below undo the flag that
    // pass changed.
    rig.timeline.advance(1);
    rig.coordinator.setEnabled(true);
    rig.coordinator.setEditing(false);
    onPhone();
    if (editing) {
      rig.coordinator.setEditing(true);
    } else {
      rig.coordinator.setEnabled(false);
    }
    EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
    EXPECT_THAT(active, ElementsAre("none"));
  }
}

TEST_F(InputCoordinatorTest, SharingShortcutReachesTheOwner) {
  int toggles = 0;
  rig.coordinator.onToggle = [&] { ++toggles; };
  ASSERT_FALSE(play({keyDown(2, event_flags::kControl | event_flags::kOption)})[0]);
  // Runs work that is ready on the timeline before the toggle is counted.
  rig.timeline.runReady();
  EXPECT_EQ(toggles, 1);
}

// The fixture destroys the coordinator afterwards, so the destructor's cleanup also runs on one
// that is already shut down.
TEST_F(InputCoordinatorTest, ShutdownHandsBackRemovesTheTapAndClosesPanels) {
  onPhone();
  rig.coordinator.shutdown();
  EXPECT_FALSE(rig.coordinator.activeDevice().has_value());
  EXPECT_FALSE(rig.coordinator.enabled());
  EXPECT_FALSE(rig.capture.isInstalled());
  EXPECT_EQ(rig.hintPanels.openCount(), 0U);
  EXPECT_FALSE(rig.platform.hidden);
}

}  // namespace
}  // namespace korvane

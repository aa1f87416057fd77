/*
 * Exercises the application model against a simulated desktop and a fake Bluetooth facade on a
 * simulated clock, from loading preferences to shutdown. A typical test writes preferences to an
 * in-memory store, starts the model, delivers Bluetooth snapshots or system events, and then
 * compares the model's state with what the fakes recorded and what was saved. Preferences have to
 * be stored before the model starts, because they are read at that point. Table-driven tests that
 * build a new model per case destroy the old one first, since it holds references to the fakes.
 * Time moves only through the timeline, so safety ticks and retry delays can be checked exactly.
 */
#include "app/app_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/display_list.h"
#include "core/layout_validation.h"
#include "tests/support/app_model_fixture.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace testing;  // NOLINT: the fixture's phones and screens
using AppModelTest = AppModelFixture;

// --- start-up, loading, saving

TEST_F(AppModelTest, FirstLaunchStartsFromTheDefaultsAndWritesNothing) {
  start();
  EXPECT_EQ(model->settings(), SharingPreferences{});
  // Loading must not save the defaults back: an empty store stays empty until the user changes
  // something.
  EXPECT_TRUE(defaults.values().empty());
  EXPECT_THAT(model->displays(), ElementsAre(DisplayGeometry{
                                     kPrimaryScreen.uuidString(), "Built-in", {0, 0, 1920, 1080}}));
  EXPECT_TRUE(model->permission());
  EXPECT_TRUE(model->inputReady());
  EXPECT_TRUE(tap.installed());
  EXPECT_TRUE(model->shortcutAvailable());
  EXPECT_EQ(hotKeys.registered.size(), 1u);
  EXPECT_EQ(capture.shortcut, SharingShortcut::defaultShortcut());
  // Bluetooth starts on the next turn, after routing.
  EXPECT_EQ(bluetooth->count("start"), 1);
  // Being the last recorded call is what proves the order: an allow issued after start would stand
  // here instead.
  EXPECT_EQ(bluetooth->calls.back(), "start");
  // Permission and readiness both begin as false and both turn true during start-up, yet a single
  // line reports them together. The exact list also rules out a repeated line.
  EXPECT_THAT(log.entries(), ElementsAre(RecordingSystemLog::Entry{
                                 "Input", LogLevel::defaultLevel,
                                 "Input availability permission=true ready=true"}));
}

TEST_F(AppModelTest, StoredOptionsReachTheRunningServices) {
  SharingPreferences preferences;
  // Both speeds lie inside the ranges the setters clamp to, 0.5 to 1.8 for the pointer and 0.25 to
  // 3.0 for scrolling, so they must arrive unchanged.
  preferences.pointerSpeed = 1.5;
  preferences.scrollSpeed = 0.5;
  preferences.reverseScroll = true;
  // An empty store yields the default shortcut, so a stored absence of one has to survive loading
  // as its own value and not fall back to that default.
  preferences.shortcut.reset();
  ASSERT_TRUE(saveSharingPreferences(defaults, preferences));
  start();
  EXPECT_EQ(capture.pointerSpeed, 1.5);
  EXPECT_EQ(capture.scrollSpeed, 0.5);
  EXPECT_TRUE(capture.reverseScroll);
  EXPECT_EQ(capture.shortcut, std::nullopt);
  EXPECT_TRUE(hotKeys.registered.empty());
}

TEST_F(AppModelTest, HeadlessModelTouchesNoSystemService) {
  SharingPreferences preferences;
  preferences.shortcut.reset();
  ASSERT_TRUE(saveSharingPreferences(defaults, preferences));
  // With no screens to report, the display seen below can only have come from the list passed to
  // start.
  screens.changeScreens({});
  start(false, std::vector<DisplayGeometry>{{"D", "Given", {0, 0, 800, 600}}});
  EXPECT_EQ(model->displays().front().id, "D");
  EXPECT_TRUE(hotKeys.registered.empty());
  EXPECT_EQ(capture.shortcut, std::nullopt) << "the capture follows the stored shortcut";
  EXPECT_EQ(session.observerCount(), 0u);
  EXPECT_EQ(screens.observerCount(), 0u);
  EXPECT_EQ(timeline.pendingCount(), 0u) << "no safety timer";
  // Five seconds is ten safety intervals, long enough for a stray timer or a delayed Bluetooth
  // start to show itself.
  timeline.advance(5);
  EXPECT_EQ(bluetooth->count("start"), 0);
  // The logic still runs: the tap is installed and routing computed.
  EXPECT_TRUE(model->inputReady());
  // The allowed phones are handed over although the transport was never started, so routing does
  // not depend on a running transport.
  EXPECT_GT(bluetooth->count("allow"), 0);
}

TEST_F(AppModelTest, CorruptRecordFallsBackToTheLegacyKeys) {
  // The record exists but cannot be parsed. The older single-value keys set below are then used as
  // if there were no record.
  ASSERT_TRUE(defaults.set(defaults_key::kSharingPreferences, Bytes{'{', 'x'}));
  ASSERT_TRUE(defaults.set(defaults_key::kPreferredHostID, kPhoneA.uuidString()));
  ASSERT_TRUE(defaults.set(defaults_key::kPointerSpeed, 1.2));
  start();
  ASSERT_EQ(model->settings().devices.size(), 1u);
  // The legacy key names only a phone and has no position, so loading has to pick one, here on the
  // primary display.
  EXPECT_EQ(model->settings().devices[0].layout.displayID, kPrimaryScreen.uuidString());
  EXPECT_EQ(model->settings().pointerSpeed, 1.2);
  // Not written back until something changes.
  EXPECT_EQ(defaults.data(defaults_key::kSharingPreferences), (Bytes{'{', 'x'}));
  // Changing one option saves the whole set of preferences, so the unreadable record is replaced
  // and the phone taken from the legacy key is kept with it.
  model->setReverseScroll(true);
  EXPECT_EQ(stored().devices, model->settings().devices);
}

// --- routing

TEST_F(AppModelTest, RoutingFollowsSharingEnabledDevicesAndReadiness) {
  // The crossing at 900 is about 0.47 of the 1920 wide primary display, close to A's offset of 0.5
  // and far from B's 0.05.
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary(0.5)),
                RememberedDevice(kPhoneB, "B", false, underPrimary(0.05))});
  start();
  // A is allowed before it has connected: this set follows the switch and the enabled devices,
  // while entering a phone also needs it to be ready.
  EXPECT_EQ(bluetooth->allowed, (std::set<Uuid>{kPhoneA}));
  EXPECT_FALSE(crossBottomEdge(900)) << "not connected yet";

  // B is reported ready as well although it is disabled. Readiness alone must not make a phone
  // enterable.
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA), readyHost(kPhoneB)}));
  EXPECT_TRUE(crossBottomEdge(900));
  EXPECT_EQ(model->activeID(), kPhoneA);
  EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusControlling);

  model->setSharing(false);
  EXPECT_EQ(model->activeID(), std::nullopt);
  // Switching off withdraws the allowed phones and does not merely stop forwarding, so the facade
  // learns of it too.
  EXPECT_THAT(bluetooth->allowed, IsEmpty());
  EXPECT_FALSE(stored().sharingEnabled);
  EXPECT_FALSE(crossBottomEdge(900));
}

TEST_F(AppModelTest, SnapshotThatKeepsTheReadySetDoesNotRecomputeRouting) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  // Counted after the first delivery, which did change the ready set and was entitled to recompute
  // routing.
  const int allows = bluetooth->count("allow");
  changes.clear();
  // Only the status text differs from the snapshot before. Observers still hear of the new
  // connection value, but the ready phones are the same, so no further allow may be sent.
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}, "advertising stopped"));
  EXPECT_EQ(model->connection().status, "advertising stopped");
  EXPECT_THAT(changes, ElementsAre(AppProperty::connection));
  EXPECT_EQ(bluetooth->count("allow"), allows);
}

// A phone that drops while automatic reconnection is off waits for the user; each of the user's
// actions lets it in again.
TEST_F(AppModelTest, DroppedPhoneWaitsForTheUserWhileAutoReconnectIsOff) {
  struct Case {
    const char* name;
    std::function<void(AppModel&, FakeBluetoothControl&)> act;
  };
  // Each row is one action that lifts the wait. The first three find the phone still ready in the
  // last snapshot, while a restart needs fresh snapshots, because it begins a new connection
  // history.
  const Case cases[] = {
      {"sharing switched on", [](AppModel& m, FakeBluetoothControl&) { m.setSharing(true); }},
      {"device enabled", [](AppModel& m, FakeBluetoothControl&) { m.setDevice(kPhoneA, true); }},
      {"auto-reconnect on", [](AppModel& m, FakeBluetoothControl&) { m.setAutoReconnect(true); }},
      // The stopped transport's snapshot arrives after the restart has returned.
      {"Bluetooth restarted",
       [](AppModel& m, FakeBluetoothControl& b) {
         // The restart must also forget which phones were ready before it. Otherwise the empty
         // snapshot that follows would count as a drop of A and make it wait again.
         m.restartBluetooth();
         b.deliver(BluetoothSnapshot{});
         b.deliver(snapshotOf({readyHost(kPhoneA)}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The model goes first because it refers to the store being replaced. The new store drops what
    // the previous case saved, such as automatic reconnection switched on.
    model.reset();
    defaults = MemoryDefaultsStore{};
    // The last argument turns automatic reconnection off, the condition under which a dropped
    // phone has to wait.
    storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())}, true, false);
    start();
    const RememberedDevice device = model->settings().devices[0];
    bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
    EXPECT_EQ(model->status(device), app_text::kStatusReady);

    // The empty snapshot is the drop and the next one the return. The phone is ready again as far
    // as Bluetooth is concerned, and it is the model that holds it back.
    bluetooth->deliver(snapshotOf({}));
    bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
    EXPECT_EQ(model->status(device), app_text::kStatusAwaitingReenable);
    EXPECT_FALSE(crossBottomEdge(900));

    // A view redraws on each notification: the last one must already show the device ready.
    std::string_view shown;
    // Observers are called synchronously in the middle of a change. If the model announced the new
    // setting before clearing the phone's wait and announced nothing afterwards, the view would be
    // left with the outdated status.
    const auto view =
        model->observe([&](AppProperty) { shown = model->status(model->settings().devices[0]); });
    c.act(*model, *bluetooth);
    // The observer writes to a local variable of this iteration, so it has to be removed before
    // that variable goes out of scope.
    model->removeObserver(view);
    EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusReady);
    EXPECT_EQ(shown, app_text::kStatusReady);
    EXPECT_TRUE(crossBottomEdge(900));
  }
}

TEST_F(AppModelTest, WithAutoReconnectAReturningPhoneIsRoutedAgain) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  bluetooth->deliver(snapshotOf({}));
  EXPECT_FALSE(crossBottomEdge(900));
  // The drop and return are the same as in the test before, but automatic reconnection is on here,
  // so the phone is enterable with no user action in between.
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  EXPECT_TRUE(crossBottomEdge(900));
}

TEST_F(AppModelTest, InterruptionShowsItsTextOnlyWhileADeviceIsActive) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  // The phone is ready but has not been entered, so no forwarding is cut short and no notice is
  // due.
  bluetooth->interrupt("stalled");
  EXPECT_EQ(model->message(), std::nullopt);

  ASSERT_TRUE(crossBottomEdge(900));
  bluetooth->interrupt("stalled");
  EXPECT_EQ(model->message(), "stalled");
  EXPECT_EQ(model->activeID(), std::nullopt);
  EXPECT_TRUE(model->settings().sharingEnabled) << "an interruption does not switch sharing off";

  changes.clear();
  model->setMessage(std::nullopt);  // the notice's close button
  EXPECT_EQ(model->message(), std::nullopt);
  EXPECT_THAT(changes, ElementsAre(AppProperty::message));
}

// Every involuntary stop and every session event switches sharing off for good (stored), ends
// forwarding and shows why.
TEST_F(AppModelTest, StopsSwitchSharingOffAndSayWhy) {
  // Control, Option and Escape arrive through the event tap as ordinary key events, not through
  // the hot key service.
  constexpr uint64_t kControlOption = event_flags::kControl | event_flags::kOption;
  struct Case {
    const char* name;
    std::function<void(AppModelTest&)> act;
    std::string_view message;
  };
  const Case cases[] = {
      {"sleep", [](AppModelTest& t) { t.session.send(SessionEvent::willSleep); },
       app_text::kSessionPaused},
      {"lock", [](AppModelTest& t) { t.session.send(SessionEvent::sessionDidResignActive); },
       app_text::kSessionPaused},
      {"displays sleep", [](AppModelTest& t) { t.session.send(SessionEvent::screensDidSleep); },
       app_text::kSessionPaused},
      {"emergency shortcut",
       [](AppModelTest& t) {
         (void)t.tap.deliver(sim_events::keyDown(SharingShortcut::kEscapeKeyCode, kControlOption));
       },
       KeyboardCapture::kShortcutStopMessage},
      {"secure input",
       [](AppModelTest& t) {
         // No event announces secure input here. The safety tick finds it, so one interval of 0.5
         // s has to pass before sharing stops.
         t.inputPlatform.secureInput = true;
         t.timeline.advance(AppModel::kSafetyInterval);
       },
       InputCoordinator::kSecureInputMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.reset();
    // The last case leaves secure input on. Were the table extended or reordered, the next model
    // would start in that state without this line.
    inputPlatform.secureInput = false;
    // The previous case saved sharing as off, so the record must be rewritten or the next model
    // would start paused and the crossing below would fail.
    storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
    start();
    bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
    ASSERT_TRUE(crossBottomEdge(900));

    c.act(*this);
    EXPECT_EQ(model->activeID(), std::nullopt);
    EXPECT_FALSE(model->settings().sharingEnabled);
    EXPECT_FALSE(stored().sharingEnabled);
    EXPECT_THAT(bluetooth->allowed, IsEmpty());
    EXPECT_EQ(model->message(), c.message);
  }
}

TEST_F(AppModelTest, AKeyboardGrabElsewhereNeverSwitchesSharingOff) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  inputPlatform.keyboardGrabbed = true;  // a menu is open
  // Four ticks see the grab. Secure input would have switched sharing off at the first of them,
  // but a grab may only hold back the crossing while it lasts.
  timeline.advance(AppModel::kSafetyInterval * 4);
  EXPECT_FALSE(crossBottomEdge(900));
  EXPECT_TRUE(model->settings().sharingEnabled);
  EXPECT_TRUE(stored().sharingEnabled);
  EXPECT_FALSE(model->message().has_value());

  inputPlatform.keyboardGrabbed = false;  // and closed
  // Nothing was switched on again in between: the grab leaves no lasting state, so the crossing
  // works once it has ended.
  EXPECT_TRUE(crossBottomEdge(900));
}

TEST_F(AppModelTest, SharingShortcutAndCoordinatorToggleFlipTheSwitch) {
  start();
  // Drops the start-up line so that the exact comparison below sees only the two toggles.
  log.clear();
  // Key code 2 with these modifiers is the default shortcut. Sharing is on in the default
  // preferences, so the first press turns it off.
  hotKeys.press(2, ShortcutRegistration::modifiers(SharingShortcut::defaultShortcut()));
  EXPECT_FALSE(model->settings().sharingEnabled);
  EXPECT_FALSE(stored().sharingEnabled);
  hotKeys.press(2, ShortcutRegistration::modifiers(SharingShortcut::defaultShortcut()));
  EXPECT_TRUE(model->settings().sharingEnabled);
  // The stored off state outlives the launch: each switch is in the log.
  const auto toggled = std::string(AppModel::kSharingToggledLog);
  EXPECT_EQ(log.entries(),
            (std::vector<RecordingSystemLog::Entry>{
                {std::string(AppModel::kLogCategory), LogLevel::defaultLevel, toggled + "off"},
                {std::string(AppModel::kLogCategory), LogLevel::defaultLevel, toggled + "on"}}));

  // While recording, the hot key is not registered and the capture ignores the shortcut.
  model->setRecordingShortcut(true);
  EXPECT_TRUE(hotKeys.registered.empty());
  EXPECT_TRUE(capture.recordingShortcut);
  // The user may press the current shortcut in order to record it again, and that press must not
  // act on sharing.
  hotKeys.press(2, ShortcutRegistration::modifiers(SharingShortcut::defaultShortcut()));
  EXPECT_TRUE(model->settings().sharingEnabled);
  model->setRecordingShortcut(false);
  EXPECT_EQ(hotKeys.registered.size(), 1u);
  EXPECT_FALSE(capture.recordingShortcut);
}

TEST_F(AppModelTest, DisplayChangesEndForwardingAndRecomputeRouting) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  ASSERT_TRUE(crossBottomEdge(900));

  changes.clear();
  // The service announces a change, but the list equals the one the model holds. Forwarding must
  // survive such announcements.
  screens.changeScreens({kPrimary});
  EXPECT_THAT(changes, IsEmpty()) << "an equal list changes nothing";
  EXPECT_EQ(model->activeID(), kPhoneA);

  screens.changeScreens({kPrimary, kSide});
  // Forwarding ends although A's own display is still there and has not moved: a difference in the
  // list is enough.
  EXPECT_EQ(model->activeID(), std::nullopt);
  EXPECT_EQ(model->displays().size(), 2u);
  // The number shown to the user counts from one, so the display at index 1 is labelled 2.
  EXPECT_EQ(model->displayLabel(model->displays()[1]), "2 · DELL");
  EXPECT_TRUE(crossBottomEdge(900)) << "routing was rebuilt for the new displays";

  // A reordered list is a change too.
  screens.changeScreens({kSide, kPrimary});
  EXPECT_EQ(model->displays().front().name, "DELL");
}

// The device's one-line state from what the model knows: the switch, the tap, the phone's
// subscriptions (the order of the tests is walked in device_status_test.cpp).
TEST_F(AppModelTest, DeviceStatusReadsTheModelsState) {
  struct Case {
    const char* name;
    std::function<void(AppModelTest&)> act;
    std::string_view expected;
  };
  // Nothing has connected when an action runs, so the first two rows also show precedence: sharing
  // off and a stopped tap are reported ahead of the missing phone.
  const Case cases[] = {
      {"sharing off", [](AppModelTest& t) { t.model->setSharing(false); }, app_text::kStatusPaused},
      {"tap not running",
       [](AppModelTest& t) {
         // Starts must fail before the tap is stopped, or the next safety tick would simply bring
         // it back and the status would not change.
         t.tap.startSucceeds = false;
         t.tap.stop();
         t.timeline.advance(AppModel::kSafetyInterval);
       },
       app_text::kStatusInputNotReady},
      {"pointer not subscribed",
       [](AppModelTest& t) {
         // Only the last flag is off. The keyboard is subscribed, so the phone is not shown as
         // connecting but gets the hint about AssistiveTouch.
         t.bluetooth->deliver(snapshotOf({BluetoothHost{kPhoneA, true, true, false}}));
       },
       app_text::kStatusNeedsAssistiveTouch},
      {"keyboard not subscribed",
       [](AppModelTest& t) {
         // The first flag is the keyboard subscription. Without it the phone reads as connecting
         // even though the other two are present.
         t.bluetooth->deliver(snapshotOf({BluetoothHost{kPhoneA, false, true, true}}));
       },
       app_text::kStatusConnecting},
      {"another phone connected",
       [](AppModelTest& t) { t.bluetooth->deliver(snapshotOf({readyHost(kPhoneB)})); },
       app_text::kStatusNotConnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.reset();
    // The case with the stopped tap leaves starts failing, which would make the later cases report
    // the input as not ready.
    tap.startSucceeds = true;
    storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
    start();
    c.act(*this);
    EXPECT_EQ(model->status(model->settings().devices[0]), c.expected);
  }
}

// --- input monitoring

TEST_F(AppModelTest, FailingTapIsRetriedWithBackOff) {
  tap.startSucceeds = false;
  start();
  EXPECT_EQ(tap.startCount, 1);
  const double t0 = timeline.uptime();
  std::vector<double> attempts;
  // Sixty ticks of 0.5 s cover 30 s, enough to see the delay grow to its limit and then repeat at
  // it.
  for (int tick = 0; tick < 60; ++tick) {
    const int before = tap.startCount;
    timeline.advance(AppModel::kSafetyInterval);
    if (tap.startCount != before)
      attempts.push_back(timeline.uptime() - t0);
  }
  // The delay doubles after each failure from 0.5 s to the limit of 8 s, giving gaps of 0.5, 1, 2,
  // 4, 8 and 8 s. The next attempt would be due at 31.5 s, after the loop has ended.
  EXPECT_THAT(attempts, ElementsAre(0.5, 1.5, 3.5, 7.5, 15.5, 23.5));
  EXPECT_FALSE(model->inputReady());

  // A forced refresh tries at once, whatever the schedule says.
  model->refreshInputMonitoring(timeline.uptime(), true);
  // One start at launch, six scheduled retries and this forced one make eight.
  EXPECT_EQ(tap.startCount, 8);

  tap.startSucceeds = true;
  log.clear();
  changes.clear();
  model->refreshInputMonitoring(timeline.uptime(), true);
  EXPECT_TRUE(model->inputReady());
  EXPECT_THAT(changes, ::testing::Contains(AppProperty::inputReady));
  EXPECT_EQ(log.entries().size(), 1u);

  // The schedule starts over after a success.
  tap.startSucceeds = false;
  tap.stop();
  const int before = tap.startCount;
  timeline.advance(AppModel::kSafetyInterval);
  EXPECT_EQ(tap.startCount, before + 1);
  // A delay still standing at 8 s would show here: the second attempt has to follow one tick after
  // the first.
  timeline.advance(AppModel::kSafetyInterval);
  EXPECT_EQ(tap.startCount, before + 2) << "0.5 s after the first failure";
}

TEST_F(AppModelTest, QuietSafetyTickNotifiesNobodyAndLeavesRoutingAlone) {
  start();
  changes.clear();
  bluetooth->calls.clear();
  timeline.advance(10 * AppModel::kSafetyInterval);
  // Assigning a property notifies observers even when the value is equal, so a tick that assigned
  // without comparing would make the views redraw twice a second.
  EXPECT_THAT(changes, IsEmpty());
  EXPECT_THAT(bluetooth->calls, IsEmpty());
  EXPECT_EQ(log.entries().size(), 1u) << "only the start-up line";
}

TEST_F(AppModelTest, RevokedPermissionEndsForwardingAndUninstallsTheTap) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  ASSERT_TRUE(crossBottomEdge(900));
  log.clear();

  inputPlatform.trusted = false;
  // Not forced, as on a safety tick: losing the permission must take effect whatever the retry
  // schedule says.
  model->refreshInputMonitoring(timeline.uptime(), false);
  EXPECT_EQ(model->activeID(), std::nullopt);
  EXPECT_FALSE(tap.installed());
  EXPECT_FALSE(model->permission());
  EXPECT_FALSE(model->inputReady());
  EXPECT_THAT(log.entries(), ElementsAre(RecordingSystemLog::Entry{
                                 "Input", LogLevel::defaultLevel,
                                 "Input availability permission=false ready=false"}));
  // Permission and readiness are both false now. The status names the missing permission, since
  // the user can act on that, and not the stopped tap that results from it.
  EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusNeedsAccessibility);

  // Given back: the tap starts at once, not at the next back-off step.
  inputPlatform.trusted = true;
  timeline.advance(AppModel::kSafetyInterval);
  EXPECT_TRUE(model->inputReady());
}

TEST_F(AppModelTest, SwitchingSharingOnWithoutPermissionAsksForIt) {
  inputPlatform.trusted = false;
  start();
  // Sharing is already on in the default preferences, so the request does not depend on the switch
  // changing. The single prompt counted below also shows that starting without permission did not
  // ask by itself.
  model->setSharing(true);
  EXPECT_EQ(inputPlatform.promptCount, 1);
  EXPECT_THAT(urls.opened(), ElementsAre(settings_url::kAccessibility));
  model->setSharing(false);
  EXPECT_EQ(inputPlatform.promptCount, 1);
}

// --- devices

TEST_F(AppModelTest, AddingDevices) {
  start();
  bluetooth->deliver(snapshotOf(
      {readyHost(kPhoneA), BluetoothHost{kPhoneB, false, true, true}, readyHost(kPhoneC)}));
  // Only hosts with the keyboard subscription are offered.
  ASSERT_EQ(model->candidates().size(), 2u);
  // B is connected but lacks the keyboard subscription. Adding applies the same condition as the
  // list of candidates, so a stale choice in the view cannot get past it.
  EXPECT_FALSE(model->addDevice(kPhoneB, "B"));
  EXPECT_FALSE(model->addDevice(Uuid::random(), "unknown"));

  EXPECT_TRUE(model->addDevice(kPhoneA, "  Anna  "));
  // A is still connected and ready, but it is already remembered. A second entry with the same id
  // is refused and the first keeps its name.
  EXPECT_FALSE(model->addDevice(kPhoneA, "again"));
  ASSERT_EQ(model->settings().devices.size(), 1u);
  EXPECT_EQ(model->settings().devices[0].name, "Anna");
  // With no other phone placed, the new one gets the default position under the primary display.
  EXPECT_EQ(model->settings().devices[0].layout, underPrimary());
  EXPECT_EQ(stored().devices, model->settings().devices);
  // Of the two candidates A is now remembered, which leaves C. B still does not qualify.
  EXPECT_EQ(model->candidates().size(), 1u);
  EXPECT_TRUE(crossBottomEdge(900)) << "routed at once";
  EXPECT_EQ(model->message(), std::nullopt);
}

TEST_F(AppModelTest, AddingWithoutRoomSaysSo) {
  std::vector<RememberedDevice> devices;
  // Each position is computed against the phones placed so far, so none overlap. Eight of them use
  // up the places on the single display, and the ninth phone finds none.
  for (int i = 0; i < 8; ++i) {
    auto layout = LayoutValidation::availableLayout(currentDisplays(screens), devices);
    ASSERT_TRUE(layout);
    devices.emplace_back(Uuid::random(), "p", true, *layout);
  }
  storeDevices(devices);
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  EXPECT_FALSE(model->addDevice(kPhoneA, "A"));
  EXPECT_EQ(model->message(), app_text::kNoRoomForNewDevice);
}

TEST_F(AppModelTest, Renaming) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  struct Case {
    std::string name;
    std::string expected;
  };
  // The rows run in order on one phone. The blank names have to come first, as they expect the
  // name A that was stored at the start; a blank name leaves the current one in place.
  const Case cases[] = {
      {"   ", "A"},
      {"\n\n", "A"},
      {" Work phone\n", "Work phone"},
      {std::string(40, 'x'), std::string(32, 'x')},
      {"👨‍👩‍👧 family", "👨‍👩‍👧 family"},
  };
  for (const auto& c : cases) {
    model->renameDevice(kPhoneA, c.name);
    EXPECT_EQ(model->settings().devices[0].name, c.expected) << c.name;
    EXPECT_EQ(stored().devices[0].name, c.expected);
  }
  model->renameDevice(kPhoneB, "nobody");
  EXPECT_EQ(model->settings().devices.size(), 1u);
}

TEST_F(AppModelTest, DisablingTheActiveDeviceEndsForwardingFirst) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  ASSERT_TRUE(crossBottomEdge(900));
  bluetooth->calls.clear();

  model->setDevice(kPhoneA, false);
  EXPECT_EQ(model->activeID(), std::nullopt);
  const auto& calls = bluetooth->calls;
  // The calls were cleared just before, so these positions belong to the disabling. If release
  // were missing, its search would stop at the end of the list and the comparison would fail.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "release") - calls.begin(),
            std::find(calls.begin(), calls.end(), "allow") - calls.begin())
      << "released before the phone is disallowed";
  EXPECT_THAT(bluetooth->allowed, IsEmpty());
  EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusDisabled);
  EXPECT_FALSE(stored().devices[0].enabled);

  bluetooth->calls.clear();
  model->setDevice(kPhoneA, true);
  // Enabling a phone asks for a start again although Bluetooth was started at launch, so the
  // facade must accept repeated starts.
  EXPECT_EQ(bluetooth->count("start"), 1);
  // No new snapshot was delivered: the phone is still ready in the last one, and recomputing the
  // routing is enough to make it enterable.
  EXPECT_TRUE(crossBottomEdge(900));
}

TEST_F(AppModelTest, RemovingKeepsTheOrderOfTheOthers) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary(0.5)),
                RememberedDevice(kPhoneB, "B", true, underPrimary(0.05)),
                RememberedDevice(kPhoneC, "C", true, underPrimary(0.95))});
  start();
  model->removeDevice(kPhoneB);
  ASSERT_EQ(model->settings().devices.size(), 2u);
  EXPECT_EQ(model->settings().devices[0].id, kPhoneA);
  EXPECT_EQ(model->settings().devices[1].id, kPhoneC);
  // The allowed set shrinks along with the list, so a removed phone is no longer let in.
  EXPECT_EQ(bluetooth->allowed, (std::set<Uuid>{kPhoneA, kPhoneC}));
  EXPECT_EQ(stored().devices, model->settings().devices);
}

TEST_F(AppModelTest, MovingAndRepairing) {
  // B's layout names a display that is not in the list, as after a monitor was unplugged. It is
  // loaded as it stands and reported as invalid, not dropped.
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary(0.5)),
                RememberedDevice(kPhoneB, "B", true,
                                 DeviceLayout("gone", DeviceSide::bottom, 0.5, 0.5, 0.5))});
  start();
  EXPECT_FALSE(model->layoutIsValid(model->settings().devices[1]));
  EXPECT_EQ(model->status(model->settings().devices[1]), app_text::kStatusRearrange);

  model->repairLayout(kPhoneB);
  EXPECT_EQ(model->message(), std::nullopt);
  // A keeps the middle at 0.5, so the free place found for B is the one at 0.05.
  EXPECT_EQ(model->settings().devices[1].layout, underPrimary(0.05));
  EXPECT_EQ(stored().devices[1].layout, underPrimary(0.05));

  const auto before = stored();
  // Overlapping A: refused, nothing saved.
  EXPECT_FALSE(model->updateLayout(kPhoneB, underPrimary(0.55)));
  EXPECT_EQ(stored(), before);
  // The phone is not remembered, so the update is refused whatever the position, and no entry is
  // created for it.
  EXPECT_FALSE(model->updateLayout(kPhoneC, underPrimary(0.95)));

  // Needs only sanitizing: stored sanitized.
  DeviceLayout right(kPrimaryScreen.uuidString(), DeviceSide::right, 0.5, 0.5, 0.5);
  right.offset = 3;
  // An offset of 3 is brought down to the largest allowed value and accepted. An overlap, by
  // contrast, is refused, because it has no such obvious correction.
  EXPECT_TRUE(model->updateLayout(kPhoneB, right));
  EXPECT_EQ(stored().devices[1].layout.offset, DeviceLayout::kMaxOffset);

  // An id that is not remembered ends in the same notice as a lack of room.
  model->repairLayout(kPhoneC);
  EXPECT_EQ(model->message(), app_text::kNoRoomForDevice);
}

// --- shortcut

TEST_F(AppModelTest, ChangingTheShortcut) {
  start();
  // A function key is accepted without modifiers, while the bare letter below is not.
  const SharingShortcut f5{96, false, false, false, false, "F5"};
  const SharingShortcut ctrlK{40, true, false, false, false, "K"};
  const SharingShortcut bareD{2, false, false, false, false, "D"};

  EXPECT_FALSE(model->setShortcut(bareD));
  EXPECT_EQ(model->message(), app_text::kShortcutInvalid);

  // Marks the combination as held by another program, so that registering it fails.
  hotKeys.taken.insert({ctrlK.keyCode, ShortcutRegistration::modifiers(ctrlK)});
  EXPECT_FALSE(model->setShortcut(ctrlK));
  EXPECT_EQ(model->message(), app_text::kShortcutRefused);
  // The refused key must not reach the preferences, or the next launch would try to register it.
  EXPECT_EQ(model->settings().shortcut, SharingShortcut::defaultShortcut());
  // The previous one keeps working.
  hotKeys.press(2, ShortcutRegistration::modifiers(SharingShortcut::defaultShortcut()));
  EXPECT_FALSE(model->settings().sharingEnabled);

  EXPECT_TRUE(model->setShortcut(f5));
  // Success also removes the notice left by the refusal before.
  EXPECT_EQ(model->message(), std::nullopt);
  EXPECT_EQ(capture.shortcut, f5);
  EXPECT_EQ(stored().shortcut, f5);

  EXPECT_TRUE(model->setShortcut(std::nullopt));
  EXPECT_TRUE(hotKeys.registered.empty());
  EXPECT_EQ(capture.shortcut, std::nullopt);
  EXPECT_EQ(stored().shortcut, std::nullopt);
}

// The recorder stays in recording after a refused key; the old hot key must not come back before
// recording ends, or pressing it (to record it again) would switch sharing off.
TEST_F(AppModelTest, RefusedShortcutWhileRecordingKeepsTheHotKeyOffUntilRecordingEnds) {
  start();
  const SharingShortcut ctrlK{40, true, false, false, false, "K"};
  const auto pressDefault = [this] {
    hotKeys.press(2, ShortcutRegistration::modifiers(SharingShortcut::defaultShortcut()));
  };
  hotKeys.taken.insert({ctrlK.keyCode, ShortcutRegistration::modifiers(ctrlK)});
  model->setRecordingShortcut(true);
  EXPECT_FALSE(model->setShortcut(ctrlK));
  // Outside recording a refusal leaves the previous hot key registered. Here that has to wait
  // until recording ends.
  EXPECT_TRUE(hotKeys.registered.empty());
  pressDefault();
  EXPECT_TRUE(model->settings().sharingEnabled);

  model->setRecordingShortcut(false);
  pressDefault();
  EXPECT_FALSE(model->settings().sharingEnabled);
}

TEST_F(AppModelTest, OccupiedShortcutAtStartUpIsReported) {
  const auto& d = SharingShortcut::defaultShortcut();
  hotKeys.taken.insert({d.keyCode, ShortcutRegistration::modifiers(d)});
  start();
  EXPECT_FALSE(model->shortcutAvailable());
  // The capture gets no shortcut either, so the occupied combination is not acted on while a phone
  // is being controlled.
  EXPECT_EQ(capture.shortcut, std::nullopt);
  EXPECT_EQ(model->message(), app_text::kShortcutOccupied);
}

// Where the desktop does not hear the key while idle (Wayland without a shortcut portal, or one
// that declined it), the capture still recognises it on a phone, and the notice says so.
TEST_F(AppModelTest, AShortcutHeardOnlyOnThePhoneIsSaidAndStillRecognised) {
  const struct {
    HotKeyReach reach;
    std::string_view text;
  } cases[] = {
      {HotKeyReach::noSystemSupport, app_text::kShortcutPhoneOnlyNoSupport},
      {HotKeyReach::notAllowed, app_text::kShortcutPhoneOnlyNotAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    model.reset();
    // Set before the start, because the model reads the reach when it registers the shortcut.
    hotKeys.reachValue = c.reach;
    start();
    EXPECT_EQ(model->message(), c.text);
    // A limited reach is not a failed registration: the shortcut counts as available and stays
    // with the capture, unlike an occupied one.
    EXPECT_TRUE(model->shortcutAvailable());
    EXPECT_EQ(capture.shortcut, SharingShortcut::defaultShortcut());

    hotKeys.answer(HotKeyReach::everywhere);  // the user allowed it after all
    EXPECT_EQ(model->message(), std::nullopt);
    hotKeys.answer(c.reach);  // asked again, same answer: said again
    EXPECT_EQ(model->message(), c.text);

    // While recording nothing is said of the key being replaced.
    model->setMessage(std::nullopt);
    model->setRecordingShortcut(true);
    hotKeys.answer(c.reach);
    EXPECT_EQ(model->message(), std::nullopt);
    model->setRecordingShortcut(false);
    // Ending the recording registers the shortcut anew, and the notice held back meanwhile
    // appears.
    EXPECT_EQ(model->message(), c.text);
  }
  // A notice about something else stays when the key is heard again.
  model->setMessage(std::string(app_text::kNoRoomForDevice));
  // Good news about the key may remove only the notices about its reach, so the text shown has to
  // be checked before it is cleared.
  hotKeys.answer(HotKeyReach::everywhere);
  EXPECT_EQ(model->message(), app_text::kNoRoomForDevice);
}

TEST_F(AppModelTest, TheDesktopsPermissionDialogAnswerIsANotice) {
  const struct {
    PermissionOutcome outcome;
    std::string_view text;
    std::string_view log;
  } cases[] = {
      {PermissionOutcome::refused, app_text::kInputCaptureRefused, AppModel::kPermissionRefusedLog},
      {PermissionOutcome::unavailable, app_text::kInputCaptureUnavailable,
       AppModel::kPermissionUnavailableLog},
  };
  inputPlatform.trusted = false;
  start();
  ASSERT_TRUE(inputPlatform.onPermissionOutcome);
  // Both answers reach the same model, so the second notice also has to replace the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    inputPlatform.onPermissionOutcome(c.outcome);
    EXPECT_EQ(model->message(), c.text);
    EXPECT_THAT(log.entries(), ElementsAre(RecordingSystemLog::Entry{
                                   "Input", LogLevel::defaultLevel, std::string(c.log)}));
  }
  // Allowed on a later try: the notice goes and input is taken at once, not at the next tick.
  inputPlatform.trusted = true;
  // The answer makes the model read the permission again, so the platform has to report it as
  // given before the callback runs.
  inputPlatform.onPermissionOutcome(PermissionOutcome::granted);
  EXPECT_EQ(model->message(), std::nullopt);
  EXPECT_TRUE(model->permission());
  EXPECT_TRUE(model->inputReady());

  model->shutdown();
  // The input platform and the hot key service outlive the model, so a callback left behind could
  // call into a destroyed object.
  EXPECT_FALSE(inputPlatform.onPermissionOutcome);
  EXPECT_FALSE(hotKeys.onReachChanged);
}

// --- options, login item, settings panes, shutdown

TEST_F(AppModelTest, OptionSettersClampMirrorAndSave) {
  start();
  struct Case {
    std::function<void(AppModel&)> set;
    double pointer;
    double scroll;
  };
  // The rows run in order on one model, so each also expects what earlier ones left: after the
  // third row the pointer speed stays at 1.0. A value that is not a number fails every ordered
  // comparison, so it needs its own way back to 1.0.
  const Case cases[] = {
      {[](AppModel& m) { m.setPointerSpeed(5); }, 1.8, 1.0},
      {[](AppModel& m) { m.setPointerSpeed(0.1); }, 0.5, 1.0},
      {[](AppModel& m) { m.setPointerSpeed(std::nan("")); }, 1.0, 1.0},
      {[](AppModel& m) { m.setScrollSpeed(0.1); }, 1.0, 0.25},
      {[](AppModel& m) { m.setScrollSpeed(10); }, 1.0, 3.0},
      {[](AppModel& m) { m.setScrollSpeed(1.5); }, 1.0, 1.5},
  };
  for (const auto& c : cases) {
    c.set(*model);
    EXPECT_EQ(model->settings().pointerSpeed, c.pointer);
    EXPECT_EQ(capture.pointerSpeed, c.pointer);
    EXPECT_EQ(stored().pointerSpeed, c.pointer);
    EXPECT_EQ(model->settings().scrollSpeed, c.scroll);
    EXPECT_EQ(capture.scrollSpeed, c.scroll);
  }
  model->setThreeFingerAppSwitcher(false);
  // Compared with false and not merely tested for being falsy, so that a value missing from the
  // record does not pass.
  EXPECT_EQ(stored().threeFingerAppSwitcher, false) << "stored as present";
  model->setEdgeHints(false);
  // The coordinator must pick up the option while running, not only at the next start.
  EXPECT_FALSE(model->input().showHints());
  EXPECT_FALSE(stored().edgeHints);
}

TEST_F(AppModelTest, LoginItem) {
  struct Case {
    const char* name;
    LoginItemStatus registeredStatus;
    std::string failure;
    bool enabled;
    bool needsApproval;
    int settingsOpened;
    std::optional<std::string> message;
  };
  // The status in a row is what the system reports once registration succeeds. In the last row
  // registration fails, so the login item stays off despite the enabled status, and the system's
  // reason is appended to the notice.
  const Case cases[] = {
      {"registered", LoginItemStatus::enabled, "", true, false, 0, std::nullopt},
      {"waiting for approval", LoginItemStatus::requiresApproval, "", false, true, 1, std::nullopt},
      {"refused", LoginItemStatus::enabled, "Operation not permitted", false, false, 0,
       "登录启动设置未完成：Operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.reset();
    loginItem = SimLoginItem{};
    loginItem.registeredStatus = c.registeredStatus;
    loginItem.failure = c.failure;
    start();
    model->setLogin(true);
    EXPECT_EQ(model->loginEnabled(), c.enabled);
    EXPECT_EQ(model->loginNeedsApproval(), c.needsApproval);
    // The system settings open only when the user still has to approve the item there.
    EXPECT_EQ(loginItem.settingsOpened, c.settingsOpened);
    EXPECT_EQ(model->message(), c.message);
  }
}

TEST_F(AppModelTest, BluetoothSettingsPaneDependsOnTheAuthorization) {
  start();
  model->openBluetoothSettings();
  BluetoothSnapshot denied = snapshotOf({});
  // The value of AppModel::kBluetoothDenied. With it the privacy pane opens, where access can be
  // granted, and not the general Bluetooth pane.
  denied.authorization = 2;
  bluetooth->deliver(denied);
  model->openBluetoothSettings();
  EXPECT_THAT(urls.opened(),
              ElementsAre(settings_url::kBluetoothSettings, settings_url::kBluetoothPrivacy));
}

TEST_F(AppModelTest, ShutdownStopsEverythingOnce) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  ASSERT_TRUE(crossBottomEdge(900));
  bluetooth->calls.clear();

  model->shutdown();
  EXPECT_EQ(model->activeID(), std::nullopt);
  EXPECT_FALSE(tap.installed());
  EXPECT_TRUE(hotKeys.registered.empty());
  EXPECT_EQ(session.observerCount(), 0u);
  EXPECT_EQ(screens.observerCount(), 0u);
  EXPECT_EQ(bluetooth->count("stop"), 1);

  // A second call must do nothing, as both the application and the model's destruction may lead to
  // a shutdown.
  model->shutdown();
  EXPECT_EQ(bluetooth->count("stop"), 1);
  // Late updates are ignored.
  changes.clear();
  bluetooth->deliver(snapshotOf({}));
  // Even a forced refresh must not bring the tap back after shutdown, although the permission is
  // still there.
  model->refreshInputMonitoring(timeline.uptime(), true);
  // Ten safety intervals pass without a notification, so no timer is left running.
  timeline.advance(5);
  EXPECT_THAT(changes, IsEmpty());
}

}  // namespace
}  // namespace korvane

/*
 * Builds an AppModel over simulated services and a virtual timeline, so tests control time and
 * input and read the results from the fixture's members. A test may first store preferences or set
 * makeBluetooth, then calls start(), which creates the model and begins recording property
 * changes. After that it drives the model through the fakes and checks `changes`, `bluetooth` or
 * stored().
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/preferences_storage.h"
#include "capture/keyboard_capture.h"
#include "platform/sim/fake_bluetooth_control.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_hot_key_service.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/recording_url_opener.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_capture_stack.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/sim_login_item.h"
#include "platform/sim/sim_screen_service.h"
#include "platform/sim/sim_session_events.h"
#include "runtime/system_log.h"
#include "runtime/virtual_executor.h"

// The application model on virtual time over simulated platform services, for tests.
namespace korvane::testing {

// Dereferenced without a check, so each literal here must be a valid UUID.
inline const Uuid kPrimaryScreen = *Uuid::parse("11111111-2222-3333-4444-555555555555");
inline const Uuid kSideScreen = *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
inline const Uuid kPhoneA = *Uuid::parse("0A000000-0000-4000-8000-000000000001");
inline const Uuid kPhoneB = *Uuid::parse("0B000000-0000-4000-8000-000000000002");
inline const Uuid kPhoneC = *Uuid::parse("0C000000-0000-4000-8000-000000000003");

inline const ScreenDescription kPrimary{kPrimaryScreen, "Built-in", {0, 0, 1920, 1080}};
// Starts at x = 1920, where the primary display ends, so the two touch; it is 900 high against
// 1080.
inline const ScreenDescription kSide{kSideScreen, "DELL", {1920, 0, 1440, 900}};

inline BluetoothHost readyHost(const Uuid& id) {
  return BluetoothHost{id, true, true, true};
}

// An empty list describes Bluetooth that is running and advertising with no host known.
inline BluetoothSnapshot snapshotOf(std::vector<BluetoothHost> hosts, std::string status = "ok") {
  BluetoothSnapshot snapshot;
  snapshot.running = true;
  snapshot.advertising = true;
  snapshot.status = std::move(status);
  snapshot.state = 5;
  snapshot.authorization = 3;
  snapshot.hosts = std::move(hosts);
  return snapshot;
}

// Under the primary display, centred, 720 wide: (600, 1080, 720, 720).
inline DeviceLayout underPrimary(double offset = 0.5) {
  // The default offset centres it: (1920 - 720) / 2 = 600, so it spans x from 600 to 1320.
  return DeviceLayout(kPrimaryScreen.uuidString(), DeviceSide::bottom, offset, 2.0 / 3.0,
                      2.0 / 3.0);
}

class AppModelFixture : public ::testing::Test {
 public:
  // The model goes first, while everything its observer touches still exists. Left to member
  // order, `changes` would be destroyed before it, being declared later.
  ~AppModelFixture() override { model.reset(); }

  // Preferences as a previous launch stored them.
  void storeDevices(std::vector<RememberedDevice> devices,
                    bool sharing = true,
                    bool autoReconnect = true) {
    SharingPreferences preferences;
    preferences.devices = std::move(devices);
    preferences.sharingEnabled = sharing;
    preferences.autoReconnect = autoReconnect;
    // A failed ASSERT leaves only this helper; the test itself goes on.
    ASSERT_TRUE(saveSharingPreferences(defaults, preferences));
  }

  // Call it after storeDevices() and after setting makeBluetooth.
  void start(bool systemServices = true,
             std::optional<std::vector<DisplayGeometry>> initialDisplays = std::nullopt) {
    model = std::make_unique<AppModel>(
        defaults, capture, std::move(initialDisplays), systemServices,
        AppPlatform{*main, timeline, screens, session, loginItem, urls, log, inputPlatform, hotKeys,
                    [this]() -> std::unique_ptr<BluetoothControl> {
                      // With a custom factory `bluetooth` is not set, so such tests must not use
                      // it.
                      if (makeBluetooth)
                        return makeBluetooth();
                      auto fake = std::make_unique<FakeBluetoothControl>();
                      // Taken before ownership passes to the model; the pointer is valid only as
                      // long as the model keeps the object.
                      bluetooth = fake.get();
                      return fake;
                    },
                    hintPanels});
    (void)model->observe([this](AppProperty property) { changes.push_back(property); });
    // Gives work queued during construction its turn before the test continues. The observer is
    // already attached, so changes made here are recorded.
    timeline.runReady();
  }

  // A pointer move from inside the primary display across its bottom edge at x.
  bool crossBottomEdge(double x) {
    // Past the cooldown after an earlier return.
    timeline.advance(0.2);
    // The move ends inside the bottom edge at 1080 only by position: y is 1079.5, and the delta of
    // 3 carries it to 1082.5. An empty result from the tap means the event was withheld from the
    // system. Success needs both that and an active device, so x has to lie over a device, such as
    // 960 for underPrimary().
    windowing.active = true;
    const bool withheld = !tap.deliver(sim_events::mouseMove({x, 1079.5}, {0, 3})).has_value();
    timeline.runReady();
    return withheld && model->activeID().has_value();
  }

  // Both optionals are dereferenced unchecked, so preferences must have been saved before, by
  // storeDevices() or by the model.
  [[nodiscard]] SharingPreferences stored() const {
    return *SharingPreferences::decode(*defaults.data(defaults_key::kSharingPreferences));
  }
  // Counts since start(), or since the test last cleared `changes`.
  [[nodiscard]] int count(AppProperty property) const {
    return static_cast<int>(std::count(changes.begin(), changes.end(), property));
  }

  // Declaration order matters from here on: the executor is made from the timeline, and the
  // capture stack is built on the executor. Destruction runs in reverse.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  MemoryDefaultsStore defaults;
  // Only the primary display is present at first; a test that wants kSide has to supply it.
  SimScreenService screens{{kPrimary}};
  SimSessionEvents session;
  SimLoginItem loginItem;
  RecordingUrlOpener urls;
  RecordingSystemLog log;
  FakeHotKeyService hotKeys;
  FakeHintPanelService hintPanels;
  SimCaptureStack captureStack{*main};
  // This and the next three are aliases into captureStack, so they must be declared after it.
  SimCaptureEventTap& tap = captureStack.tap;
  FakeInputPlatform& inputPlatform = captureStack.platform;
  FakeFocusWindowing& windowing = captureStack.windowing;
  KeyboardCapture& capture = captureStack.capture;
  // Set to run the model over another Bluetooth than the recording fake.
  std::function<std::unique_ptr<BluetoothControl>()> makeBluetooth;
  FakeBluetoothControl* bluetooth = nullptr;  // owned by the model
  // Null until start().
  std::unique_ptr<AppModel> model;
  std::vector<AppProperty> changes;
};

}  // namespace korvane::testing

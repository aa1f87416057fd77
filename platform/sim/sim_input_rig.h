#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "bluetooth/bluetooth_input.h"
#include "capture/keyboard_capture.h"
#include "capture/system_cursor_session.h"
#include "coordination/input_coordinator.h"
#include "core/display_geometry.h"
#include "core/remembered_device.h"
#include "core/uuid.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_capture_stack.h"
#include "platform/sim/sim_input_events.h"
#include "runtime/virtual_executor.h"

namespace korvane {

// The whole input path on simulated platform seams and virtual time: tap → capture → coordinator
// → the given Bluetooth input. One 1920×1080 display with one phone below it, sharing on; the
// windowing grants activation at once, so entering a phone completes within the entering move.
struct SimInputRig {
  static constexpr Rect kDisplay{0, 0, 1920, 1080};
  // Where the phone sits below the display (two thirds of the short side, centred).
  static constexpr Rect kPhone{600, 1080, 720, 720};

  explicit SimInputRig(BluetoothInput& bluetooth)
      : coordinator(bluetooth, capture, platform, hintPanels, *main, timeline) {
    windowing.grantsActivation = true;
    (void)capture.install();
    coordinator.setEnabled(true);
    coordinator.configure(devices(), displays(), {phoneId()});
  }

  static Uuid phoneId() { return *Uuid::parse("5E1D3C4B-2A19-4F08-9E7D-6C5B4A392817"); }
  static std::vector<RememberedDevice> devices() {
    return {
        RememberedDevice(phoneId(), "Phone", true,
                         DeviceLayout("DISPLAY-1", DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0))};
  }
  static std::vector<DisplayGeometry> displays() { return {{"DISPLAY-1", "Built-in", kDisplay}}; }

  // Moves the pointer down across the shared edge at x; true when the phone took it.
  bool enterPhone(double x = 900) {
    platform.cursor = Point{x, 1079.5};
    (void)tap.deliver(sim_events::mouseMove({x, 1079.5}, {0, 3}));
    return coordinator.activeDevice().has_value();
  }

  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  SimCaptureStack captureStack{*main};
  SimCaptureEventTap& tap = captureStack.tap;
  FakeInputPlatform& platform = captureStack.platform;
  FakeFocusWindowing& windowing = captureStack.windowing;
  SystemCursorSession& session = captureStack.session;
  KeyboardCapture& capture = captureStack.capture;
  FakeHintPanelService hintPanels;
  InputCoordinator coordinator;
};

}  // namespace korvane

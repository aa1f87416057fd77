#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "capture/capture_event.h"
#include "core/geometry.h"

namespace korvane {

// One valuator value of an XInput2 raw event: its number and its value.
struct RawValuator {
  uint16_t number = 0;
  double value = 0;
};

// A scrolling valuator of a device, from its XInput2 scroll class.
struct ScrollAxis {
  uint16_t number = 0;
  bool vertical = true;
  // The valuator change that makes one wheel step; its sign gives the direction of a step down or
  // to the right.
  double increment = 1;
  // The valuator reports positions instead of changes.
  bool absolute = false;

  friend bool operator==(const ScrollAxis&, const ScrollAxis&) = default;
};

// Turns X pointer input into the capture's pointer events. X buttons 1, 3, 2, 8 and 9 are the
// buttons 0 to 4 (left, right, middle, back, forward), 10 and above follow on; buttons 4 to 7 are
// wheel steps as line deltas. Devices with scroll valuators scroll in points (12 per wheel step,
// what the capture takes as one step) from the valuators, and the wheel buttons the server
// emulates from them are ignored so that nothing is counted twice. Motion is the device's own,
// unaccelerated delta; a move with a button held is the matching dragged type.
class PointerEventTranslator {
 public:
  static constexpr double kPointsPerWheelStep = 12;
  // Valuators 0 and 1 of a pointer are its x and y motion.
  static constexpr uint16_t kMotionX = 0;
  static constexpr uint16_t kMotionY = 1;

  // A button going down or up; `emulated` marks a wheel button the server made from valuators.
  // Absent for X button 0, for the release of a wheel button and for emulated wheel buttons of a
  // device whose valuators scroll.
  [[nodiscard]] std::optional<CaptureEvent> button(uint32_t xButton,
                                                   bool press,
                                                   bool emulated,
                                                   uint16_t device,
                                                   Point location,
                                                   uint64_t timestamp);

  // A raw motion: a move (or drag) when the x or y valuator changed, and a scroll when a scroll
  // valuator did. Either may be absent. With `byLocation` the x and y values are positions, as for
  // an absolute device.
  struct Motion {
    std::optional<CaptureEvent> move;
    std::optional<CaptureEvent> scroll;
  };
  [[nodiscard]] Motion motion(uint16_t device,
                              std::span<const RawValuator> valuators,
                              Point location,
                              uint64_t timestamp,
                              bool byLocation = false);

  // The scroll valuators of a device (empty: it scrolls by wheel buttons only). Replaces what was
  // known of it and forgets its last positions.
  void setScrollAxes(uint16_t device, std::vector<ScrollAxis> axes);
  // A device whose x and y valuators are positions (a tablet, a virtual machine's pointer): its
  // moves carry no delta of their own, so the capture takes the change of location instead.
  void setAbsoluteMotion(uint16_t device, bool absolute);
  void forgetDevices() {
    devices_.clear();
    absoluteMotion_.clear();
  }
  [[nodiscard]] bool scrollsByValuators(uint16_t device) const;

  // Forgets the held buttons.
  void reset() { held_.clear(); }

 private:
  struct Device {
    std::vector<ScrollAxis> axes;
    std::map<uint16_t, double> last;  // positions of absolute axes
  };

  // The button a move drags with: left before right before the others; absent with none held.
  [[nodiscard]] std::optional<int64_t> dragButton() const;

  std::vector<int64_t> held_;  // button numbers down, in press order
  std::map<uint16_t, Device> devices_;
  std::set<uint16_t> absoluteMotion_;
};

}  // namespace korvane

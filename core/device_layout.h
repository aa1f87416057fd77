#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/enum_raw.h"
#include "core/geometry.h"

namespace korvane {

// The display edge a phone is attached to.
enum class DeviceSide { left, right, top, bottom };

template <>
inline constexpr std::array allCases<DeviceSide> = {DeviceSide::left, DeviceSide::right,
                                                    DeviceSide::top, DeviceSide::bottom};

[[nodiscard]] constexpr std::string_view rawValue(DeviceSide side) {
  switch (side) {
    case DeviceSide::left:
      return "left";
    case DeviceSide::right:
      return "right";
    case DeviceSide::top:
      return "top";
    case DeviceSide::bottom:
      return "bottom";
  }
  return {};
}

// Where one phone sits: against `side` of display `displayID`, its centre at `offset` along that
// edge (a fraction of the edge's length), its size in fractions of the display's shorter side.
// Every layout built by the constructor or returned by the operations below is sanitized.
struct DeviceLayout {
  static constexpr double kMinOffset = -0.25;
  static constexpr double kMaxOffset = 1.25;
  static constexpr double kDefaultOffset = 0.5;
  static constexpr double kMinSize = 0.2;
  static constexpr double kMaxSize = 1.3;
  static constexpr double kDefaultSize = 2.0 / 3.0;
  // Shares of the phone's length along the edge: at least kMinContact always faces the display,
  // at most kMaxOverhang lies beyond the edge's end.
  static constexpr double kMinContact = 0.15;
  static constexpr double kMaxOverhang = 0.85;

  std::string displayID;
  DeviceSide side = DeviceSide::bottom;
  double offset = kDefaultOffset;
  double width = kDefaultSize;
  double height = kDefaultSize;

  DeviceLayout() = default;
  DeviceLayout(std::string displayId,
               DeviceSide edge,
               double edgeOffset,
               double widthFraction,
               double heightFraction);

  void sanitize();
  // The phone's rectangle outside `display`, touching it along `side`.
  [[nodiscard]] Rect rect(const Rect& display) const;
  // Picks the side and offset that best fit a rectangle dragged to `center` next to `display`.
  void snap(Point center, const Rect& display);

  friend bool operator==(const DeviceLayout&, const DeviceLayout&) = default;
};

}  // namespace korvane

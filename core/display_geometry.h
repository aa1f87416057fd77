#pragma once

#include <string>

#include "core/geometry.h"

namespace korvane {

// One display as the arrangement sees it. `id` is the display's persistent UUID text (canonical,
// upper case); `frame` is its bounds in the desktop plane.
struct DisplayGeometry {
  std::string id;
  std::string name;
  Rect frame;

  friend bool operator==(const DisplayGeometry&, const DisplayGeometry&) = default;
};

// Flips between the desktop plane (origin top-left, y down) and the window plane (origin
// bottom-left, y up). Each flip is its own inverse.
struct DesktopCoordinates {
  double primaryHeight = 0;

  [[nodiscard]] constexpr Rect flipped(const Rect& rect) const {
    return {rect.minX(), primaryHeight - rect.maxY(), rect.width, rect.height};
  }
  [[nodiscard]] constexpr Point flipped(Point point) const {
    return {point.x, primaryHeight - point.y};
  }

  friend bool operator==(const DesktopCoordinates&, const DesktopCoordinates&) = default;
};

}  // namespace korvane

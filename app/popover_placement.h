#pragma once

#include <optional>

#include "core/geometry.h"

namespace korvane {

// Where the popover's window goes (desktop plane): centred on the anchor's x, below it when the
// anchor is in the upper half of the available area (a panel at the top), above it otherwise, and
// then moved inside `available`. Without an anchor: the available area's top-right corner, where
// trays usually are. `size` is the window's width and height.
struct PopoverPlacement {
  // Between the click and the window.
  static constexpr double kGap = 4;

  [[nodiscard]] static Rect frame(std::optional<Point> anchor, Point size, Rect available);
};

}  // namespace korvane

#include "app/popover_placement.h"

#include <algorithm>

namespace korvane {

namespace {

// Inside [low, high - length], or at low when it is longer than the room.
double keepInside(double position, double length, double low, double high) {
  return std::max(low, std::min(position, high - length));
}

}  // namespace

Rect PopoverPlacement::frame(std::optional<Point> anchor, Point size, Rect available) {
  double x = available.maxX() - size.x - kGap;
  double y = available.minY() + kGap;
  if (anchor) {
    x = anchor->x - size.x / 2;
    y = anchor->y < available.midY() ? anchor->y + kGap : anchor->y - kGap - size.y;
  }
  return Rect{keepInside(x, size.x, available.minX(), available.maxX()),
              keepInside(y, size.y, available.minY(), available.maxY()), size.x, size.y};
}

}  // namespace korvane

/*
 * Converts between a layout's side and fractions and a phone's place in display coordinates:
 * rect() goes one way, snap() the other. Both rely on sanitize() to bring values into range, and
 * snap() calls rect() to learn the phone's size before it picks a side.
 */
#include "core/device_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {
namespace {

double clampedOr(double value, double lo, double hi, double fallback) {
  // Infinity becomes the default, not the nearest limit. NaN has to be caught here because it
  // would pass through the min and max below unchanged.
  if (!std::isfinite(value))
    return fallback;
  return std::min(std::max(value, lo), hi);
}

}  // namespace

DeviceLayout::DeviceLayout(std::string displayId,
                           DeviceSide edge,
                           double edgeOffset,
                           double widthFraction,
                           double heightFraction)
    : displayID(std::move(displayId)),
      side(edge),
      offset(edgeOffset),
      width(widthFraction),
      height(heightFraction) {
  sanitize();
}

void DeviceLayout::sanitize() {
  offset = clampedOr(offset, kMinOffset, kMaxOffset, kDefaultOffset);
  width = clampedOr(width, kMinSize, kMaxSize, kDefaultSize);
  height = clampedOr(height, kMinSize, kMaxSize, kDefaultSize);
}

Rect DeviceLayout::rect(const Rect& display) const {
  // The fields are public and may have changed since construction, so a copy is repaired and the
  // layout itself stays untouched.
  DeviceLayout layout = *this;
  layout.sanitize();
  const double s = std::min(display.width, display.height);
  const double w = layout.width * s;
  const double h = layout.height * s;
  switch (layout.side) {
    case DeviceSide::left:
    case DeviceSide::right: {
      const double c = display.minY() + layout.offset * display.height;
      double y = std::max(c - 0.5 * h, display.minY() - kMaxOverhang * h);
      y = std::min(y, display.maxY() - kMinContact * h);
      const double x = layout.side == DeviceSide::left ? display.minX() - w : display.maxX();
      return {x, y, w, h};
    }
    case DeviceSide::top:
    case DeviceSide::bottom: {
      const double c = display.minX() + layout.offset * display.width;
      double x = std::max(c - 0.5 * w, display.minX() - kMaxOverhang * w);
      x = std::min(x, display.maxX() - kMinContact * w);
      const double y = layout.side == DeviceSide::top ? display.minY() - h : display.maxY();
      return {x, y, w, h};
    }
  }
  return {};
}

void DeviceLayout::snap(Point center, const Rect& display) {
  const Rect r = rect(display);
  // Dividing by the half sizes added together makes 1 the distance at which the two rectangles
  // touch on that axis, so wide and tall displays compare fairly.
  const double nx = (center.x - display.midX()) / (0.5 * display.width + 0.5 * r.width);
  const double ny = (center.y - display.midY()) / (0.5 * display.height + 0.5 * r.height);
  if (std::abs(nx) > std::abs(ny)) {
    side = nx >= 0 ? DeviceSide::right : DeviceSide::left;
  } else {
    side = ny < 0 ? DeviceSide::top : DeviceSide::bottom;
  }
  if (side == DeviceSide::left || side == DeviceSide::right) {
    offset = (center.y - display.minY()) / display.height;
  } else {
    offset = (center.x - display.minX()) / display.width;
  }
  // Clamps the new offset; a zero-length edge, whose division is not finite, ends up at 0.5.
  sanitize();
}

}  // namespace korvane

/*
 * Works out which edge a display and a phone rectangle share and answers geometric questions about
 * it. make() finds the edge, its line and the overlapping stretch once; crossing() and hintRect()
 * then work from those stored values without comparing the two rectangles again. Coordinates grow
 * to the right and downwards.
 */
#include "core/screen_portal.h"

#include <algorithm>
#include <cmath>

namespace korvane {
namespace {

bool touches(double a, double b) {
  return std::abs(a - b) < ScreenPortal::kContactTolerance;
}

}  // namespace

std::optional<ScreenPortal> ScreenPortal::make(const Rect& mac, const Rect& phone) {
  if (!mac.isFinite() || !phone.isFinite())
    return std::nullopt;
  if (!(mac.width > 0 && mac.height > 0 && phone.width > 0 && phone.height > 0)) {
    return std::nullopt;
  }
  ScreenPortal portal;
  portal.mac_ = mac;
  portal.phone_ = phone;
  // The first edge that touches decides, even if its shared segment then turns out empty.
  if (touches(mac.maxX(), phone.minX())) {
    portal.side_ = Side::right;
    // The line is taken from the display's edge, not the phone's: with the display ending at 1920
    // and the phone starting at 1920.00005, it is 1920.
    portal.axis_ = mac.maxX();
    portal.normal_ = 1;
    portal.vertical_ = true;
  } else if (touches(mac.minX(), phone.maxX())) {
    portal.side_ = Side::left;
    portal.axis_ = mac.minX();
    portal.normal_ = -1;
    portal.vertical_ = true;
  } else if (touches(mac.maxY(), phone.minY())) {
    portal.side_ = Side::bottom;
    portal.axis_ = mac.maxY();
    portal.normal_ = 1;
    portal.vertical_ = false;
  } else if (touches(mac.minY(), phone.maxY())) {
    portal.side_ = Side::top;
    portal.axis_ = mac.minY();
    portal.normal_ = -1;
    portal.vertical_ = false;
  } else {
    return std::nullopt;
  }
  if (portal.vertical_) {
    // The overlap runs from the later start to the earlier end. Where the rectangles do not
    // overlap along the edge, end_ comes out below start_ and the length test below refuses them.
    portal.start_ = std::max(mac.minY(), phone.minY());
    portal.end_ = std::min(mac.maxY(), phone.maxY());
  } else {
    portal.start_ = std::max(mac.minX(), phone.minX());
    portal.end_ = std::min(mac.maxX(), phone.maxX());
  }
  if (!(portal.end_ - portal.start_ > kContactTolerance))
    return std::nullopt;
  return portal;
}

std::optional<Point> ScreenPortal::crossing(Point a, Point b, Owner owner) const {
  if (!a.isFinite() || !b.isFinite())
    return std::nullopt;
  const double n = owner == Owner::mac ? normal_ : -normal_;
  const double ca = vertical_ ? a.x : a.y;
  const double cb = vertical_ ? b.x : b.y;
  // Signed distance from the line, negative on the owner's side. For a line at y = 1080, a move of
  // the display's pointer from 1070 to 1090 gives -10 and 10, so t is 0.5.
  const double d0 = (ca - axis_) * n;
  if (d0 > 0)
    return std::nullopt;
  const double d1 = (cb - axis_) * n;
  if (!(d1 > 0))
    return std::nullopt;
  // The divisor is above zero here, since d0 is at most 0 and d1 is positive.
  const double t = -d0 / (d1 - d0);
  const Point q{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
  // Finite input can still overflow (b - a beyond the double range); such a move has no crossing.
  if (!q.isFinite())
    return std::nullopt;
  const double along = vertical_ ? q.y : q.x;
  if (along < start_ || along > end_)
    return std::nullopt;
  return q;
}

Point ScreenPortal::normalizedPhonePoint(Point point) const {
  // make() admits no phone of zero width or height, so neither division is by zero.
  return {(point.x - phone_.minX()) / phone_.width, (point.y - phone_.minY()) / phone_.height};
}

Rect ScreenPortal::hintRect() const {
  const double length = end_ - start_;
  switch (side_) {
    case Side::left:
      return {mac_.minX(), start_, kHintThickness, length};
    case Side::right:
      return {mac_.maxX() - kHintThickness, start_, kHintThickness, length};
    case Side::top:
      return {start_, mac_.minY(), length, kHintThickness};
    case Side::bottom:
      return {start_, mac_.maxY() - kHintThickness, length, kHintThickness};
  }
  return {};
}

}  // namespace korvane

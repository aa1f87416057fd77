/*
 * Follows the mean position of three touches from the first three-finger update and reports a
 * quick enough rise once. consumed_ then blocks further answers until reset(), which update()
 * itself calls on empty or non-finite input.
 */
#include "core/three_finger_swipe.h"

#include <algorithm>
#include <cmath>

namespace korvane {

void ThreeFingerSwipe::reset() {
  origin_.reset();
  began_ = 0;
  consumed_ = false;
}

bool ThreeFingerSwipe::update(std::span<const Point> points, double now) {
  const bool finite = std::all_of(points.begin(), points.end(),
                                  [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  if (points.empty() || !finite || !std::isfinite(now)) {
    reset();
    return false;
  }
  if (points.size() != 3) {
    // Before the start, one or two fingers landing first change nothing; afterwards, any other
    // non-zero count uses up the placement.
    if (origin_)
      consumed_ = true;
    return false;
  }
  const Point mean{(points[0].x + points[1].x + points[2].x) / 3,
                   (points[0].y + points[1].y + points[2].y) / 3};
  if (!origin_) {
    origin_ = mean;
    began_ = now;
    return false;
  }
  if (consumed_)
    return false;
  if (now < began_ || now - began_ > kMaxDuration) {
    consumed_ = true;
    return false;
  }
  const double dx = std::abs(mean.x - origin_->x);
  const double dy = mean.y - origin_->y;
  if (dx > kMaxDrift || dy < -kMaxDrop) {
    consumed_ = true;
    return false;
  }
  // A drift of 0.11, for example, needs a rise above 0.165.
  if (dy >= kMinRise && dy > kRiseOverDrift * dx) {
    consumed_ = true;
    return true;
  }
  return false;
}

}  // namespace korvane

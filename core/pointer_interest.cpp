/*
 * Tests whether a circle touches a set of rectangles by comparing squared distances.
 */
#include "core/pointer_interest.h"

#include <algorithm>

namespace korvane {

bool PointerInterest::reaches(Point center, double distance) const {
  if (!areas_ || !center.isFinite())
    return true;
  return std::ranges::any_of(*areas_, [&](const Rect& area) {
    // Zero between the edges: with maxX 20, a center.x of 25 gives 5.
    const double dx = std::max({area.minX() - center.x, 0.0, center.x - area.maxX()});
    const double dy = std::max({area.minY() - center.y, 0.0, center.y - area.maxY()});
    return dx * dx + dy * dy <= distance * distance;
  });
}

}  // namespace korvane

#include "platform/linux/x11/pointer_reach.h"

#include <algorithm>
#include <cmath>

namespace korvane {
namespace {

double grown(Point motion) {
  const double length = std::hypot(motion.x, motion.y);
  return std::isfinite(length) ? 2 * length : INFINITY;
}

}  // namespace

void PointerReach::read(Point at, uint32_t time) {
  if (!at.isFinite()) {
    forget();
    return;
  }
  // The server keeps a fraction of a pixel that the position read leaves out.
  at_ = Region{at, 1};
  elsewhere_.reset();
  readTime_ = time;
}

void PointerReach::moved(Point motion) {
  const double growth = grown(motion);
  if (at_)
    at_->radius += growth;
  if (elsewhere_)
    elsewhere_->radius += growth;
}

void PointerReach::movedEither(Point motion, Point position) {
  moved(motion);
  if (!position.isFinite()) {
    forget();
    return;
  }
  if (!elsewhere_) {
    elsewhere_ = Region{position, 1};
    return;
  }
  // One region around both: the same center, grown to take the new position in.
  const double distance =
      std::hypot(position.x - elsewhere_->center.x, position.y - elsewhere_->center.y) + 1;
  elsewhere_->radius = std::max(elsewhere_->radius, distance);
}

bool PointerReach::mustRead(const PointerInterest& interest, uint32_t time) const {
  if (interest.isEverywhere())
    return true;
  if (interest.isNowhere())
    return false;
  if (!at_ || static_cast<uint32_t>(time - readTime_) >= kLongestUnread)
    return true;
  if (interest.reaches(at_->center, at_->radius + kMargin))
    return true;
  return elsewhere_ && interest.reaches(elsewhere_->center, elsewhere_->radius + kMargin);
}

}  // namespace korvane

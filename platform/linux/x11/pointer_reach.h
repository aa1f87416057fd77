#pragma once

#include <cstdint>
#include <optional>

#include "core/geometry.h"
#include "core/pointer_interest.h"

namespace korvane {

// What the event tap knows of the pointer between reads of its position, so that it reads only
// when the position can matter. Raw events carry no position, but their transformed values are
// the motion that moves the pointer: after a read the pointer stays within the path length of the
// motion since (doubled: with several monitors the server may put it on the nearest point of one).
// An XTest motion may instead have put the pointer where its values say, which is tracked as a
// second region. Positions are in the desktop plane, times the server's milliseconds.
class PointerReach {
 public:
  // Read at least this often while something is of interest: another client's warp moves the
  // pointer without any raw event.
  static constexpr uint32_t kLongestUnread = 100;
  // Read this far around what is of interest, so that the event before one there was read too
  // (the router decides a crossing from it), for moves of up to this much per event.
  static constexpr double kMargin = 64;

  // The position read at `time`, the raw event's time.
  void read(Point at, uint32_t time);
  // The position is unknown (the pointer warped or was held, the desktop origin moved).
  void forget() { at_.reset(); }
  // A relative motion of `motion` (its transformed values).
  void moved(Point motion);
  // An XTest motion: relative by `motion`, or to `position`.
  void movedEither(Point motion, Point position);

  [[nodiscard]] bool mustRead(const PointerInterest& interest, uint32_t time) const;

 private:
  struct Region {
    Point center;
    double radius = 0;
  };
  std::optional<Region> at_;
  std::optional<Region> elsewhere_;  // where XTest may have put it
  uint32_t readTime_ = 0;
};

}  // namespace korvane

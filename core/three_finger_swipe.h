#pragma once

#include <optional>
#include <span>

#include "core/geometry.h"

namespace korvane {

// Recognises a quick upward swipe of three fingers on the trackpad. Fires at most once per
// placement of three fingers; anything doubtful rules the placement out until all fingers lift.
class ThreeFingerSwipe {
 public:
  static constexpr double kMaxDuration = 1.0;  // seconds from the first three-finger update
  static constexpr double kMaxDrift = 0.12;    // sideways, in trackpad widths
  static constexpr double kMaxDrop = 0.06;     // downwards
  static constexpr double kMinRise = 0.1;      // upwards, needed to fire
  static constexpr double kRiseOverDrift = 1.5;

  ThreeFingerSwipe() = default;

  void reset();
  // `points` are the current touches, normalised, origin bottom-left, y upwards; `now` in seconds.
  // True exactly when the swipe has just completed.
  [[nodiscard]] bool update(std::span<const Point> points, double now);

 private:
  std::optional<Point> origin_;
  double began_ = 0;
  bool consumed_ = false;
};

}  // namespace korvane

/*
 * Keeps a count for one connection interval, identified by its index since the phase, and works
 * out when the next interval or slot starts. Callers ask for room before they take.
 */
#include "platform/linux/bluez/link_pacer.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {
// Interval arithmetic tolerates the rounding of repeated sums of the interval.
constexpr double kEpsilon = 1e-9;
constexpr double kShortestInterval = 1e-6;
}  // namespace

LinkPacer::LinkPacer(LinkModel model, double phase) : model_(model), phase_(phase) {}

double LinkPacer::length() const {
  return std::max(model_.interval, kShortestInterval);
}

int64_t LinkPacer::intervalAt(double now) const {
  // The epsilon matters at boundaries: 1.020 - 1.005 over 0.015 can come out just below 1 and must
  // still count as interval 1.
  return static_cast<int64_t>(std::floor((now - phase_) / length() + kEpsilon));
}

bool LinkPacer::hasRoom(double now) const {
  // A count from another interval is stale and reads as zero; take() does the actual reset.
  const int used = intervalAt(now) == current_ ? used_ : 0;
  return used < model_.capacity;
}

void LinkPacer::take(double now) {
  const auto index = intervalAt(now);
  if (index != current_) {
    current_ = index;
    used_ = 0;
  }
  ++used_;
}

double LinkPacer::nextInterval(double now) const {
  return phase_ + static_cast<double>(intervalAt(now) + 1) * length();
}

double LinkPacer::nextSlot(double now) const {
  // A capacity of zero or less would break the division, so it counts as one slot.
  const double slot = length() / std::max(model_.capacity, 1);
  const auto index = std::floor((now - phase_) / slot + kEpsilon) + 1;
  return phase_ + index * slot;
}

}  // namespace korvane

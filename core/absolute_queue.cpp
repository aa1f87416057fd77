/*
 * Holds back pointer reports in bounded space by merging positions between button changes and
 * collapsing to one release when full. The two flags describe the last report taken and outlive a
 * pop.
 */
#include "core/absolute_queue.h"

namespace korvane {
namespace {

Bytes released(const Bytes& report) {
  Bytes up = report.size() == AbsolutePointerReport::kSize
                 ? report
                 : *AbsolutePointerReport::data(0.5, 0.5, 0);
  up[0] = 0;
  return up;
}

}  // namespace

AbsoluteQueue::AbsoluteQueue() : pending_(kCapacity) {}

bool AbsoluteQueue::append(const Bytes& report) {
  if (report.size() != AbsolutePointerReport::kSize)
    return false;
  const uint8_t buttons = report[0];
  const bool same = buttons == lastButtons_;
  // Tried before the capacity check, so a full queue can still take a move. mergeable_ may stay
  // true after the last pop, hence the test for empty before back().
  if (same && mergeable_ && !pending_.empty()) {
    pending_.back() = report;
    return true;
  }
  if (!pending_.full()) {
    pending_.push_back(report);
    mergeable_ = same;
    lastButtons_ = buttons;
    return true;
  }
  release(report);
  return false;
}

void AbsoluteQueue::release(const Bytes& report) {
  pending_.clear();
  pending_.push_back(released(report));
  lastButtons_ = 0;
  mergeable_ = false;
}

void AbsoluteQueue::clear() {
  pending_.clear();
  lastButtons_ = 0;
  mergeable_ = false;
}

}  // namespace korvane

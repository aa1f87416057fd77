/*
 * Sums incoming pointer motion into the newest entry and hands the oldest entry out in pieces.
 * append() merges, pushes or, when the queue is full, replaces the content with one zero report.
 * first() only reads; pop() then subtracts the amounts it showed, provided nothing was appended
 * between the two calls.
 */
#include "core/pointer_queue.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace korvane {
namespace {

// Summed motion saturates instead of wrapping: a wrapped sum would send the pointer the other way.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum))
    return sum;
  // A sum overflows only when both operands have the same sign, so b alone tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t sentPart(int64_t delta, int64_t limit) {
  return std::clamp(delta, -limit, limit);
}

}  // namespace

PointerQueue::PointerQueue(int capacity)
    : capacity_(std::max(capacity, kMinimumCapacity)),
      pending_(static_cast<std::size_t>(capacity_)) {}

bool PointerQueue::append(const PointerReport& report) {
  const bool same = report.buttons == lastButtons_;
  // The tail may have been popped while canMergeTail_ is still set, hence the empty check. Merging
  // needs no free slot, so it is tried before the capacity check.
  if (same && canMergeTail_ && !pending_.empty()) {
    PointerReport& tail = pending_.back();
    tail.x = saturatingAdd(tail.x, report.x);
    tail.y = saturatingAdd(tail.y, report.y);
    tail.wheel = saturatingAdd(tail.wheel, report.wheel);
    tail.pan = saturatingAdd(tail.pan, report.pan);
    return true;
  }
  if (!pending_.full()) {
    pending_.push_back(report);
    lastButtons_ = report.buttons;
    // After a button change the next equal report still gets its own entry, and that entry accepts
    // merges.
    canMergeTail_ = same;
    return true;
  }
  releaseAll();
  return false;
}

std::optional<Bytes> PointerQueue::first() const {
  if (pending_.empty())
    return std::nullopt;
  return pending_.front().data();
}

void PointerQueue::pop() {
  if (pending_.empty())
    return;
  PointerReport& head = pending_.front();
  head.x -= sentPart(head.x, PointerReport::kMotionLimit);
  head.y -= sentPart(head.y, PointerReport::kMotionLimit);
  head.wheel -= sentPart(head.wheel, PointerReport::kScrollLimit);
  head.pan -= sentPart(head.pan, PointerReport::kScrollLimit);
  if (head.x == 0 && head.y == 0 && head.wheel == 0 && head.pan == 0)
    pending_.pop_front();
}

void PointerQueue::clear() {
  pending_.clear();
  lastButtons_ = 0;
  canMergeTail_ = false;
}

void PointerQueue::releaseAll() {
  clear();
  pending_.push_back(PointerReport{});
}

}  // namespace korvane

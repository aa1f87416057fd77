#pragma once

#include "core/bytes.h"
#include "core/ring_buffer.h"

namespace korvane {

// Keyboard reports waiting for the stack, oldest first. Bounded: when full it gives up on
// everything it holds and keeps one all-keys-released report, so that no press is left standing
// on the phone without its release.
class ReportQueue {
 public:
  static constexpr int kMinimumCapacity = 2;

  // A capacity below kMinimumCapacity is raised to it.
  explicit ReportQueue(int capacity);

  [[nodiscard]] const RingBuffer<Bytes>& pending() const { return pending_; }
  [[nodiscard]] int capacity() const { return capacity_; }

  // A repeat of the newest entry is dropped (true). False means the queue overflowed: the report is
  // lost and the queue now holds only the released report.
  [[nodiscard]] bool append(const Bytes& report);
  void pop() { pending_.pop_front(); }
  void clear() { pending_.clear(); }
  // The whole content becomes the single released keyboard report.
  void releaseAll();

 private:
  int capacity_;
  RingBuffer<Bytes> pending_;
};

}  // namespace korvane

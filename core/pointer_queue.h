#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/pointer_report.h"
#include "core/ring_buffer.h"

namespace korvane {

// Relative pointer reports waiting for the stack, oldest first. Motion with unchanged buttons is
// summed into the newest entry, so a busy link sends fewer, larger moves; an entry made by a
// button change is never merged into, so a press or release reaches the phone exactly where it
// happened. Entries keep their unclamped sums and leave in as many reports as they need.
class PointerQueue {
 public:
  static constexpr int kMinimumCapacity = 2;

  // A capacity below kMinimumCapacity is raised to it.
  explicit PointerQueue(int capacity);

  [[nodiscard]] const RingBuffer<PointerReport>& pending() const { return pending_; }
  [[nodiscard]] int capacity() const { return capacity_; }
  // Buttons of the report most recently appended or merged.
  [[nodiscard]] uint8_t lastButtons() const { return lastButtons_; }
  // Whether the next report with equal buttons is summed into the newest entry.
  [[nodiscard]] bool canMergeTail() const { return canMergeTail_; }

  // False means the queue overflowed: the report is lost and the queue now holds one all-zero
  // report.
  [[nodiscard]] bool append(const PointerReport& report);
  // The byte form of the oldest entry, its deltas clamped to what one report carries.
  [[nodiscard]] std::optional<Bytes> first() const;
  // Takes what first() sent out of the oldest entry; removes the entry once nothing is left.
  void pop();
  void clear();
  // The content becomes one all-zero report: every button up, no motion.
  void releaseAll();

 private:
  int capacity_;
  RingBuffer<PointerReport> pending_;
  uint8_t lastButtons_ = 0;
  bool canMergeTail_ = false;
};

}  // namespace korvane

#pragma once

#include <cstddef>
#include <cstdint>

#include "core/absolute_pointer_report.h"
#include "core/bytes.h"
#include "core/ring_buffer.h"

namespace korvane {

// Absolute pointer reports (5 bytes, byte 0 the buttons) waiting for the stack, oldest first. With
// unchanged buttons a new position supersedes the newest entry; an entry made by a button change is
// never replaced. Bounded: on overflow it keeps one report with every button up.
class AbsoluteQueue {
 public:
  static constexpr std::size_t kCapacity = 64;

  AbsoluteQueue();

  [[nodiscard]] const RingBuffer<Bytes>& pending() const { return pending_; }
  // Byte 0 of the report most recently appended or merged.
  [[nodiscard]] uint8_t lastButtons() const { return lastButtons_; }
  // Whether the next report with equal buttons replaces the newest entry.
  [[nodiscard]] bool mergeable() const { return mergeable_; }

  // A report that is not 5 bytes is refused (false, nothing changes). False also means overflow:
  // the queue now holds only the report with its buttons up.
  [[nodiscard]] bool append(const Bytes& report);
  // The content becomes one report at `report`'s position with every button up. A position that
  // is not a 5-byte report falls back to the centre of the phone, so the release is never lost.
  void release(const Bytes& report);
  void pop() { pending_.pop_front(); }
  void clear();

 private:
  RingBuffer<Bytes> pending_;
  uint8_t lastButtons_ = 0;
  bool mergeable_ = false;
};

}  // namespace korvane

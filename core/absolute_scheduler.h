#pragma once

#include <optional>

#include "core/absolute_queue.h"
#include "core/bytes.h"
#include "core/ring_buffer.h"

namespace korvane {

// Paces absolute pointer reports: the head is due `interval` after the stack last accepted one,
// except when something urgent (a button change, an immediate report, a release) waits, which is
// due at once. Times are seconds on one monotonic clock chosen by the caller.
class AbsoluteScheduler {
 public:
  // Within this much of its due time the head counts as due, so a timer that fires a hair early
  // does not have to be armed again.
  static constexpr double kDueTolerance = 0.000001;

  // No rate: paced only by acceptance. A rate below 1 report per second counts as 1.
  explicit AbsoluteScheduler(std::optional<double> rate = std::nullopt);

  [[nodiscard]] const RingBuffer<Bytes>& pending() const { return queue_.pending(); }
  [[nodiscard]] const AbsoluteQueue& queue() const { return queue_; }
  [[nodiscard]] const std::optional<double>& lastAccepted() const { return lastAccepted_; }
  // The report most recently handed to enqueue() or release().
  [[nodiscard]] const std::optional<Bytes>& requested() const { return requested_; }
  [[nodiscard]] bool urgent() const { return urgent_; }
  [[nodiscard]] double interval() const { return interval_; }

  // Refuses a report that is not 5 bytes; drops a repeat of the last requested report unless
  // `immediate`. False means the queue overflowed and now holds a release, which is urgent.
  [[nodiscard]] bool enqueue(const Bytes& report, bool immediate);
  // Seconds until the head is due: absent when nothing waits, 0 when it is due now.
  [[nodiscard]] std::optional<double> delay(double now) const;
  // The head when it is due; it stays queued until accepted().
  [[nodiscard]] std::optional<Bytes> next(double now) const;
  // The stack took the head.
  void accepted(double now);
  // Everything waiting gives way to one urgent report at `report`'s position with every button up.
  void release(const Bytes& report);
  void clear();

 private:
  [[nodiscard]] double wait(double now) const;

  AbsoluteQueue queue_;
  std::optional<double> lastAccepted_;
  std::optional<Bytes> requested_;
  bool urgent_ = false;
  double interval_;
};

}  // namespace korvane

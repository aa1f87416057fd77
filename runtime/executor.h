#pragma once

#include <cstdint>

#include "runtime/readiness_watch.h"
#include "runtime/task.h"

namespace korvane {

// A serial queue with one-shot timers. Work posted from any thread runs one item at a time, in
// post order; timers fire in order of their due time (then of scheduling). After stop(), new work
// and timers are dropped silently and pending ones never run.
class Executor {
 public:
  // Move-only; small work is kept without a heap allocation.
  using Work = Task;
  using TimerId = uint64_t;  // 0 is never a timer
  static constexpr TimerId kNoTimer = 0;

  virtual ~Executor() = default;

  virtual void post(Work work) = 0;

  // Runs `work` once, `delay` seconds from now (never earlier); `leeway` is how late it may be
  // allowed to run when the platform can coalesce. Answers an id for cancel().
  virtual TimerId schedule(double delay, double leeway, Work work) = 0;

  // Cancels a timer that has not fired yet. False when it already ran, was cancelled or is unknown.
  virtual bool cancel(TimerId timer) = 0;

  // Runs `work` on this executor and waits for it. Refused (false, nothing run) when called from
  // this executor itself, which would deadlock, and when the executor is stopped.
  [[nodiscard]] virtual bool sync(Work work) = 0;

  // True while the calling code runs on this executor.
  [[nodiscard]] virtual bool isCurrent() const = 0;

  // Calls `onReadable` on this executor whenever `fd` has data to read (level-triggered: again and
  // again until the caller drains it), until the answered watch is reset. The executor neither
  // reads nor closes `fd`; the caller keeps it open while the watch lives. Callable from any
  // thread. An empty watch means this executor cannot watch descriptors, is stopped, or `fd` is
  // unusable.
  [[nodiscard]] virtual ReadinessWatch watchReadable(int fd, Work onReadable) {
    (void)fd;
    (void)onReadable;
    return {};
  }
  // The same for room to write (a full socket buffer drained): level-triggered too, so reset the
  // watch once nothing waits to be written.
  [[nodiscard]] virtual ReadinessWatch watchWritable(int fd, Work onWritable) {
    (void)fd;
    (void)onWritable;
    return {};
  }
};

}  // namespace korvane

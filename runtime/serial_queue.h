#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/executor.h"
#include "runtime/task.h"

namespace korvane::detail {

// The posted work and the one-shot timers behind the Asio and the Qt executors. Posts run one at a
// time in post order, across threads; timers in order of due time, then of scheduling. The loop
// that backs it is asked through `wake` to call drain() soon, at most once until that drain
// begins; it arms its own timer for earliest() and calls fireDue() then. Everything but drain()
// and fireDue() (the loop's thread) is callable from any thread. In steady state nothing is
// allocated: the queue and the agenda reuse their slots, and small work sits inside its Task.
class SerialQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SerialQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task work);
  struct Scheduled {
    Executor::TimerId id = Executor::kNoTimer;  // kNoTimer when stopped or without work
    bool earliest = false;                      // it comes first now: re-arm
  };
  Scheduled schedule(TimePoint due, Task work);
  struct Cancelled {
    bool found = false;     // it was pending
    bool earliest = false;  // it came first: re-arm
  };
  Cancelled cancel(Executor::TimerId timer);
  [[nodiscard]] std::optional<TimePoint> earliest();

  // Runs what was queued when the drain began, then wakes the loop again if more is waiting, so
  // that the loop's other events get their turn.
  void drain();
  // Runs the timers due at `now`; those that come due while they run wait for the next call.
  void fireDue(TimePoint now);

  // Drops what is pending and every later call. The dropped work is destroyed outside the lock.
  void stop();
  [[nodiscard]] bool stopped() const;

 private:
  struct Slot {
    Task work;
    uint32_t generation = 0;
    bool pending = false;
  };
  struct Due {
    TimePoint due;
    uint64_t order = 0;
    uint32_t slot = 0;
    uint32_t generation = 0;
  };
  static bool later(const Due& a, const Due& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }
  // Under the lock: drops agenda entries whose timer is gone from its top.
  void pruneLocked();
  [[nodiscard]] bool liveLocked(const Due& due) const;
  Task takeFrontLocked();

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  bool drainWanted_ = false;
  // A ring of posted work: count_ entries from head_, growing by doubling.
  std::vector<Task> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // The agenda: a heap of due times over slots that hold the work; a cancelled timer leaves its
  // entry behind until it reaches the top.
  std::vector<Due> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  std::size_t cancelled_ = 0;  // entries of cancelled timers still in the heap, about
  uint64_t order_ = 0;
};

}  // namespace korvane::detail

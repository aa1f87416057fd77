#pragma once

// Internal to the Asio executors: the queue, the timer agenda and the descriptor watches over one
// io_context, shared by the executor that owns a thread and the one run on the main thread.

// A standard header before Asio: Asio picks its allocator from the library's configuration macros,
// and every file that includes it must pick the same one.
#include <cstddef>
// clang-format off
#include <asio.hpp>
// clang-format on
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "runtime/executor.h"
#include "runtime/serial_queue.h"

namespace korvane::detail {

// Posted work and timers are kept in a SerialQueue rather than in Asio's queue, because Asio runs
// work posted from inside a handler after work posted meanwhile from other threads; here post
// order is kept across threads. Timers share one steady_timer armed for the earliest due time, so
// equal due times fire in scheduling order. The mutex guards the watches other threads touch; the
// Asio objects themselves are used only by the thread that runs the context.
class AsioLoop : public std::enable_shared_from_this<AsioLoop> {
 public:
  AsioLoop();
  ~AsioLoop();
  AsioLoop(const AsioLoop&) = delete;
  AsioLoop& operator=(const AsioLoop&) = delete;

  asio::io_context& context() { return context_; }

  void post(Executor::Work work);
  Executor::TimerId schedule(double delay, Executor::Work work);
  bool cancel(Executor::TimerId timer);
  // The caller has refused calls from the loop's own thread.
  bool sync(Executor::Work work);
  enum class Readiness { readable, writable };
  ReadinessWatch watch(int fd, Readiness readiness, Executor::Work onReady);

  // Drops what is pending and every later call; run() returns. Any thread.
  void stop();
  [[nodiscard]] bool stopped() const;

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Watch;

  void rearm();
  void fireDue();
  void arm(const std::shared_ptr<Watch>& watch);
  void cancelWatch(uint64_t id);

  // First member: destroyed last, after the timer and the watches that use it.
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;

  SerialQueue queue_;
  mutable std::mutex mutex_;
  uint64_t lastWatch_ = 0;
  std::unordered_map<uint64_t, std::shared_ptr<Watch>> watches_;

  // Only on the thread that runs the context.
  asio::steady_timer timer_;
  std::optional<SteadyClock::time_point> armedFor_;
};

}  // namespace korvane::detail

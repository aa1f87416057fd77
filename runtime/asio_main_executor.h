#pragma once

#include <memory>
#include <string>
#include <thread>

#include "runtime/executor.h"

namespace korvane {

namespace detail {
class AsioLoop;
}

// The main thread's executor when no UI toolkit drives the loop (headless, tools): an Asio
// io_context run on the thread that created it, by run() or runFor(). Work, timers and descriptor
// watches run there; isCurrent() is true on that thread. Other threads may post, schedule, cancel,
// sync (which waits until the loop runs the work) and stop.
class AsioMainExecutor final : public Executor {
 public:
  explicit AsioMainExecutor(std::string label);
  ~AsioMainExecutor() override;
  AsioMainExecutor(const AsioMainExecutor&) = delete;
  AsioMainExecutor& operator=(const AsioMainExecutor&) = delete;

  void post(Work work) override;
  TimerId schedule(double delay, double leeway, Work work) override;
  bool cancel(TimerId timer) override;
  [[nodiscard]] bool sync(Work work) override;
  [[nodiscard]] bool isCurrent() const override;
  [[nodiscard]] ReadinessWatch watchReadable(int fd, Work onReadable) override;
  [[nodiscard]] ReadinessWatch watchWritable(int fd, Work onWritable) override;

  // Runs the loop until stop(). Call on the creating thread.
  void run();
  // Runs the loop for at most `seconds`, returning earlier when stopped.
  void runFor(double seconds);
  // Ends run() and drops everything pending and every later call. Any thread.
  void stop();
  [[nodiscard]] bool stopped() const;
  [[nodiscard]] const std::string& label() const { return label_; }

 private:
  std::string label_;
  std::shared_ptr<detail::AsioLoop> loop_;
  std::thread::id owner_;
};

}  // namespace korvane

#pragma once

#include <string>

#include "runtime/asio_loop_executor.h"

namespace korvane {

// The main thread's executor when no UI toolkit drives the loop (headless, tools): an Asio
// io_context run on the thread that created it, by run() or runFor(). Work, timers and descriptor
// watches run there; isCurrent() is true on that thread. Other threads may post, schedule, cancel,
// sync (which waits until the loop runs the work) and stop.
class AsioMainExecutor final : public detail::AsioLoopExecutor {
 public:
  explicit AsioMainExecutor(std::string label);
  ~AsioMainExecutor() override;
  AsioMainExecutor(const AsioMainExecutor&) = delete;
  AsioMainExecutor& operator=(const AsioMainExecutor&) = delete;

  // Runs the loop until stop(). Call on the creating thread.
  void run();
  // Runs the loop for at most `seconds`, returning earlier when stopped.
  void runFor(double seconds);
  // Ends run() and drops everything pending and every later call. Any thread.
  void stop();
};

}  // namespace korvane

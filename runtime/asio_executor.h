#pragma once

#include <string>
#include <thread>

#include "runtime/asio_loop_executor.h"

namespace korvane {

// A serial queue on a thread of its own, over one Asio io_context: posts, one-shot timers at the
// steady clock's resolution (the leeway is not used) and descriptor watches, all run on that
// thread. Callable from any thread. Destruction stops and joins the thread; never destroy it from
// its own thread.
class AsioExecutor final : public detail::AsioLoopExecutor {
 public:
  // `label` names the queue ("org.korvane.Korvane.bluetooth"); its last component names the thread.
  explicit AsioExecutor(std::string label);
  ~AsioExecutor() override;
  AsioExecutor(const AsioExecutor&) = delete;
  AsioExecutor& operator=(const AsioExecutor&) = delete;

  // Drops everything pending and every later call; waits for the work running now to end unless
  // called from that work.
  void stop();

 private:
  std::thread thread_;
};

}  // namespace korvane

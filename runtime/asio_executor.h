#pragma once

#include <memory>
#include <string>
#include <thread>

#include "runtime/executor.h"

namespace korvane {

namespace detail {
class AsioLoop;
}

// A serial queue on a thread of its own, over one Asio io_context: posts, one-shot timers at the
// steady clock's resolution (the leeway is not used) and descriptor watches, all run on that
// thread. Callable from any thread. Destruction stops and joins the thread; never destroy it from
// its own thread.
class AsioExecutor final : public Executor {
 public:
  // `label` names the queue ("org.korvane.Korvane.bluetooth"); its last component names the thread.
  explicit AsioExecutor(std::string label);
  ~AsioExecutor() override;
  AsioExecutor(const AsioExecutor&) = delete;
  AsioExecutor& operator=(const AsioExecutor&) = delete;

  void post(Work work) override;
  TimerId schedule(double delay, double leeway, Work work) override;
  bool cancel(TimerId timer) override;
  [[nodiscard]] bool sync(Work work) override;
  [[nodiscard]] bool isCurrent() const override;
  [[nodiscard]] ReadinessWatch watchReadable(int fd, Work onReadable) override;
  [[nodiscard]] ReadinessWatch watchWritable(int fd, Work onWritable) override;

  // Drops everything pending and every later call; waits for the work running now to end unless
  // called from that work.
  void stop();
  [[nodiscard]] bool stopped() const;
  [[nodiscard]] const std::string& label() const { return label_; }

 private:
  std::string label_;
  std::shared_ptr<detail::AsioLoop> loop_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace korvane

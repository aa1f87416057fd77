#pragma once

#include <memory>
#include <string>
#include <thread>

#include "runtime/executor.h"

namespace korvane::detail {

class AsioLoop;

// What the two Asio executors share: every call goes to one AsioLoop, and the executor is current
// on the one thread that runs the loop, which the subclass names. Callable from any thread; sync()
// from the loop's own thread is refused.
class AsioLoopExecutor : public Executor {
 public:
  AsioLoopExecutor(const AsioLoopExecutor&) = delete;
  AsioLoopExecutor& operator=(const AsioLoopExecutor&) = delete;

  void post(Work work) override;
  TimerId schedule(double delay, double leeway, Work work) override;
  bool cancel(TimerId timer) override;
  [[nodiscard]] bool sync(Work work) override;
  [[nodiscard]] bool isCurrent() const override;
  [[nodiscard]] ReadinessWatch watchReadable(int fd, Work onReadable) override;
  [[nodiscard]] ReadinessWatch watchWritable(int fd, Work onWritable) override;

  [[nodiscard]] bool stopped() const;
  [[nodiscard]] const std::string& label() const { return label_; }

 protected:
  explicit AsioLoopExecutor(std::string label);
  ~AsioLoopExecutor() override;

  // The thread that runs the loop: isCurrent() is true there only.
  void setLoopThread(std::thread::id thread) { loopThread_ = thread; }
  [[nodiscard]] const std::shared_ptr<AsioLoop>& loop() const { return loop_; }

 private:
  std::string label_;
  std::shared_ptr<AsioLoop> loop_;
  std::thread::id loopThread_;
};

}  // namespace korvane::detail

#pragma once

#include <memory>
#include <string>

#include "runtime/executor.h"

namespace korvane {

// The main thread's executor in the desktop program: Qt's event loop runs posts, one-shot timers
// (at millisecond resolution, never early; the leeway is not used) and descriptor watches
// (QSocketNotifier), so the X connection, the D-Bus connections and every main-thread timer share
// the loop that draws the interface. Create, run and destroy it on the thread of the
// QCoreApplication, which must exist first; that thread is current. Other threads may post,
// schedule, cancel, sync (which waits until the loop runs the work), watch and stop.
//
// Posts keep their order across threads; timers due at the same time fire in scheduling order.
// While nothing is posted and no timer is pending, it arms no Qt timer at all.
class QtMainExecutor final : public Executor {
 public:
  explicit QtMainExecutor(std::string label);
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(Work work) override;
  TimerId schedule(double delay, double leeway, Work work) override;
  bool cancel(TimerId timer) override;
  [[nodiscard]] bool sync(Work work) override;
  [[nodiscard]] bool isCurrent() const override;
  [[nodiscard]] ReadinessWatch watchReadable(int fd, Work onReadable) override;
  [[nodiscard]] ReadinessWatch watchWritable(int fd, Work onWritable) override;

  // Drops everything pending and every later call; waiting syncs answer false. Any thread. The Qt
  // loop itself keeps running: ending it is the application's business.
  void stop();
  [[nodiscard]] bool stopped() const;
  [[nodiscard]] const std::string& label() const { return label_; }

 private:
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
};

}  // namespace korvane

/*
 * Passes calls on to the one AsioLoop made in the constructor; the thread check is all that is
 * decided here.
 */
#include "runtime/asio_loop_executor.h"

#include <utility>

#include "runtime/asio_loop.h"

namespace korvane::detail {

// The loop must be owned by a shared_ptr, because its watches take a weak_from_this() to it.
AsioLoopExecutor::AsioLoopExecutor(std::string label)
    : label_(std::move(label)), loop_(std::make_shared<AsioLoop>()) {}

AsioLoopExecutor::~AsioLoopExecutor() = default;

void AsioLoopExecutor::post(Work work) {
  loop_->post(std::move(work));
}

Executor::TimerId AsioLoopExecutor::schedule(double delay, double /*leeway*/, Work work) {
  return loop_->schedule(delay, std::move(work));
}

bool AsioLoopExecutor::cancel(TimerId timer) {
  return loop_->cancel(timer);
}

bool AsioLoopExecutor::sync(Work work) {
  // The loop's sync() blocks on a future that the loop's own thread has to fulfil, so waiting on
  // that thread would never end.
  if (isCurrent())
    return false;
  return loop_->sync(std::move(work));
}

bool AsioLoopExecutor::isCurrent() const {
  return std::this_thread::get_id() == loopThread_;
}

ReadinessWatch AsioLoopExecutor::watchReadable(int fd, Work onReadable) {
  return loop_->watch(fd, AsioLoop::Readiness::readable, std::move(onReadable));
}

ReadinessWatch AsioLoopExecutor::watchWritable(int fd, Work onWritable) {
  return loop_->watch(fd, AsioLoop::Readiness::writable, std::move(onWritable));
}

bool AsioLoopExecutor::stopped() const {
  return loop_->stopped();
}

}  // namespace korvane::detail

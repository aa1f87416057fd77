#include "runtime/asio_main_executor.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/asio_loop.h"

namespace korvane {

AsioMainExecutor::AsioMainExecutor(std::string label)
    : label_(std::move(label)),
      loop_(std::make_shared<detail::AsioLoop>()),
      owner_(std::this_thread::get_id()) {}

AsioMainExecutor::~AsioMainExecutor() {
  stop();
}

void AsioMainExecutor::post(Work work) {
  loop_->post(std::move(work));
}

Executor::TimerId AsioMainExecutor::schedule(double delay, double /*leeway*/, Work work) {
  return loop_->schedule(delay, std::move(work));
}

bool AsioMainExecutor::cancel(TimerId timer) {
  return loop_->cancel(timer);
}

bool AsioMainExecutor::sync(Work work) {
  if (isCurrent())
    return false;
  return loop_->sync(std::move(work));
}

bool AsioMainExecutor::isCurrent() const {
  return std::this_thread::get_id() == owner_;
}

ReadinessWatch AsioMainExecutor::watchReadable(int fd, Work onReadable) {
  return loop_->watch(fd, detail::AsioLoop::Readiness::readable, std::move(onReadable));
}

ReadinessWatch AsioMainExecutor::watchWritable(int fd, Work onWritable) {
  return loop_->watch(fd, detail::AsioLoop::Readiness::writable, std::move(onWritable));
}

void AsioMainExecutor::run() {
  if (!loop_->stopped())
    loop_->context().run();
}

void AsioMainExecutor::runFor(double seconds) {
  if (loop_->stopped() || !(seconds > 0))
    return;
  loop_->context().run_for(std::chrono::ceil<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9))));
}

void AsioMainExecutor::stop() {
  loop_->stop();
}

bool AsioMainExecutor::stopped() const {
  return loop_->stopped();
}

}  // namespace korvane

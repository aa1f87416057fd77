#include "runtime/asio_executor.h"

#include <pthread.h>

#include <utility>

#include "runtime/asio_loop.h"

namespace korvane {
namespace {

// Linux keeps 15 characters of a thread's name: the label's last component ("bluetooth").
std::string threadName(const std::string& label) {
  const std::size_t dot = label.rfind('.');
  std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
  if (name.size() > 15)
    name.resize(15);
  return name;
}

}  // namespace

AsioExecutor::AsioExecutor(std::string label)
    : label_(std::move(label)), loop_(std::make_shared<detail::AsioLoop>()) {
  // The thread holds the loop too, so that the loop outlives the last handler it runs.
  thread_ = std::thread([loop = loop_, name = threadName(label_)] {
    pthread_setname_np(pthread_self(), name.c_str());
    loop->context().run();
  });
  threadId_ = thread_.get_id();
}

AsioExecutor::~AsioExecutor() {
  stop();
  if (thread_.joinable())
    thread_.detach();  // only when destroyed from its own thread
}

void AsioExecutor::post(Work work) {
  loop_->post(std::move(work));
}

Executor::TimerId AsioExecutor::schedule(double delay, double /*leeway*/, Work work) {
  return loop_->schedule(delay, std::move(work));
}

bool AsioExecutor::cancel(TimerId timer) {
  return loop_->cancel(timer);
}

bool AsioExecutor::sync(Work work) {
  if (isCurrent())
    return false;
  return loop_->sync(std::move(work));
}

bool AsioExecutor::isCurrent() const {
  return std::this_thread::get_id() == threadId_;
}

ReadinessWatch AsioExecutor::watchReadable(int fd, Work onReadable) {
  return loop_->watch(fd, detail::AsioLoop::Readiness::readable, std::move(onReadable));
}

ReadinessWatch AsioExecutor::watchWritable(int fd, Work onWritable) {
  return loop_->watch(fd, detail::AsioLoop::Readiness::writable, std::move(onWritable));
}

void AsioExecutor::stop() {
  loop_->stop();
  if (thread_.joinable() && !isCurrent())
    thread_.join();
}

bool AsioExecutor::stopped() const {
  return loop_->stopped();
}

}  // namespace korvane

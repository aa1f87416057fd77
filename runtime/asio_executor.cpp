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

AsioExecutor::AsioExecutor(std::string label) : AsioLoopExecutor(std::move(label)) {
  // The thread holds the loop too, so that the loop outlives the last handler it runs.
  thread_ = std::thread([loop = loop(), name = threadName(this->label())] {
    pthread_setname_np(pthread_self(), name.c_str());
    loop->context().run();
  });
  setLoopThread(thread_.get_id());
}

AsioExecutor::~AsioExecutor() {
  stop();
  if (thread_.joinable())
    thread_.detach();  // only when destroyed from its own thread
}

void AsioExecutor::stop() {
  loop()->stop();
  if (thread_.joinable() && !isCurrent())
    thread_.join();
}

}  // namespace korvane

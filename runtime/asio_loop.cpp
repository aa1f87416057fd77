#include "runtime/asio_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <vector>

namespace korvane::detail {
namespace {

// Never earlier than asked: round up to the clock's tick. Far futures are capped so that the sum
// cannot overflow.
std::chrono::steady_clock::duration toDuration(double seconds) {
  constexpr double kLongest = 1e9;  // about 31 years
  if (!(seconds > 0))
    return {};
  return std::chrono::ceil<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongest)));
}

}  // namespace

struct AsioLoop::Watch {
  Watch(asio::io_context& context, Readiness awaited, Executor::Work callback)
      : descriptor(context), readiness(awaited), onReady(std::move(callback)) {}
  asio::posix::stream_descriptor descriptor;  // a duplicate of the caller's descriptor
  Readiness readiness;
  Executor::Work onReady;
  std::atomic<bool> active{true};
};

AsioLoop::AsioLoop()
    : keepRunning_(asio::make_work_guard(context_)),
      queue_([this] { asio::post(context_, [this] { queue_.drain(); }); }),
      timer_(context_) {}

AsioLoop::~AsioLoop() {
  stop();
  // No thread runs the context any more: close what is open and let the aborted waits and stale
  // drains run to their early returns, so that no handler outlives the loop holding a watch.
  decltype(watches_) watches;
  {
    std::lock_guard lock(mutex_);
    watches.swap(watches_);
  }
  for (auto& [id, watch] : watches) {
    watch->active = false;
    asio::error_code ignored;
    watch->descriptor.close(ignored);
  }
  try {
    timer_.cancel();
    context_.restart();
    context_.poll();
  } catch (const std::exception&) {
    // Only the stale handlers above run here, and they return at once; nothing is left to clean.
  }
}

void AsioLoop::post(Executor::Work work) {
  queue_.post(std::move(work));
}

Executor::TimerId AsioLoop::schedule(double delay, Executor::Work work) {
  const SerialQueue::Scheduled scheduled =
      queue_.schedule(SteadyClock::now() + toDuration(delay), std::move(work));
  if (scheduled.earliest)
    asio::post(context_, [this] { rearm(); });
  return scheduled.id;
}

bool AsioLoop::cancel(Executor::TimerId timer) {
  // The armed steady_timer may now wake for nothing; fireDue() then simply re-arms.
  return queue_.cancel(timer).found;
}

void AsioLoop::rearm() {
  const std::optional<SteadyClock::time_point> earliest = queue_.earliest();
  if (!earliest || armedFor_ == earliest)
    return;
  armedFor_ = earliest;
  timer_.expires_at(*earliest);
  timer_.async_wait([this](const asio::error_code& error) {
    if (error == asio::error::operation_aborted)
      return;
    armedFor_.reset();
    fireDue();
  });
}

void AsioLoop::fireDue() {
  // Timers that come due while these run wait for the next turn, after posted work.
  queue_.fireDue(SteadyClock::now());
  rearm();
}

bool AsioLoop::sync(Executor::Work work) {
  if (!work)
    return false;
  // Answers false if the work is dropped unrun, when the loop stops first.
  struct Completion {
    std::promise<bool> promise;
    bool done = false;
    ~Completion() {
      if (!done)
        promise.set_value(false);
    }
  };
  auto completion = std::make_shared<Completion>();
  std::future<bool> result = completion->promise.get_future();
  post([completion, &work] {
    work();
    completion->done = true;
    completion->promise.set_value(true);
  });
  completion.reset();
  return result.get();
}

ReadinessWatch AsioLoop::watch(int fd, Readiness readiness, Executor::Work onReady) {
  if (fd < 0 || !onReady || stopped())
    return {};
  // Asio owns and closes what it watches; the caller keeps its own descriptor.
  const int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0)
    return {};
  auto watch = std::make_shared<Watch>(context_, readiness, std::move(onReady));
  asio::error_code error;
  watch->descriptor.assign(duplicate, error);
  if (error) {
    close(duplicate);
    return {};
  }
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (queue_.stopped()) {
      watch->descriptor.close(error);
      return {};
    }
    id = ++lastWatch_;
    watches_.emplace(id, watch);
  }
  asio::post(context_, [this, watch] { arm(watch); });
  return ReadinessWatch([loop = weak_from_this(), id] {
    if (auto alive = loop.lock())
      alive->cancelWatch(id);
  });
}

void AsioLoop::arm(const std::shared_ptr<Watch>& watch) {
  if (!watch->active || stopped())
    return;
  const auto awaited = watch->readiness == Readiness::readable
                           ? asio::posix::stream_descriptor::wait_read
                           : asio::posix::stream_descriptor::wait_write;
  watch->descriptor.async_wait(awaited, [this, watch](const asio::error_code& error) {
    if (error || !watch->active || stopped())
      return;
    watch->onReady();
    arm(watch);
  });
}

void AsioLoop::cancelWatch(uint64_t id) {
  std::shared_ptr<Watch> watch;
  {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end())
      return;
    watch = std::move(it->second);
    watches_.erase(it);
  }
  watch->active = false;
  // The descriptor belongs to the running thread; close it there.
  asio::post(context_, [watch] {
    asio::error_code ignored;
    watch->descriptor.close(ignored);
  });
}

void AsioLoop::stop() {
  if (queue_.stopped())
    return;
  queue_.stop();
  context_.stop();
}

bool AsioLoop::stopped() const {
  return queue_.stopped();
}

}  // namespace korvane::detail

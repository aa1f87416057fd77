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

AsioLoop::AsioLoop() : keepRunning_(asio::make_work_guard(context_)), timer_(context_) {}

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
  if (!work)
    return;
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return;
    queue_.push_back(std::move(work));
    if (drainPosted_)
      return;
    drainPosted_ = true;
  }
  asio::post(context_, [this] { drain(); });
}

void AsioLoop::drain() {
  // Runs what was queued when the drain began, then yields to timers and descriptors.
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = queue_.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    Executor::Work work;
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || queue_.empty()) {
        drainPosted_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || queue_.empty()) {
      drainPosted_ = false;
      return;
    }
  }
  asio::post(context_, [this] { drain(); });
}

Executor::TimerId AsioLoop::schedule(double delay, Executor::Work work) {
  if (!work)
    return Executor::kNoTimer;
  const SteadyClock::time_point due = SteadyClock::now() + toDuration(delay);
  Executor::TimerId id = Executor::kNoTimer;
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return Executor::kNoTimer;
    id = ++lastTimer_;
    agenda_.emplace(Key{due, id}, std::move(work));
    dueById_.emplace(id, due);
    if (agenda_.begin()->first.second != id)
      return id;  // an earlier timer is armed already
  }
  asio::post(context_, [this] { rearm(); });
  return id;
}

bool AsioLoop::cancel(Executor::TimerId timer) {
  Executor::Work dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = dueById_.find(timer);
    if (it == dueById_.end())
      return false;
    auto entry = agenda_.find(Key{it->second, timer});
    dropped = std::move(entry->second);
    agenda_.erase(entry);
    dueById_.erase(it);
  }
  // The armed steady_timer may now wake for nothing; fireDue() then simply re-arms.
  return true;
}

void AsioLoop::rearm() {
  SteadyClock::time_point earliest;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || agenda_.empty())
      return;
    earliest = agenda_.begin()->first.first;
  }
  if (armedFor_ == earliest)
    return;
  armedFor_ = earliest;
  timer_.expires_at(earliest);
  timer_.async_wait([this](const asio::error_code& error) {
    if (error == asio::error::operation_aborted)
      return;
    armedFor_.reset();
    fireDue();
  });
}

void AsioLoop::fireDue() {
  // Timers that come due while these run wait for the next turn, after posted work.
  const SteadyClock::time_point now = SteadyClock::now();
  for (;;) {
    Executor::Work work;
    {
      std::lock_guard lock(mutex_);
      if (stopped_)
        return;
      if (agenda_.empty() || agenda_.begin()->first.first > now)
        break;
      auto first = agenda_.begin();
      work = std::move(first->second);
      dueById_.erase(first->first.second);
      agenda_.erase(first);
    }
    work();
  }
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
    if (stopped_) {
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
  std::deque<Executor::Work> queue;
  std::map<Key, Executor::Work> agenda;
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return;
    stopped_ = true;
    queue.swap(queue_);
    agenda.swap(agenda_);
    dueById_.clear();
  }
  context_.stop();
  // `queue` and `agenda` die here, outside the lock: their destructors may post (and be dropped),
  // and waiting sync() callers are released.
}

bool AsioLoop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace korvane::detail

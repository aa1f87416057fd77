#include "ui/qt_main_executor.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration toDuration(double seconds) {
  constexpr double kLongest = 1e9;  // about 31 years; the sum cannot overflow
  if (!(seconds > 0))
    return {};
  return std::chrono::ceil<SteadyClock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongest)));
}

// Qt's timers count whole milliseconds: round up, so that nothing fires early.
int timerMilliseconds(SteadyClock::duration wait) {
  if (wait <= SteadyClock::duration::zero())
    return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

// What the executor, its Qt objects and its handed-out watches share. The mutex guards what other
// threads touch; the Qt objects (context, timer, notifiers) are used on the loop's thread only.
struct QtMainExecutor::State {
  using Key = std::pair<SteadyClock::time_point, TimerId>;
  struct Watch {
    int fd = -1;
    QSocketNotifier::Type type = QSocketNotifier::Read;
    Work onReady;
    std::atomic<bool> active{true};
    // Loop thread only; a child of the context, so that none outlives the executor.
    QSocketNotifier* notifier = nullptr;
  };

  std::thread::id thread = std::this_thread::get_id();
  // Receives the loop-thread calls; deleting it discards those still queued.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  QTimer* timer = nullptr;  // a child of context

  mutable std::mutex mutex;
  bool stopped = false;
  std::deque<Work> queue;
  bool drainPosted = false;
  TimerId lastTimer = kNoTimer;
  std::map<Key, Work> agenda;
  std::unordered_map<TimerId, SteadyClock::time_point> dueById;
  uint64_t lastWatch = 0;
  std::unordered_map<uint64_t, std::shared_ptr<Watch>> watches;

  std::optional<SteadyClock::time_point> armedFor;  // loop thread only

  State() {
    timer = new QTimer(context.get());  // owned by its parent, as Qt objects are
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context.get(), [this] {
      armedFor.reset();
      fireDue();
    });
  }

  [[nodiscard]] bool onLoop() const { return std::this_thread::get_id() == thread; }

  template <class Call>
  void onLoopSoon(Call call) {
    QMetaObject::invokeMethod(context.get(), std::move(call), Qt::QueuedConnection);
  }

  void drain() {
    // What was queued when the drain began, then the loop's other events get their turn.
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex);
      count = queue.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
      Work work;
      {
        std::lock_guard lock(mutex);
        if (stopped || queue.empty()) {
          drainPosted = false;
          return;
        }
        work = std::move(queue.front());
        queue.pop_front();
      }
      work();
    }
    {
      std::lock_guard lock(mutex);
      if (stopped || queue.empty()) {
        drainPosted = false;
        return;
      }
    }
    onLoopSoon([this] { drain(); });
  }

  void rearm() {
    SteadyClock::time_point earliest;
    {
      std::lock_guard lock(mutex);
      if (stopped || agenda.empty()) {
        armedFor.reset();
        timer->stop();
        return;
      }
      earliest = agenda.begin()->first.first;
    }
    if (armedFor == earliest)
      return;
    armedFor = earliest;
    timer->start(timerMilliseconds(earliest - SteadyClock::now()));
  }

  void fireDue() {
    const SteadyClock::time_point now = SteadyClock::now();
    for (;;) {
      Work work;
      {
        std::lock_guard lock(mutex);
        if (stopped)
          return;
        if (agenda.empty() || agenda.begin()->first.first > now)
          break;
        auto first = agenda.begin();
        work = std::move(first->second);
        dueById.erase(first->first.second);
        agenda.erase(first);
      }
      work();
    }
    rearm();
  }

  void arm(const std::shared_ptr<Watch>& watch) const {
    if (!watch->active || watch->notifier)
      return;
    // Owned by its parent, as Qt objects are.
    watch->notifier = new QSocketNotifier(watch->fd, watch->type, context.get());
    // The connection keeps the watch alive while the notifier lives, also through a callback
    // that resets its own watch.
    QObject::connect(watch->notifier, &QSocketNotifier::activated, context.get(), [watch] {
      if (watch->active)
        watch->onReady();
    });
  }

  // Loop thread. A notifier may be the one whose signal is running: delete it from the loop.
  static void disarm(const std::shared_ptr<Watch>& watch) {
    if (watch->notifier != nullptr) {
      watch->notifier->setEnabled(false);
      std::exchange(watch->notifier, nullptr)->deleteLater();
    }
  }

  void cancelWatch(uint64_t id) {
    std::shared_ptr<Watch> watch;
    {
      std::lock_guard lock(mutex);
      auto it = watches.find(id);
      if (it == watches.end())
        return;
      watch = std::move(it->second);
      watches.erase(it);
    }
    watch->active = false;
    if (onLoop())
      disarm(watch);
    else
      onLoopSoon([watch] { disarm(watch); });
  }

  ReadinessWatch watch(int fd, QSocketNotifier::Type type, Work onReady) {
    if (fd < 0 || !onReady || fcntl(fd, F_GETFD) == -1)
      return {};
    auto entry = std::make_shared<Watch>();
    entry->fd = fd;
    entry->type = type;
    entry->onReady = std::move(onReady);
    uint64_t id = 0;
    {
      std::lock_guard lock(mutex);
      if (stopped)
        return {};
      id = ++lastWatch;
      watches.emplace(id, entry);
    }
    if (onLoop())
      arm(entry);
    else
      onLoopSoon([this, entry] { arm(entry); });
    return ReadinessWatch([weak = std::weak_ptr<State>(selfHandle), id] {
      if (auto alive = weak.lock())
        alive->cancelWatch(id);
    });
  }

  void stop() {
    std::deque<Work> dropped;
    std::map<Key, Work> droppedTimers;
    decltype(watches) droppedWatches;
    {
      std::lock_guard lock(mutex);
      if (stopped)
        return;
      stopped = true;
      dropped.swap(queue);
      droppedTimers.swap(agenda);
      dueById.clear();
      droppedWatches.swap(watches);
    }
    for (auto& [id, entry] : droppedWatches)
      entry->active = false;
    const auto release = [this, watchesToDrop = std::move(droppedWatches)] {
      timer->stop();
      armedFor.reset();
      for (const auto& [id, entry] : watchesToDrop)
        disarm(entry);
    };
    if (onLoop())
      release();
    else
      onLoopSoon(release);
    // The dropped work dies here, outside the lock: waiting syncs are released.
  }

  // Set by the executor right after creation, for the watches' weak handles.
  std::weak_ptr<State> selfHandle;
};

QtMainExecutor::QtMainExecutor(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  state_->selfHandle = state_;
}

QtMainExecutor::~QtMainExecutor() {
  stop();
  // Deleting the context here, on the loop's thread, discards the calls still queued for it.
  state_->context.reset();
}

void QtMainExecutor::post(Work work) {
  if (!work)
    return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped)
      return;
    state_->queue.push_back(std::move(work));
    if (state_->drainPosted)
      return;
    state_->drainPosted = true;
  }
  state_->onLoopSoon([state = state_.get()] { state->drain(); });
}

Executor::TimerId QtMainExecutor::schedule(double delay, double leeway, Work work) {
  (void)leeway;
  if (!work)
    return kNoTimer;
  const SteadyClock::time_point due = SteadyClock::now() + toDuration(delay);
  TimerId id = kNoTimer;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped)
      return kNoTimer;
    id = ++state_->lastTimer;
    state_->agenda.emplace(State::Key{due, id}, std::move(work));
    state_->dueById.emplace(id, due);
    if (state_->agenda.begin()->first.second != id)
      return id;  // an earlier timer is armed already
  }
  if (state_->onLoop())
    state_->rearm();
  else
    state_->onLoopSoon([state = state_.get()] { state->rearm(); });
  return id;
}

bool QtMainExecutor::cancel(TimerId timer) {
  Work dropped;
  bool wasFirst = false;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->dueById.find(timer);
    if (it == state_->dueById.end())
      return false;
    auto entry = state_->agenda.find(State::Key{it->second, timer});
    wasFirst = entry == state_->agenda.begin();
    dropped = std::move(entry->second);
    state_->agenda.erase(entry);
    state_->dueById.erase(it);
  }
  // Re-armed for the next one, or stopped: no wake-up for a timer that is gone.
  if (wasFirst) {
    if (state_->onLoop())
      state_->rearm();
    else
      state_->onLoopSoon([state = state_.get()] { state->rearm(); });
  }
  return true;
}

bool QtMainExecutor::sync(Work work) {
  if (!work || isCurrent() || stopped())
    return false;
  // Answers false when the work is dropped unrun, because the executor stopped first.
  struct Completion {
    std::promise<bool> promise;
    bool done = false;
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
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

bool QtMainExecutor::isCurrent() const {
  return state_->onLoop();
}

ReadinessWatch QtMainExecutor::watchReadable(int fd, Work onReadable) {
  return state_->watch(fd, QSocketNotifier::Read, std::move(onReadable));
}

ReadinessWatch QtMainExecutor::watchWritable(int fd, Work onWritable) {
  return state_->watch(fd, QSocketNotifier::Write, std::move(onWritable));
}

void QtMainExecutor::stop() {
  state_->stop();
}

bool QtMainExecutor::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

}  // namespace korvane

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
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/serial_queue.h"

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

// What the executor, its Qt objects and its handed-out watches share. The posts and timers are the
// runtime's SerialQueue, as for the Asio executors; the mutex guards the watches other threads
// touch; the Qt objects (context, timer, notifiers) are used on the loop's thread only.
struct QtMainExecutor::State {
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

  detail::SerialQueue queue{[this] { onLoopSoon([this] { queue.drain(); }); }};
  mutable std::mutex mutex;
  bool stopped = false;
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

  void rearm() {
    const std::optional<SteadyClock::time_point> earliest = queue.earliest();
    if (!earliest) {
      armedFor.reset();
      timer->stop();
      return;
    }
    if (armedFor == earliest)
      return;
    armedFor = earliest;
    timer->start(timerMilliseconds(*earliest - SteadyClock::now()));
  }

  void fireDue() {
    queue.fireDue(SteadyClock::now());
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
    decltype(watches) droppedWatches;
    {
      std::lock_guard lock(mutex);
      if (stopped)
        return;
      stopped = true;
      droppedWatches.swap(watches);
    }
    // The dropped work dies in there, outside any lock: waiting syncs are released.
    queue.stop();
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
  state_->queue.post(std::move(work));
}

Executor::TimerId QtMainExecutor::schedule(double delay, double leeway, Work work) {
  (void)leeway;
  const detail::SerialQueue::Scheduled scheduled =
      state_->queue.schedule(SteadyClock::now() + toDuration(delay), std::move(work));
  if (scheduled.earliest) {
    if (state_->onLoop())
      state_->rearm();
    else
      state_->onLoopSoon([state = state_.get()] { state->rearm(); });
  }
  return scheduled.id;
}

bool QtMainExecutor::cancel(TimerId timer) {
  const detail::SerialQueue::Cancelled cancelled = state_->queue.cancel(timer);
  // Re-armed for the next one, or stopped: no wake-up for a timer that is gone.
  if (cancelled.earliest) {
    if (state_->onLoop())
      state_->rearm();
    else
      state_->onLoopSoon([state = state_.get()] { state->rearm(); });
  }
  return cancelled.found;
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

/*
 * Opens sd-bus connections and runs them on an executor without blocking. Readable and writable
 * watches, deadline timers and posted flushes all lead into one processing pass, which drains
 * sd-bus and then arms what it needs next. A failure in that pass marks the connection broken,
 * drops the watches and posts the closing callback. Tasks reach the connection through a weak
 * pointer, so one that runs after its destruction does nothing.
 */
#include "platform/linux/dbus/bus_connection.h"

#include <poll.h>
#include <time.h>

#include <utility>

namespace korvane {

namespace {

// sd-bus gives its deadlines as absolute microseconds on this same clock, so the two can be
// subtracted.
uint64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

sd_bus* openBusClient(BusKind kind, const std::string& address) {
  sd_bus* bus = nullptr;
  int r;
  if (address.empty()) {
    r = kind == BusKind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0)
      r = sd_bus_set_address(bus, address.c_str());
    // Must come before the start: it makes sd-bus say hello to the daemon and obtain a unique
    // name.
    if (r >= 0)
      r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
      r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

std::unique_ptr<BusConnection> BusConnection::openSystem(Executor& executor) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0 || bus == nullptr)
    return nullptr;
  return serve(executor, bus, true);
}

std::unique_ptr<BusConnection> BusConnection::openSession(Executor& executor) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 || bus == nullptr)
    return nullptr;
  return serve(executor, bus, true);
}

std::unique_ptr<BusConnection> BusConnection::open(Executor& executor,
                                                   BusKind kind,
                                                   const std::string& address) {
  sd_bus* bus = openBusClient(kind, address);
  if (bus == nullptr)
    return nullptr;
  return serve(executor, bus, false);
}

std::unique_ptr<BusConnection> BusConnection::serve(Executor& executor,
                                                    sd_bus* bus,
                                                    bool requireWatch) {
  // From here the connection owns the bus, so the early return below also closes it.
  std::unique_ptr<BusConnection> connection(new BusConnection(executor, bus));
  const int fd = sd_bus_get_fd(bus);
  std::weak_ptr<BusConnection*> weak = connection->self_;
  connection->readable_ = executor.watchReadable(fd, [weak] {
    if (auto self = weak.lock())
      (*self)->process();
  });
  if (!connection->readable_ && requireWatch)
    return nullptr;
  // The first pass arms the write watch and the deadline, which nothing has set up yet.
  connection->flushSoon();
  return connection;
}

BusConnection::BusConnection(Executor& executor, sd_bus* bus)
    : executor_(executor), bus_(bus), self_(std::make_shared<BusConnection*>(this)) {}

BusConnection::~BusConnection() {
  // The weak pointers expire first, then the watches go while their descriptor is still open; the
  // bus closes last.
  self_.reset();
  readable_.reset();
  writable_.reset();
  if (timer_ != Executor::kNoTimer)
    executor_.cancel(timer_);
  // Whatever is still queued (an unregistration, a last reply) is worth a try; flush never waits
  // longer than the socket takes.
  sd_bus_flush_close_unref(bus_);
}

std::string BusConnection::uniqueName() const {
  const char* name = nullptr;
  if (sd_bus_get_unique_name(bus_, &name) < 0 || name == nullptr)
    return {};
  return name;
}

void BusConnection::flushSoon() {
  if (flushPosted_ || broken_)
    return;
  // Several sends before the task runs share one pass. The task clears the flag before processing,
  // so a send made during the pass can post another.
  flushPosted_ = true;
  executor_.post([weak = std::weak_ptr<BusConnection*>(self_)] {
    if (auto self = weak.lock()) {
      (*self)->flushPosted_ = false;
      (*self)->process();
    }
  });
}

void BusConnection::process() {
  if (broken_)
    return;
  // One call handles at most one message and returns a positive number while there was progress.
  // Messages already read into sd-bus's queue no longer make the descriptor readable, so stopping
  // early could leave them waiting.
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      closed();
      return;
    }
    if (r == 0)
      break;
  }
  rearm();
}

void BusConnection::rearm() {
  const int events = sd_bus_get_events(bus_);
  if (events < 0) {
    closed();
    return;
  }
  // A socket is writable nearly all the time, so this watch exists just while sd-bus has output
  // waiting; otherwise it would keep firing.
  if ((events & POLLOUT) != 0) {
    if (!writable_) {
      writable_ = executor_.watchWritable(sd_bus_get_fd(bus_),
                                          [weak = std::weak_ptr<BusConnection*>(self_)] {
                                            if (auto self = weak.lock())
                                              (*self)->process();
                                          });
    }
  } else {
    writable_.reset();
  }

  // UINT64_MAX stands for no deadline, both here and in timerDue_.
  uint64_t due = UINT64_MAX;
  if (sd_bus_get_timeout(bus_, &due) < 0)
    due = UINT64_MAX;
  // An unchanged deadline keeps its running timer.
  if (due == timerDue_)
    return;
  if (timer_ != Executor::kNoTimer)
    executor_.cancel(timer_);
  timer_ = Executor::kNoTimer;
  timerDue_ = due;
  if (due == UINT64_MAX)
    return;
  const uint64_t now = monotonicMicroseconds();
  // With now at 5000000 and due at 5250000 the delay is 0.25 s; a deadline already past gives 0,
  // which also avoids unsigned wraparound.
  const double delay = due > now ? static_cast<double>(due - now) / 1e6 : 0.0;
  // The fired timer is forgotten before processing; otherwise an equal deadline would look already
  // armed and get no new timer.
  timer_ = executor_.schedule(delay, 0, [weak = std::weak_ptr<BusConnection*>(self_)] {
    if (auto self = weak.lock()) {
      (*self)->timer_ = Executor::kNoTimer;
      (*self)->timerDue_ = UINT64_MAX;
      (*self)->process();
    }
  });
}

void BusConnection::closed() {
  if (broken_)
    return;
  broken_ = true;
  readable_.reset();
  writable_.reset();
  // Posted so that the callback runs outside the processing pass that found the failure.
  executor_.post([weak = std::weak_ptr<BusConnection*>(self_)] {
    if (auto self = weak.lock()) {
      // Calls a copy, which stays alive even if the callback destroys the connection and its
      // onClosed member.
      if (auto callback = (*self)->onClosed)
        callback();
    }
  });
}

}  // namespace korvane

/*
 * Follows logind on the system bus and tells observers when the session is locked or deactivated
 * and when the machine is about to sleep. open connects and subscribes; from then on the static
 * callbacks get the object through their data pointer, ignore messages that logind_ does not
 * accept, update locked_, active_ or sleeping_, and call notify. Alongside this the object holds a
 * delay inhibitor, a descriptor that keeps sleep waiting while observers react. It is requested at
 * subscription and again after each wake-up, and closed shortly after the sleep signal.
 */
#include "platform/linux/desktop/logind_session_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";

// A session path from a manager call with one argument that answers one ("o"); empty on failure.
template <class Argument>
std::string sessionCall(sd_bus* bus, const char* method, const char* type, Argument argument) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without the C compound literal
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, kService, kManagerPath, kManager, method, &error, &reply,
                                   type, argument);
  std::string path;
  const char* answer = nullptr;
  // The answer points into the reply, so it is copied before the reply is released.
  if (r >= 0 && sd_bus_message_read(reply, "o", &answer) >= 0 && answer)
    path = answer;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return path;
}

}  // namespace

std::unique_ptr<LogindSessionEvents> LogindSessionEvents::open(Executor& main,
                                                               const std::string& address) {
  auto connection = BusConnection::open(main, BusKind::system, address);
  if (!connection)
    return nullptr;
  std::unique_ptr<LogindSessionEvents> events(new LogindSessionEvents(main, std::move(connection)));
  if (!events->subscribe())
    return nullptr;
  return events;
}

LogindSessionEvents::LogindSessionEvents(Executor& main, std::unique_ptr<BusConnection> connection)
    : main_(main), connection_(std::move(connection)), bus_(connection_->bus()) {}

// Closes the inhibitor so that sleep is no longer delayed, then drops logind_ while the connection
// it was built on still exists.
LogindSessionEvents::~LogindSessionEvents() {
  releaseInhibitor();
  logind_.reset();
}

bool LogindSessionEvents::subscribe() {
  // Must exist before the matches below are added, because the callbacks use it without a null
  // check.
  logind_ = std::make_unique<BusNameOwner>(bus_, kService);
  sessionPath_ = sessionCall(bus_, "GetSessionByPID", "u", static_cast<uint32_t>(getpid()));
  // A process outside any session, such as a user service, gets no answer by its process id, so
  // the session named in the environment is tried. If that fails as well, only the sleep signal is
  // followed.
  if (sessionPath_.empty()) {
    if (const char* id = std::getenv("XDG_SESSION_ID")) {
      sessionPath_ = sessionCall(bus_, "GetSession", "s", id);
    }
  }
  if (sd_bus_match_signal(bus_, nullptr, kService, kManagerPath, kManager, "PrepareForSleep",
                          onPrepareForSleep, this) < 0) {
    return false;
  }
  if (!sessionPath_.empty()) {
    const char* path = sessionPath_.c_str();
    if (sd_bus_match_signal(bus_, nullptr, kService, path, kSession, "Lock", onLock, this) < 0 ||
        sd_bus_match_signal(bus_, nullptr, kService, path, kSession, "Unlock", onUnlock, this) <
            0 ||
        sd_bus_match_signal(bus_, nullptr, kService, path, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", onProperties, this) < 0) {
      return false;
    }
    // Read after the matches are in place, so a change in between still arrives as a signal. The
    // type 'b' is written as an int, hence no bool here. If the read fails, locked_ keeps its
    // value.
    int hint = 0;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without the C compound literal
    if (sd_bus_get_property_trivial(bus_, kService, path, kSession, "LockedHint", &error, 'b',
                                    &hint) >= 0) {
      locked_ = hint != 0;
    }
    sd_bus_error_free(&error);
  }
  takeInhibitor();
  return true;
}

// At most one inhibitor is held or requested at a time. The call is asynchronous, so the
// descriptor arrives later in onInhibit, and the flush sends the request out without waiting for
// the next turn of the bus.
void LogindSessionEvents::takeInhibitor() {
  if (inhibitor_ >= 0 || inhibitPending_)
    return;
  const std::string who(kInhibitWho);
  const std::string why(kInhibitWhy);
  if (sd_bus_call_method_async(bus_, nullptr, kService, kManagerPath, kManager, "Inhibit",
                               onInhibit, this, "ssss", "sleep", who.c_str(), why.c_str(),
                               "delay") >= 0) {
    inhibitPending_ = true;
    sd_bus_flush(bus_);
  }
}

void LogindSessionEvents::releaseInhibitor() {
  if (inhibitor_ < 0)
    return;
  // Closing the descriptor is what gives the lock back to logind. The -1 makes a second call
  // harmless and lets takeInhibitor ask again.
  close(inhibitor_);
  inhibitor_ = -1;
}

SessionEvents::ObserverId LogindSessionEvents::observe(SessionEvent event,
                                                       std::function<void()> handler) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::make_pair(event, std::move(handler)));
  return id;
}

void LogindSessionEvents::removeObserver(ObserverId id) {
  observers_.erase(id);
}

// Handlers may add or remove observers, so the ids are collected first and each is looked up again
// before its call. With observers 1, 2 and 3, if 1 removes 2, the lookup skips 2 and 3 still runs.
// An observer added meanwhile waits for the next event.
void LogindSessionEvents::notify(SessionEvent event) {
  std::vector<ObserverId> ids;
  for (const auto& [id, entry] : observers_) {
    if (entry.first == event)
      ids.push_back(id);
  }
  for (const ObserverId id : ids) {
    const auto it = observers_.find(id);
    if (it == observers_.end())
      continue;
    // Copied so that a handler that removes itself does not destroy the function being run.
    auto handler = it->second.second;
    handler();
  }
}

// The signal carries true before sleep and false after waking. Waking asks for a new inhibitor,
// ready for the next sleep.
int LogindSessionEvents::onPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<LogindSessionEvents*>(data);
  int sleeping = 0;
  if (!self->logind_->sent(message) || sd_bus_message_read(message, "b", &sleeping) < 0)
    return 0;
  self->sleeping_ = sleeping != 0;
  if (!self->sleeping_) {
    self->takeInhibitor();
    return 0;
  }
  self->notify(SessionEvent::willSleep);
  // What the observers queued goes out on other queues; give it a moment before letting go.
  self->main_.schedule(kSleepGrace, 0.05, [self, alive = std::weak_ptr<int>(self->alive_)] {
    if (!alive.expired() && self->sleeping_)
      self->releaseInhibitor();
  });
  return 0;
}

int LogindSessionEvents::onLock(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<LogindSessionEvents*>(data);
  if (!self->logind_->sent(message))
    return 0;
  // Set before notifying, so a LockedHint change to true that follows for the same lock does not
  // count as a new one in onProperties.
  self->locked_ = true;
  self->notify(SessionEvent::sessionDidResignActive);
  return 0;
}

int LogindSessionEvents::onUnlock(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<LogindSessionEvents*>(data);
  if (self->logind_->sent(message))
    self->locked_ = false;
  return 0;
}

int LogindSessionEvents::onProperties(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<LogindSessionEvents*>(data);
  const char* interface = nullptr;
  if (!self->logind_->sent(message) || sd_bus_message_read(message, "s", &interface) < 0 ||
      !interface || std::strcmp(interface, kSession) != 0) {
    return 0;
  }
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
    return 0;
  // One signal may carry both properties. Collecting the result means that LockedHint turning true
  // together with Active turning false notifies observers once, and only after both fields are up
  // to date.
  bool resigned = false;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0 || !name)
      return 0;
    const bool lockedHint = std::strcmp(name, "LockedHint") == 0;
    const bool active = std::strcmp(name, "Active") == 0;
    if ((lockedHint || active) && sd_bus_message_enter_container(message, 'v', "b") > 0) {
      int value = 0;
      if (sd_bus_message_read(message, "b", &value) < 0)
        return 0;
      (void)sd_bus_message_exit_container(message);
      if (lockedHint) {
        // Only a change from unlocked to locked counts; a repeated true leaves resigned alone.
        // Active works the other way round, from true to false.
        if (value && !self->locked_)
          resigned = true;
        self->locked_ = value != 0;
      } else {
        if (!value && self->active_)
          resigned = true;
        self->active_ = value != 0;
      }
    } else if (sd_bus_message_skip(message, "v") < 0) {
      return 0;
    }
    (void)sd_bus_message_exit_container(message);
  }
  if (resigned)
    self->notify(SessionEvent::sessionDidResignActive);
  return 0;
}

int LogindSessionEvents::onInhibit(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<LogindSessionEvents*>(data);
  // Cleared before the reply is examined, so that a refused request does not block later ones.
  self->inhibitPending_ = false;
  int fd = -1;
  if (sd_bus_message_is_method_error(message, nullptr) ||
      sd_bus_message_read(message, "h", &fd) < 0 || fd < 0) {
    return 0;
  }
  // The message owns its descriptor; keep our own copy. Asleep meanwhile: not needed any more.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0)
    return 0;
  // Nothing is lost by giving this copy up during sleep, because the wake-up signal requests a new
  // inhibitor.
  if (self->sleeping_ || self->inhibitor_ >= 0) {
    close(own);
    return 0;
  }
  self->inhibitor_ = own;
  return 0;
}
}  // namespace korvane

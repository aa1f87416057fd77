#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/session_events.h"
#include "platform/linux/dbus/bus_connection.h"
#include "platform/linux/dbus/bus_name_owner.h"
#include "runtime/executor.h"

namespace korvane {

// Session events from logind on the system bus: PrepareForSleep(true) is willSleep; the session's
// Lock signal, its LockedHint turning true and its Active turning false are sessionDidResignActive.
// A delay inhibitor for sleep is held while awake, so that what the observers set off (the release
// reports to the phones) can leave before the computer sleeps; it is let go kSleepGrace seconds
// after the observers ran and taken again on resume. Signals count only from the current owner of
// org.freedesktop.login1. The session is the caller's
// (GetSessionByPID), else $XDG_SESSION_ID's. logind knows nothing of display sleep: it never
// reports screensDidSleep (X11ScreenSaverEvents does). The bus is serviced on the main executor
// through a readiness watch (or by process() where the executor has none). Main executor only.
class LogindSessionEvents final : public SessionEvents {
 public:
  static constexpr double kSleepGrace = 0.25;
  static constexpr std::string_view kInhibitWho = "Korvane";
  static constexpr std::string_view kInhibitWhy = "Release the keyboard and mouse on the phones";

  // Connects to the system bus, or to `address` when given (tests). Absent without a bus.
  [[nodiscard]] static std::unique_ptr<LogindSessionEvents> open(Executor& main,
                                                                 const std::string& address = {});
  ~LogindSessionEvents() override;
  LogindSessionEvents(const LogindSessionEvents&) = delete;
  LogindSessionEvents& operator=(const LogindSessionEvents&) = delete;

  [[nodiscard]] ObserverId observe(SessionEvent event, std::function<void()> handler) override;
  void removeObserver(ObserverId id) override;

  // The session is locked (its LockedHint or a Lock without Unlock since).
  [[nodiscard]] bool locked() const { return locked_; }
  [[nodiscard]] bool holdsInhibitor() const { return inhibitor_ >= 0; }
  [[nodiscard]] const std::string& sessionPath() const { return sessionPath_; }
  [[nodiscard]] std::string uniqueName() const { return connection_->uniqueName(); }

  // Handles what the bus has delivered.
  void process() { connection_->process(); }
  [[nodiscard]] int fd() const { return connection_->fd(); }

 private:
  LogindSessionEvents(Executor& main, std::unique_ptr<BusConnection> connection);
  bool subscribe();
  void takeInhibitor();
  void releaseInhibitor();
  void notify(SessionEvent event);

  static int onPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onLock(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onUnlock(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onProperties(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onInhibit(sd_bus_message* message, void* data, sd_bus_error* error);

  Executor& main_;
  // First: the matches and calls below are its slots and go before it.
  std::unique_ptr<BusConnection> connection_;
  sd_bus* bus_;
  std::unique_ptr<BusNameOwner> logind_;
  std::string sessionPath_;
  std::map<ObserverId, std::pair<SessionEvent, std::function<void()>>> observers_;
  ObserverId nextObserver_ = 1;
  bool locked_ = false;
  bool active_ = true;
  int inhibitor_ = -1;
  bool inhibitPending_ = false;
  bool sleeping_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

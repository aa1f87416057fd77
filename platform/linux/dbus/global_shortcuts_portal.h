#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/dbus/bus_connection.h"
#include "platform/linux/dbus/bus_name_owner.h"
#include "platform/linux/dbus/portal_request.h"
#include "runtime/executor.h"

namespace korvane {

// A client of org.freedesktop.portal.GlobalShortcuts (version 1) on the session bus. A session
// binds its shortcuts once, so every bind() closes the session it has and creates another; the
// desktop may ask the user then. The program names itself to the portal first
// (org.freedesktop.host.portal.Registry, where the portal has it), for a desktop that keys the
// user's choices by application. Signals count only from the owner of
// org.freedesktop.portal.Desktop and only for the current session. The bus is serviced on the main
// executor through a readiness watch (or by process() where the executor has none). Main executor
// only; every callback comes from the bus's dispatch.
class GlobalShortcutsPortal {
 public:
  struct Shortcut {
    std::string id;
    std::string description;
    std::optional<std::string> preferredTrigger;  // in the portal's trigger syntax ("CTRL+ALT+d")
  };
  struct Bound {
    std::string id;
    std::string triggerDescription;  // the desktop's words for the keys, may be empty
    friend bool operator==(const Bound&, const Bound&) = default;
  };

  // Connects to the session bus, or to `address` when given (tests). Absent without a bus.
  [[nodiscard]] static std::unique_ptr<GlobalShortcutsPortal> open(Executor& main,
                                                                   std::string appId,
                                                                   const std::string& address = {});
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

  // A new session holding `shortcuts`; onBound tells how it went, once, unless bind() or close()
  // comes first. success with the shortcuts the desktop bound (maybe fewer than asked for).
  void bind(std::vector<Shortcut> shortcuts);
  // Ends the session; nothing more is reported for it.
  void close();
  [[nodiscard]] bool hasSession() const { return !session_.empty(); }

  std::function<void(PortalAnswer, const std::vector<Bound>&)> onBound;
  std::function<void(std::string_view id)> onActivated;
  std::function<void(const std::vector<Bound>&)> onChanged;
  // The session ended unasked: the portal closed it or went away.
  std::function<void()> onClosed;

  void process() { connection_->process(); }
  [[nodiscard]] int fd() const { return connection_->fd(); }
  [[nodiscard]] std::string uniqueName() const { return connection_->uniqueName(); }

 private:
  GlobalShortcutsPortal(Executor& main,
                        std::unique_ptr<BusConnection> connection,
                        std::string appId);
  bool subscribe();
  void createSession();
  void bindShortcuts();
  void created(PortalAnswer answer, sd_bus_message* results);
  void bound(PortalAnswer answer, sd_bus_message* results);
  void lost();
  std::string nextToken();
  [[nodiscard]] bool ours(sd_bus_message* message);

  static int onActivatedSignal(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onShortcutsChanged(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onSessionClosed(sd_bus_message* message, void* data, sd_bus_error* error);

  Executor& main_;
  // First: the matches and calls below are its slots and go before it.
  std::unique_ptr<BusConnection> connection_;
  sd_bus* bus_;
  std::string appId_;
  std::unique_ptr<BusNameOwner> portal_;
  BusSlotPtr activated_;
  BusSlotPtr changed_;
  BusSlotPtr closed_;
  std::unique_ptr<PortalRequest> request_;
  std::vector<Shortcut> shortcuts_;
  std::string session_;
  bool registered_ = false;
  uint64_t tokens_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

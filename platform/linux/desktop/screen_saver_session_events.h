#pragma once

#include <systemd/sd-bus.h>

#include <array>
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

// The desktop's screen locker on the session bus: ActiveChanged(true) of any of the screen-saver
// services the desktops of Debian 12 own (freedesktop for Plasma and light-locker, GNOME, Cinnamon,
// MATE, Xfce) is sessionDidResignActive, and active() holds until that service says false or goes
// away. A signal counts only from the current owner of its service's name. Each service present
// at the start is asked GetActive once. The bus is serviced on the main executor through a
// readiness watch (or by process() where the executor has none). Main executor only.
class ScreenSaverSessionEvents final : public SessionEvents {
 public:
  struct Service {
    std::string_view name;  // the bus name, also the interface
    std::string_view path;
  };
  static constexpr std::array<Service, 5> kServices = {{
      {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
      {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
      {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
      {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
      {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver"},
  }};

  // Connects to the session bus, or to `address` when given (tests). Absent without a bus.
  [[nodiscard]] static std::unique_ptr<ScreenSaverSessionEvents> open(
      Executor& main,
      const std::string& address = {});
  ~ScreenSaverSessionEvents() override;
  ScreenSaverSessionEvents(const ScreenSaverSessionEvents&) = delete;
  ScreenSaverSessionEvents& operator=(const ScreenSaverSessionEvents&) = delete;

  [[nodiscard]] ObserverId observe(SessionEvent event, std::function<void()> handler) override;
  void removeObserver(ObserverId id) override;

  // Some screen saver says it is active (the screen is locked or blanked by the locker).
  [[nodiscard]] bool active() const;
  [[nodiscard]] std::string uniqueName() const { return connection_->uniqueName(); }

  // Handles what the bus has delivered.
  void process() { connection_->process(); }
  [[nodiscard]] int fd() const { return connection_->fd(); }

 private:
  // One service's state; its callbacks get it as their data.
  struct Watched {
    ScreenSaverSessionEvents* events = nullptr;
    const Service* service = nullptr;
    std::unique_ptr<BusNameOwner> owner;
    BusSlotPtr signal;
    BusSlotPtr query;
    bool active = false;
  };

  explicit ScreenSaverSessionEvents(std::unique_ptr<BusConnection> connection);
  bool subscribe();
  void ownerChanged(Watched& watched);
  void setActive(Watched& watched, bool active);

  static int onActiveChanged(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onGetActive(sd_bus_message* reply, void* data, sd_bus_error* error);

  // First: the matches and calls below are its slots and go before it.
  std::unique_ptr<BusConnection> connection_;
  sd_bus* bus_;
  std::array<Watched, kServices.size()> watched_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
};

}  // namespace korvane

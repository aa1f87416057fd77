#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/bluez/bluez_daemon.h"
#include "platform/linux/dbus/bus_connection.h"
#include "runtime/lifetime_guard.h"

namespace korvane {

// Our LE advertisement on one adapter: its object at `path` (LEAdvertisement1: discoverable, with
// the keyboard appearance) and its registration with the adapter's LEAdvertisingManager1. Lives on
// the manager's executor; onStarted runs synchronously.
class BluezAdvertisement {
 public:
  BluezAdvertisement(BluezBus& bus, const BluezDaemon& daemon, std::string path);
  ~BluezAdvertisement();
  BluezAdvertisement(const BluezAdvertisement&) = delete;
  BluezAdvertisement& operator=(const BluezAdvertisement&) = delete;

  // A registration awaits its answer.
  [[nodiscard]] bool registering() const { return registering_; }
  [[nodiscard]] bool isAdvertising() const { return advertising_; }

  // Advertises `data`; onStarted follows, at once when already advertising. Not while
  // registering().
  void start(const AdvertisementData& data);
  // A central connected: the controller ended the advertising set and bluetoothd does not start
  // it again, so the registration is made afresh, for the next phone to find us. No onStarted.
  void renew();
  // Stops advertising; while registering, once the registration is answered.
  void stop();
  // The session ended: a registration still unanswered fails, and advertising stops.
  void drop();
  // Stops at once, an unanswered registration included, with no callback (the manager is going).
  void withdraw();

  // Once per start(), and for a registration that drop() ended.
  std::function<void(const std::optional<PeripheralError>&)> onStarted;

 private:
  struct Calls;

  void registered(sd_bus_message* reply);
  // bluetoothd released the advertisement (the adapter stopped it).
  void released();
  void unexport();

  BluezBus& bus_;
  const BluezDaemon& daemon_;
  std::string path_;
  std::optional<AdvertisementData> data_;
  BusSlotPtr object_;
  BusSlotPtr call_;
  bool advertising_ = false;
  bool registering_ = false;
  bool stopRequested_ = false;
  bool renewing_ = false;  // the registration in flight is renew()'s
  LifetimeGuard lifetime_;
};

}  // namespace korvane

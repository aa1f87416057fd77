#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/bluez/bluez_objects.h"
#include "platform/linux/dbus/bus_connection.h"

namespace korvane {

// Our pairing agent (Agent1, NoInputNoOutput: Just Works), registered as bluetoothd's default
// agent. It accepts a pairing or an authorization only when onPairingRequest answers true for the
// device asking. Lives on the manager's executor.
class BluezAgent {
 public:
  BluezAgent(BluezBus& bus, const BluezObjects& daemon);
  BluezAgent(const BluezAgent&) = delete;
  BluezAgent& operator=(const BluezAgent&) = delete;

  // Exports the agent (once) and registers it with the current owner of org.bluez.
  void registerAgent();
  // The owner left, and the registration with it.
  void reset();

  // Whether the device (its object path) may pair now; empty refuses.
  std::function<bool(const std::string& devicePath)> onPairingRequest;

 private:
  struct Calls;

  void registered(sd_bus_message* reply);
  int pairingRequest(sd_bus_message* call);

  BluezBus& bus_;
  const BluezObjects& daemon_;
  BusSlotPtr object_;
  BusSlotPtr call_;
};

}  // namespace korvane

#pragma once

#include <optional>
#include <string>

#include "bluetooth/peripheral_manager.h"

namespace korvane {

// bluetoothd as the parts of a BlueZ manager ask about it: where to call it, and its devices by
// object path. BluezObjects answers from what it has read; every answer is as of now.
class BluezDaemon {
 public:
  // The unique name of org.bluez; empty while nobody owns it.
  [[nodiscard]] virtual const std::string& owner() const = 0;
  // The adapter we use (the first bluetoothd lists, hci0 before hci1); empty without one.
  [[nodiscard]] virtual std::string adapterPath() const = 0;
  // The central a device is, once our adapter and the device's address are known.
  [[nodiscard]] virtual std::optional<Central> centralOf(const std::string& devicePath) const = 0;
  // The device connected to our adapter, when exactly one is.
  [[nodiscard]] virtual std::optional<std::string> onlyConnected() const = 0;
  // Whether any device but `devicePath` is connected to our adapter.
  [[nodiscard]] virtual bool otherConnected(const std::string& devicePath) const = 0;
  // Whether what is written to a device's own notify socket reaches that device alone. bluetoothd
  // does so from 5.76 but shows no version on the bus; the first sign it gives of being that new
  // is Adapter1.Connectable (5.79, never hidden behind a setting), so 5.76 to 5.78 answer false.
  [[nodiscard]] virtual bool notifiesEachSocketAlone() const = 0;

 protected:
  BluezDaemon() = default;
  ~BluezDaemon() = default;
  BluezDaemon(const BluezDaemon&) = default;
  BluezDaemon& operator=(const BluezDaemon&) = default;
};

}  // namespace korvane

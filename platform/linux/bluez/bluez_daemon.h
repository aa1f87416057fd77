#pragma once

#include <optional>
#include <string>

#include "bluetooth/peripheral_manager.h"

namespace korvane {

// bluetoothd as the parts published on one adapter ask about it: where to call it, and the
// adapter's devices by object path. BluezAdapterScope answers from what BluezObjects has read;
// every answer is as of now.
class BluezDaemon {
 public:
  // The unique name of org.bluez; empty while nobody owns it.
  [[nodiscard]] virtual const std::string& owner() const = 0;
  // The adapter served.
  [[nodiscard]] virtual const std::string& adapterPath() const = 0;
  // The central a device of the adapter is, once its address is known; absent for any other.
  [[nodiscard]] virtual std::optional<Central> centralOf(const std::string& devicePath) const = 0;
  // The device connected to the adapter, when exactly one is.
  [[nodiscard]] virtual std::optional<std::string> onlyConnected() const = 0;
  // Whether any device but `devicePath` is connected to the adapter.
  [[nodiscard]] virtual bool otherConnected(const std::string& devicePath) const = 0;
  // Whether what is written to a device's own notify socket reaches that device alone
  // (BluezObjects::notifiesEachSocketAlone).
  [[nodiscard]] virtual bool notifiesEachSocketAlone() const = 0;

 protected:
  BluezDaemon() = default;
  ~BluezDaemon() = default;
  BluezDaemon(const BluezDaemon&) = default;
  BluezDaemon& operator=(const BluezDaemon&) = default;
};

}  // namespace korvane

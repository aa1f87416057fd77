#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/bluez_advertisement.h"
#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/bluez/bluez_daemon.h"
#include "platform/linux/bluez/bluez_gatt_database.h"
#include "platform/linux/bluez/bluez_notify_channel.h"
#include "platform/linux/bluez/bluez_objects.h"
#include "platform/linux/bluez/link_pacer.h"
#include "runtime/clock.h"

namespace korvane {

// bluetoothd as seen from one adapter: its path, and only its devices.
class BluezAdapterScope final : public BluezDaemon {
 public:
  BluezAdapterScope(const BluezObjects& objects, std::string adapterPath);

  [[nodiscard]] const std::string& owner() const override { return objects_.owner(); }
  [[nodiscard]] const std::string& adapterPath() const override { return path_; }
  [[nodiscard]] std::optional<Central> centralOf(const std::string& devicePath) const override;
  [[nodiscard]] std::optional<std::string> onlyConnected() const override;
  [[nodiscard]] bool otherConnected(const std::string& devicePath) const override;
  [[nodiscard]] bool notifiesEachSocketAlone() const override {
    return objects_.notifiesEachSocketAlone();
  }

 private:
  const BluezObjects& objects_;
  std::string path_;
};

// What we publish on one adapter: a GATT database of its own with its notify channel, and an
// advertisement. bluetoothd keeps a database per adapter and notifies only the devices connected
// through it, so a phone on this adapter never receives what is sent on another. Our objects for
// it live below a path of their own, so that one adapter's registration never reads the value
// signals of another's. Lives on the manager's executor; the manager wires the callbacks.
struct BluezAdapterSession {
  // `requestIds` numbers the reads and writes of every session alike.
  BluezAdapterSession(BluezBus& bus,
                      const BluezObjects& objects,
                      const std::string& adapterPath,
                      const Clock& clock,
                      LinkModel link,
                      std::atomic<std::size_t>& refusals,
                      uint64_t& requestIds);

  // Our objects' path for an adapter's ("/org/bluez/hci1" → ".../hci1").
  static std::string objectRoot(const std::string& adapterPath);

  BluezAdapterScope scope;
  BluezNotifyChannel notify;
  // After the channel: the subscriptions it serves live in the database's objects.
  BluezGattDatabase database;
  BluezAdvertisement advertisement;
};

}  // namespace korvane

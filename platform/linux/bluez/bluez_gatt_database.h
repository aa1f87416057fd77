#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/bluez/bluez_daemon.h"
#include "platform/linux/bluez/bluez_notify_target.h"
#include "platform/linux/dbus/bus_connection.h"

namespace korvane {

// Our GATT database on one adapter: each service is a GATT application of its own (a root below
// `root` with the service, its characteristics and descriptors), registered with the adapter's
// GattManager1. Answers bluetoothd's reads of stored values itself and hands every other read and
// write on through onRead and onWrites, keeping the call until respond(). The notify methods of a
// characteristic go to the on…Notify callbacks with the characteristic's NotifyTarget. Lives on
// the manager's executor; callers check that bluetoothd owns a call before it reaches us.
class BluezGattDatabase {
 public:
  // Reads and writes are numbered from `requestIds`, which may be shared with other databases.
  BluezGattDatabase(BluezBus& bus,
                    const BluezDaemon& daemon,
                    std::string root,
                    uint64_t& requestIds);
  ~BluezGattDatabase();
  BluezGattDatabase(const BluezGattDatabase&) = delete;
  BluezGattDatabase& operator=(const BluezGattDatabase&) = delete;

  // Exports `service` and registers it with the adapter's GattManager1; onAdded follows, with
  // `tag`.
  void add(const GattService& service, uint64_t tag);
  // Unregisters every service (where there is a bluetoothd and an adapter to do so with) and
  // forgets it; a registration still unanswered ends with onAdded and an error.
  void removeAll();
  // Answers GetManagedObjects on one of our application roots; false for any other path.
  bool listObjects(std::string_view path, sd_bus_message* call) const;
  // Answers the read or write batch `request` came with; nothing when it is not awaited.
  void respond(const AttRequest& request, AttResult result);
  // Forgets every unanswered read and write.
  void dropRequests();

  // The notify side of a characteristic in the database; null for any other.
  [[nodiscard]] NotifyTarget* targetOf(const CharacteristicRef& characteristic) const;
  [[nodiscard]] std::vector<NotifyTarget*> targets() const;

  // Exactly once per add().
  std::function<void(uint64_t tag, const GattService&, const std::optional<PeripheralError>&)>
      onAdded;
  std::function<void(AttRequest)> onRead;
  std::function<void(std::vector<AttRequest>)> onWrites;
  // AcquireNotify, StartNotify and StopNotify on a characteristic: the handler answers the call.
  using NotifyCall = std::function<int(NotifyTarget&, sd_bus_message*)>;
  NotifyCall onAcquireNotify;
  NotifyCall onStartNotify;
  NotifyCall onStopNotify;

 private:
  struct Calls;
  struct Application;
  struct CharacteristicNode;
  struct DescriptorNode;
  struct Pending {
    BusMessagePtr call;
    bool read = false;
  };

  void exportApplication(Application& application);
  void registered(Application& application, sd_bus_message* reply);
  // The managed objects of one application root, in the order handles are to be allocated.
  static int managedObjects(const Application& application, sd_bus_message* call);
  int readValue(CharacteristicNode& node, sd_bus_message* call);
  int writeValue(CharacteristicNode& node, sd_bus_message* call);

  BluezBus& bus_;
  const BluezDaemon& daemon_;
  std::string root_;
  uint64_t& nextRequest_;
  uint64_t nextApplication_ = 0;
  std::vector<std::unique_ptr<Application>> applications_;
  std::map<uint64_t, Pending> pending_;
};

}  // namespace korvane

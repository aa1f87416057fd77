#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/adapter_state.h"
#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/dbus/bus_connection.h"
#include "runtime/scoped_timer.h"

namespace korvane {

// bluetoothd as seen on the bus: who owns org.bluez, its adapters and devices (read once with
// GetManagedObjects, then followed through its signals), and whether it is restarting, from which
// the adapter state follows. Signals count only from the current owner. Lives on the manager's
// executor; the callbacks run synchronously, from sd-bus callbacks or the restart timer.
class BluezObjects final {
 public:
  explicit BluezObjects(BluezBus& bus);
  BluezObjects(const BluezObjects&) = delete;
  BluezObjects& operator=(const BluezObjects&) = delete;

  // Follows the signals of org.bluez and asks who owns it.
  void watch();
  // The bus could not be opened or closed: nothing is known any more.
  void busLost();

  // The best state any adapter gives.
  [[nodiscard]] PeripheralState state() const { return adapterState(seen_); }
  // The adapters we can publish on now (powered, able to be a peripheral), by object path.
  [[nodiscard]] std::set<std::string> publishable() const;
  // `message` comes from the current owner of org.bluez.
  [[nodiscard]] bool isBluez(sd_bus_message* message) const;

  // The unique name of org.bluez; empty while nobody owns it.
  [[nodiscard]] const std::string& owner() const { return owner_; }
  // The central a device of `adapterPath` is, once the adapter's and the device's addresses are
  // known; absent for a device of another adapter.
  [[nodiscard]] std::optional<Central> centralOf(const std::string& adapterPath,
                                                 const std::string& devicePath) const;
  // The connected devices, of every adapter or of one.
  [[nodiscard]] std::set<std::string> connectedDevices() const;
  [[nodiscard]] std::set<std::string> connectedDevices(const std::string& adapterPath) const;
  // The adapter of a device bluetoothd lists, and of any device that is `central`.
  [[nodiscard]] std::optional<std::string> adapterOf(const std::string& devicePath) const;
  [[nodiscard]] std::optional<std::string> adapterOf(const Central& central) const;
  // Whether what is written to a device's own notify socket reaches that device alone. bluetoothd
  // does so from 5.76 but shows no version on the bus; the first sign it gives of being that new
  // is Adapter1.Connectable (5.79, never hidden behind a setting), so 5.76 to 5.78 answer false.
  [[nodiscard]] bool notifiesEachSocketAlone() const;

  // What state() answers may have changed.
  std::function<void()> onChange;
  // The owner left: whatever was registered with it went along, and there is nobody to
  // unregister it with. Before the objects of the old owner are forgotten.
  std::function<void()> onOwnerGone;
  // A new owner of org.bluez, after its objects were asked for.
  std::function<void()> onOwnerAppeared;
  // A device disconnected or went away, before it is forgotten.
  std::function<void(const std::string& devicePath)> onDeviceGone;
  // The bus refused us bluetoothd's objects.
  std::function<void()> onAccessDenied;

 private:
  struct Calls;

  // What the adapter state is read from, and the address centrals are named by.
  struct Adapter : BluezObservation::Adapter {
    std::string address;
    bool connectableShown = false;  // bluetoothd 5.79 or later
    // It could be published on: its going away may be bluetoothd's restart.
    [[nodiscard]] bool counted() const {
      return !address.empty() && gattManager && advertisingManager;
    }
  };
  struct Device {
    std::string adapter;
    std::string address;
    std::string addressType;
    bool connected = false;
  };

  void ownerChanged(const std::string& owner);
  void readObjects();
  void objectsRead(sd_bus_message* reply);
  void interfacesAdded(sd_bus_message* message);
  void interfacesRemoved(sd_bus_message* message);
  void propertiesChanged(sd_bus_message* message);
  void readInterfaces(const std::string& path, sd_bus_message* message);
  static void readAdapter(sd_bus_message* message, Adapter& adapter);
  static void readDevice(sd_bus_message* message, Device& device);
  // bluetoothd (or an adapter) went away after being there: resetting for a restart's length.
  void restartBegan();
  // Settles the observation (a restart ends once an adapter is up again) and says so.
  void changed();

  BluezBus& bus_;
  BluezObservation seen_;
  std::string owner_;
  std::map<std::string, Adapter> adapters_;
  std::map<std::string, Device> devices_;
  // The central each device is, by path, as of the last change.
  std::map<std::string, Central> centrals_;
  std::vector<BusSlotPtr> matchSlots_;
  BusSlotPtr ownerCall_;
  BusSlotPtr objectsCall_;
  ScopedTimer restartTimer_;
};

}  // namespace korvane

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "platform/linux/bluez/adapter_state.h"
#include "platform/linux/bluez/link_pacer.h"
#include "platform/linux/dbus/bus_connection.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/readiness_watch.h"
#include "runtime/system_log.h"

namespace korvane {

class BluezPeripheralFactory;

// One GATT server session over bluetoothd: its own system-bus connection, serviced on the
// executor it was made for (watches and timers there, nothing blocks). Each service is one GATT
// application under a root of its own; the advertisement and a pairing agent are objects of ours
// too. Every method call on our objects is accepted only from the current owner of org.bluez.
//
// Where bluetoothd does less than the seam promises: it never pushes back, so notifications are
// paced by a LinkModel per central (a refusal beyond it, ready-to-update at the next interval; a
// full notify socket refuses too); before 5.76 it notifies every subscribed device, so nothing is
// sent while another central is connected; there is no connection-latency call.
//
// Made by BluezPeripheralFactory::create; lives and dies on its executor.
class BluezPeripheralManager final : public PeripheralManager,
                                     public std::enable_shared_from_this<BluezPeripheralManager> {
 public:
  BluezPeripheralManager(BluezPeripheralFactory& factory,
                         std::weak_ptr<PeripheralManagerDelegate> delegate,
                         Executor& executor);
  ~BluezPeripheralManager() override;
  BluezPeripheralManager(const BluezPeripheralManager&) = delete;
  BluezPeripheralManager& operator=(const BluezPeripheralManager&) = delete;

  // Connects and starts watching org.bluez; the first didUpdateState follows the first answer.
  void open();

  [[nodiscard]] PeripheralState state() const override { return state_; }
  void addService(const GattService& service) override;
  void removeAllServices() override;
  void startAdvertising(const AdvertisementData& data) override;
  void stopAdvertising() override;
  [[nodiscard]] bool isAdvertising() const override { return advertising_; }
  [[nodiscard]] bool updateValue(std::span<const uint8_t> value,
                                 const CharacteristicRef& characteristic,
                                 const Central& central) override;
  void respond(const AttRequest& request, AttResult result) override;
  // bluetoothd has no per-central connection parameters: accepted and ignored.
  void setDesiredConnectionLatency(ConnectionLatency latency, const Central& central) override;
  void clearDelegate() override { delegate_.reset(); }

  // Handles for sd-bus callbacks (which reach us through plain pointers).
  struct Application;
  struct CharacteristicNode;
  struct DescriptorNode;
  struct Calls;

 private:
  friend struct Calls;

  // What the adapter state is read from, and the address centrals are named by.
  struct Adapter : BluezObservation::Adapter {
    std::string address;
  };
  struct Device {
    std::string adapter;
    std::string address;
    std::string addressType;
    bool connected = false;
  };
  struct Pending {
    BusMessagePtr call;
    bool read = false;
  };

  template <class Call>
  void deliver(Call call);
  void log(std::string_view line);
  [[nodiscard]] sd_bus* bus() const;
  void flush();

  // --- org.bluez
  void ownerChanged(const std::string& owner);
  void readObjects();
  void objectsRead(sd_bus_message* reply);
  void interfacesAdded(sd_bus_message* message);
  void interfacesRemoved(sd_bus_message* message);
  void propertiesChanged(sd_bus_message* message);
  void readInterfaces(const std::string& path, sd_bus_message* message);
  static void readAdapter(sd_bus_message* message, Adapter& adapter);
  static void readDevice(sd_bus_message* message, Device& device);
  void deviceGone(const std::string& path);
  void updateState();
  // bluetoothd (or our adapter) went away after being there: resetting for a restart's length.
  void restartBegan();
  // The managed objects of one application root, in the order handles are to be allocated.
  static int managedObjects(const Application& application, sd_bus_message* call);
  void dropSession();
  void busClosed();
  void registerAgent();
  [[nodiscard]] const Adapter* adapter() const;
  [[nodiscard]] std::string adapterPath() const;
  [[nodiscard]] std::optional<Central> centralOf(const std::string& devicePath) const;
  // Connected to the adapter we use.
  [[nodiscard]] bool connectedHere(const Device& device) const;
  [[nodiscard]] bool isBluez(sd_bus_message* message) const;

  // --- our objects
  bool refuseForeignCaller(sd_bus_message* message);
  void exportApplication(Application& application);
  void registered(Application& application, sd_bus_message* reply);
  void advertisementRegistered(sd_bus_message* reply);
  void unexportAdvertisement();
  int readValue(CharacteristicNode& node, sd_bus_message* call);
  int writeValue(CharacteristicNode& node, sd_bus_message* call);
  int acquireNotify(CharacteristicNode& node, sd_bus_message* call);
  int startNotify(CharacteristicNode& node, sd_bus_message* call);
  int stopNotify(CharacteristicNode& node, sd_bus_message* call);
  int refuseUnknownDevice(sd_bus_message* call, const std::string& device);
  [[nodiscard]] static bool subscribes(const CharacteristicNode& node, const std::string& device);
  // The central's subscription is recorded; the delegate hears of it unless it was `known`.
  void subscribed(CharacteristicNode& node, const Central& central, bool known);
  int pairingRequest(sd_bus_message* call);
  void notifySocketReadable(CharacteristicNode& node, const std::string& device);
  void unsubscribe(CharacteristicNode& node, const std::string& device);
  [[nodiscard]] CharacteristicNode* nodeOf(const CharacteristicRef& characteristic) const;

  // --- pacing
  void refused();
  void readyAt(double due);
  void readyNow();

  BluezPeripheralFactory& factory_;
  std::weak_ptr<PeripheralManagerDelegate> delegate_;
  Executor& executor_;
  std::unique_ptr<BusConnection> connection_;

  BluezObservation seen_;
  PeripheralState state_ = PeripheralState::unknown;
  PeripheralState reported_ = PeripheralState::unknown;  // what the delegate was last told
  std::string owner_;
  std::map<std::string, Adapter> adapters_;
  std::map<std::string, Device> devices_;
  BusSlotPtr filterSlot_;
  std::vector<BusSlotPtr> matchSlots_;
  BusSlotPtr ownerCall_;
  BusSlotPtr objectsCall_;
  Executor::TimerId restartTimer_ = Executor::kNoTimer;

  uint64_t nextApplication_ = 0;
  std::vector<std::unique_ptr<Application>> applications_;

  std::optional<AdvertisementData> advertisement_;
  BusSlotPtr advertisementObject_;
  BusSlotPtr advertisementCall_;
  bool advertising_ = false;
  bool advertisingRequested_ = false;
  bool stopRequested_ = false;

  BusSlotPtr agentObject_;
  BusSlotPtr agentCall_;

  uint64_t nextRequest_ = 0;
  std::map<uint64_t, Pending> pending_;

  std::map<Uuid, LinkPacer> links_;
  bool readyOwed_ = false;
  bool withheldLogged_ = false;
  Executor::TimerId readyTimer_ = Executor::kNoTimer;
  double readyDue_ = 0;
  ReadinessWatch socketRoom_;
};

// Makes BlueZ managers. Authorization is "allowed" until the system bus refuses a call to
// org.bluez, then "denied" for the rest of the process. Log lines go to `log` (category "BlueZ")
// from the managers' executors.
class BluezPeripheralFactory final : public PeripheralManagerFactory {
 public:
  BluezPeripheralFactory(SystemLog& log, const Clock& clock, LinkModel link = {});

  [[nodiscard]] std::shared_ptr<PeripheralManager> create(
      std::weak_ptr<PeripheralManagerDelegate> delegate,
      Executor& executor,
      bool showPowerAlert) override;
  [[nodiscard]] BluetoothAuthorization authorization() const override;

  // Notifications refused by the link model or a full socket since creation (any thread).
  [[nodiscard]] std::size_t refusals() const { return refusals_.load(); }

 private:
  friend class BluezPeripheralManager;

  SystemLog& log_;
  const Clock& clock_;
  LinkModel link_;
  std::atomic<bool> denied_{false};
  std::atomic<std::size_t> refusals_{0};
};

}  // namespace korvane

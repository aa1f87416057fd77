#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/bluez_adapter_session.h"
#include "platform/linux/bluez/bluez_agent.h"
#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/bluez/bluez_objects.h"
#include "platform/linux/bluez/link_pacer.h"
#include "platform/linux/dbus/bus_connection.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/system_log.h"

namespace korvane {

// What the managers of one factory share; written on their executors, read from any thread.
struct BluezShared {
  std::atomic<bool> denied{false};       // the bus refused us org.bluez
  std::atomic<std::size_t> refusals{0};  // notifications refused (link model or full socket)
};

// One GATT server session over bluetoothd: its own system-bus connection, serviced on the
// executor it was made for (watches and timers there, nothing blocks). Made of one part per
// thing on the bus, which it wires together: bluetoothd's objects (BluezObjects), the pairing
// agent, and on every powered adapter that can be a peripheral a BluezAdapterSession (our GATT
// database with one GATT application per service, its notify channel, the advertisement),
// opened and closed as adapters come, power on or off and go. Each addService and
// startAdvertising goes to every adapter and is answered once all have answered: a success where
// any succeeded (a failure on one adapter is logged). Every method call on our objects is
// accepted only from the current owner of org.bluez.
//
// Where bluetoothd does less than the seam promises: it never pushes back, so notifications are
// paced by a LinkModel per central (a refusal beyond it, ready-to-update at the next interval; a
// full notify socket refuses too); before 5.76 it notifies every subscribed device of the
// adapter, so a central can be notified alone only while no other is connected through its
// adapter, and nothing is sent otherwise. From 5.76 a central whose every subscription came with
// a socket of its own is notified alone whoever else is connected (see
// BluezDaemon::notifiesEachSocketAlone for how that is known). There is no connection-latency
// call.
//
// Lives and dies on its executor.
class BluezPeripheralManager final : public PeripheralManager,
                                     public std::enable_shared_from_this<BluezPeripheralManager> {
 public:
  BluezPeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                         Executor& executor,
                         SystemLog& log,
                         const Clock& clock,
                         LinkModel link,
                         BluezShared& shared);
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
  [[nodiscard]] bool isAdvertising() const override;
  [[nodiscard]] bool updateValue(std::span<const uint8_t> value,
                                 const CharacteristicRef& characteristic,
                                 const Central& central) override;
  // A central with sockets of its own on a bluetoothd that keeps them apart, or one connected
  // through its adapter on its own.
  [[nodiscard]] bool canNotifyAlone(const Central& central) const override;
  // The central's link pacer's slots.
  [[nodiscard]] std::optional<double> nextSendSlot(const Central& central,
                                                   double now) const override;
  void respond(const AttRequest& request, AttResult result) override;
  // bluetoothd has no per-central connection parameters: accepted and ignored.
  void setDesiredConnectionLatency(ConnectionLatency latency, const Central& central) override;
  void clearDelegate() override { delegate_.reset(); }

 private:
  struct Calls;
  using Sessions = std::map<std::string, std::unique_ptr<BluezAdapterSession>>;
  // An addService or startAdvertising, answered once every adapter it went to has answered.
  struct Pending {
    std::set<std::string> awaiting;  // adapter paths
    bool succeeded = false;
    std::optional<PeripheralError> error;  // the first failure
  };
  struct Addition : Pending {
    GattService service;
  };

  template <class Call>
  void deliver(Call call);
  void wire();
  void updateState();
  // Opens a session on each adapter we can publish on and closes the others.
  void updateSessions();
  void openSession(const std::string& adapterPath);
  // Ends what was registered on the adapter; with `unsubscribe` its centrals' subscriptions end
  // too (the manager stays on, so nothing else tells the delegate).
  void closeSession(Sessions::iterator entry, bool unsubscribe);
  void serviceAdded(const std::string& adapterPath,
                    uint64_t tag,
                    const GattService& service,
                    const std::optional<PeripheralError>& error);
  void advertisingStarted(const std::string& adapterPath,
                          const std::optional<PeripheralError>& error);
  // Tells the delegate when the set of connected devices changed.
  void updateReach();
  void subscriptionsChanged();
  // Logs which way notify sockets reach devices when that changes.
  void updateDelivery();
  // Everything registered with bluetoothd ends (no adapter is on, or bluetoothd went).
  void dropSession();
  void busClosed();
  // The filter in front of our objects: true when it answered `message` itself.
  bool refuseForeignCaller(sd_bus_message* message);
  [[nodiscard]] BluezAdapterSession* sessionOf(const std::optional<std::string>& adapterPath) const;

  std::weak_ptr<PeripheralManagerDelegate> delegate_;
  Executor& executor_;
  const Clock& clock_;
  LinkModel link_;
  BluezShared& shared_;
  BluezBus bus_;
  BluezObjects objects_;
  BluezAgent agent_;
  uint64_t requestIds_ = 0;  // before the sessions, which count with it
  Sessions sessions_;
  // What was published and asked to be advertised, for adapters that come later.
  std::vector<std::pair<uint64_t, GattService>> services_;
  std::optional<AdvertisementData> advertising_;
  uint64_t nextAddition_ = 0;
  std::map<uint64_t, Addition> additions_;
  std::optional<Pending> starting_;
  BusSlotPtr filterSlot_;
  PeripheralState state_ = PeripheralState::unknown;
  PeripheralState reported_ = PeripheralState::unknown;  // what the delegate was last told
  std::set<std::string> connected_;                      // as of the last reach call
  std::optional<bool> eachSocketAlone_;                  // as last logged
};

}  // namespace korvane

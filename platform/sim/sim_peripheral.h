#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/delegate_delivery.h"
#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

class SimPeripheralStack;
class SimPeripheralManager;

// Insufficient Encryption: answered by the stack itself from the permissions, never by the
// transport, so it is not one of the transport's results.
inline constexpr AttResult kSimInsufficientEncryption = static_cast<AttResult>(0x0F);

// How much a central's link takes: at most `capacity` notifications per connection event, one
// event every `interval` seconds (iPhones take about four per event at 15 ms).
//
// Delivery: a notification the link takes during [event k, event k+1) reaches the phone at event
// k+1. A controller sends what waits in its buffers when the central opens the next event, as many
// packets as that event carries; a notification handed over at the very instant of an event has
// missed it (the exchange has begun, and the stack's "room again" follows the event that freed the
// buffers), so it waits a whole interval. Taking at most `capacity` per interval keeps every
// accepted notification within the next event.
struct SimLink {
  int capacity = 4;
  double interval = 0.015;
  // Where the send slots (nextSlot) start after each event, as a fraction of a slot. A real host
  // does not know where the events fall; 0 puts a slot on every event, the worst place for it
  // (what a slot hands over at an event waits the whole interval).
  double slotOffset = 0;
};

// One notification the stack took, as the central receives it.
struct SimNotification {
  double time = 0;  // when the stack took it
  // The connection event that carries it to the phone (the first event after `time`).
  double deliveredAt = 0;
  Uuid central;
  CharacteristicRef characteristic;
  Bytes value;
};

// The stack's answer to one read or write batch.
struct SimResponse {
  AttResult result = AttResult::success;
  Bytes value;  // for reads: what the central got
};

struct SimWrite {
  CharacteristicRef characteristic;
  std::size_t offset = 0;
  Bytes value;
};

// A phone in range of the simulated stack. Its actions reach the delegate of the stack's current
// manager through that manager's executor; answers are read back from the stack by request id.
class SimCentral {
 public:
  SimCentral(SimPeripheralStack& stack, Uuid id, SimLink link, double connectedAt);
  SimCentral(const SimCentral&) = delete;
  SimCentral& operator=(const SimCentral&) = delete;

  [[nodiscard]] const Uuid& id() const { return id_; }
  [[nodiscard]] Central central() const { return Central{id_}; }

  // False (nothing happens) for a characteristic outside the current database, one without a
  // notify property, or one this central is already (or not) subscribed to.
  bool subscribe(const CharacteristicRef& characteristic);
  bool unsubscribe(const CharacteristicRef& characteristic);
  // Unsubscribes from everything, in the order of subscription.
  void disconnect();
  [[nodiscard]] bool isSubscribed(const CharacteristicRef& characteristic) const;

  // Answers the request id; 0 when the characteristic is not in the database (nothing is asked).
  uint64_t read(const CharacteristicRef& characteristic, std::size_t offset = 0);
  // One batch; answers the id of its first request (through which the batch is answered), or 0
  // for an empty batch.
  uint64_t write(const std::vector<SimWrite>& batch);

  // Bonded (the default) means an encrypted link. Unbonded, the stack itself refuses what the
  // permissions reserve for encrypted links: reads and writes (Insufficient Encryption) and
  // subscriptions to notifications that need encryption.
  void setBonded(bool bonded) { bonded_ = bonded; }
  [[nodiscard]] bool bonded() const { return bonded_; }

  void setLink(SimLink link) { link_ = link; }
  [[nodiscard]] const SimLink& link() const { return link_; }
  // Refuses every notification to this central for `seconds` from now.
  void blockLink(double seconds);
  // The first send slot after `after`: the link's intervals split into `capacity` equal slots,
  // starting link().slotOffset of a slot after each event.
  [[nodiscard]] double nextSlot(double after) const;

  // Values this central received on `characteristic`, oldest first.
  [[nodiscard]] std::vector<Bytes> received(const CharacteristicRef& characteristic) const;

 private:
  friend class SimPeripheralStack;
  friend class SimPeripheralManager;

  // Answers whether the link takes one more notification now; on a refusal arranges the
  // ready-to-update call at the next connection event the link can use.
  bool take(SimPeripheralManager& manager, double now);
  [[nodiscard]] double nextEvent(double after) const;
  // The delegate has been told of this subscription and not yet of its end.
  [[nodiscard]] bool announced(const CharacteristicRef& characteristic) const;
  // Forgets the subscriptions and the pending ready call (of `manager` only, when given).
  void reset(const SimPeripheralManager* manager);

  SimPeripheralStack& stack_;
  Uuid id_;
  SimLink link_;
  bool bonded_ = true;
  double phase_;
  int64_t event_ = std::numeric_limits<int64_t>::min();
  int used_ = 0;
  double blockedUntil_ = -std::numeric_limits<double>::infinity();
  Executor::TimerId readyTimer_ = Executor::kNoTimer;
  // The manager whose executor holds readyTimer_: a manager may go, its executor with it, before
  // the central does.
  std::weak_ptr<SimPeripheralManager> readyManager_;
  uint64_t readyGeneration_ = 0;  // a ready call that was not cancelled checks it
  std::vector<CharacteristicRef> subscriptions_;
  std::vector<CharacteristicRef> announced_;
};

// One manager of the simulated stack.
class SimPeripheralManager final : public PeripheralManager,
                                   public std::enable_shared_from_this<SimPeripheralManager> {
 public:
  SimPeripheralManager(SimPeripheralStack& stack,
                       std::weak_ptr<PeripheralManagerDelegate> delegate,
                       Executor& executor,
                       bool showPowerAlert);

  [[nodiscard]] PeripheralState state() const override;
  void addService(const GattService& service) override;
  void removeAllServices() override;
  void startAdvertising(const AdvertisementData& data) override;
  void stopAdvertising() override;
  [[nodiscard]] bool isAdvertising() const override { return advertising_; }
  [[nodiscard]] bool updateValue(std::span<const uint8_t> value,
                                 const CharacteristicRef& characteristic,
                                 const Central& central) override;
  // Every central has a link of its own.
  [[nodiscard]] bool canNotifyAlone(const Central&) const override { return true; }
  [[nodiscard]] std::optional<double> nextSendSlot(const Central& central,
                                                   double now) const override;
  void respond(const AttRequest& request, AttResult result) override;
  void setDesiredConnectionLatency(ConnectionLatency latency, const Central& central) override;
  void clearDelegate() override { delegate_.reset(); }

  [[nodiscard]] bool hasDelegate() const { return !delegate_.expired(); }
  [[nodiscard]] bool showPowerAlert() const { return showPowerAlert_; }
  [[nodiscard]] const std::vector<GattService>& services() const { return services_; }
  [[nodiscard]] const std::optional<AdvertisementData>& advertisement() const {
    return advertisement_;
  }
  [[nodiscard]] Executor& executor() const { return executor_; }
  [[nodiscard]] bool inDatabase(const CharacteristicRef& characteristic) const;

  // Queues a delegate call on the manager's executor, if it has a delegate now. The call keeps
  // this manager alive until it has run.
  template <class Call>
  void deliver(Call call);

 private:
  friend class SimPeripheralStack;
  void powerLost();

  SimPeripheralStack& stack_;
  std::weak_ptr<PeripheralManagerDelegate> delegate_;
  Executor& executor_;
  bool showPowerAlert_;
  std::vector<GattService> services_;
  bool advertising_ = false;
  std::optional<AdvertisementData> advertisement_;
};

// A deterministic Bluetooth stack with scripted adapter states, authorization and failures, and
// virtual centrals with a paced link each. Runs on any Executor + Clock (virtual time in tests).
// Not thread-safe: script it on the managers' executor, or on the test's thread with virtual time.
// It outlives every manager it makes.
class SimPeripheralStack final : public PeripheralManagerFactory {
 public:
  explicit SimPeripheralStack(
      const Clock& clock,
      PeripheralState state = PeripheralState::poweredOn,
      BluetoothAuthorization authorization = BluetoothAuthorization::allowedAlways);
  ~SimPeripheralStack() override;
  SimPeripheralStack(const SimPeripheralStack&) = delete;
  SimPeripheralStack& operator=(const SimPeripheralStack&) = delete;

  [[nodiscard]] std::shared_ptr<PeripheralManager> create(
      std::weak_ptr<PeripheralManagerDelegate> delegate,
      Executor& executor,
      bool showPowerAlert) override;
  [[nodiscard]] BluetoothAuthorization authorization() const override { return authorization_; }

  // --- scripting
  void setAuthorization(BluetoothAuthorization authorization) { authorization_ = authorization; }
  // The adapter changes state: the current manager's delegate is told. Leaving powered-on drops
  // the database, advertising and every subscription.
  void setState(PeripheralState state);
  [[nodiscard]] PeripheralState state() const { return state_; }
  // Every addService of this service fails with `description` until cleared (no value).
  void failService(const Uuid& service, std::optional<std::string> description);
  // Every startAdvertising fails with `description` until cleared (no value).
  void failAdvertising(std::optional<std::string> description);
  // While held, advertising results wait; releasing the hold delivers them in order (as a slow
  // stack answers after later events).
  void holdAdvertisingResults(bool hold);

  // The phone with this id; made (connected now, with `link`) on first use.
  SimCentral& central(const Uuid& id, SimLink link = {});
  [[nodiscard]] std::vector<SimCentral*> centrals() const;

  // --- observation
  // Every notification a link takes, as it is taken (on the manager's executor): what a virtual
  // phone decodes.
  std::function<void(const SimNotification&)> onNotification;

  [[nodiscard]] std::size_t managersCreated() const { return created_; }
  // The newest manager that still exists, or none.
  [[nodiscard]] std::shared_ptr<SimPeripheralManager> manager() const { return current_.lock(); }
  // The first characteristic of the current database with this UUID and, when given, this
  // Report Reference value; none when there is no such characteristic.
  [[nodiscard]] CharacteristicRef characteristic(
      const Uuid& uuid,
      const std::optional<Bytes>& reportReference = std::nullopt) const;
  // Every characteristic of the current database, in service and declaration order.
  [[nodiscard]] std::vector<CharacteristicRef> characteristics() const;

  // Notifications taken by the stack for a subscribed central, in order (while recording).
  [[nodiscard]] const std::vector<SimNotification>& notifications() const { return delivered_; }
  // How many were taken, recorded or not.
  [[nodiscard]] std::size_t accepted() const { return accepted_; }
  // Off: only counted, so that long runs (benchmarks) keep constant memory.
  void setRecording(bool recording) { recording_ = recording; }
  // Notifications for a central the delegate knew not to be subscribed to the characteristic.
  [[nodiscard]] const std::vector<SimNotification>& strays() const { return strays_; }
  // Notifications sent while the central's unsubscription was still on its way to the delegate.
  [[nodiscard]] std::size_t unheard() const { return unheard_; }
  // Notifications refused by a link.
  [[nodiscard]] std::size_t refusals() const { return refusals_; }
  [[nodiscard]] std::optional<SimResponse> response(uint64_t request) const;
  // Requests asked of a delegate and not answered yet.
  [[nodiscard]] std::size_t unanswered() const { return asked_.size(); }
  // Answers given twice, or to requests never asked.
  [[nodiscard]] std::size_t badResponses() const { return badResponses_; }
  [[nodiscard]] const std::vector<Central>& lowLatencyRequests() const { return lowLatency_; }

 private:
  friend class SimCentral;
  friend class SimPeripheralManager;

  uint64_t nextRequest() { return ++requestSequence_; }
  void answer(uint64_t request, SimResponse response);
  [[nodiscard]] SimPeripheralManager* live() const;

  const Clock& clock_;
  PeripheralState state_;
  BluetoothAuthorization authorization_;
  std::map<Uuid, std::string> serviceFailures_;
  std::optional<std::string> advertisingFailure_;
  bool holdAdvertisingResults_ = false;
  std::vector<std::function<void()>> heldAdvertisingResults_;
  std::map<Uuid, std::unique_ptr<SimCentral>> centrals_;
  std::weak_ptr<SimPeripheralManager> current_;
  std::size_t created_ = 0;
  std::vector<SimNotification> delivered_;
  std::vector<SimNotification> strays_;
  std::size_t refusals_ = 0;
  std::size_t unheard_ = 0;
  std::size_t accepted_ = 0;
  bool recording_ = true;
  uint64_t requestSequence_ = 0;
  std::set<uint64_t> asked_;
  std::map<uint64_t, SimResponse> responses_;
  std::size_t badResponses_ = 0;
  std::vector<Central> lowLatency_;
};

template <class Call>
void SimPeripheralManager::deliver(Call call) {
  deliverToDelegate(*this, executor_, delegate_, std::move(call));
}

}  // namespace korvane

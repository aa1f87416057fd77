#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/uuid.h"

namespace korvane {

class Executor;

// The GATT-server role of the system's Bluetooth stack, as BluetoothTransport uses it. A backend
// implements PeripheralManagerFactory and PeripheralManager (BlueZ on Linux, the simulated stack in
// tests); nothing above this header knows which one runs.

// Adapter state; the raw values are what the pairing log and the snapshot show.
enum class PeripheralState : int {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5,
};

// Whether this program may use Bluetooth at all (one answer for the whole process).
enum class BluetoothAuthorization : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  allowedAlways = 3,
};

constexpr int rawValue(PeripheralState state) {
  return static_cast<int>(state);
}
constexpr int rawValue(BluetoothAuthorization authorization) {
  return static_cast<int>(authorization);
}

// Characteristic property bits.
namespace GattProperty {
inline constexpr uint16_t read = 0x02;
inline constexpr uint16_t writeWithoutResponse = 0x04;
inline constexpr uint16_t write = 0x08;
inline constexpr uint16_t notify = 0x10;
inline constexpr uint16_t notifyEncryptionRequired = 0x100;
}  // namespace GattProperty

// Attribute permission bits.
namespace GattPermission {
inline constexpr uint8_t readable = 0x01;
inline constexpr uint8_t writeable = 0x02;
inline constexpr uint8_t readEncryptionRequired = 0x04;
inline constexpr uint8_t writeEncryptionRequired = 0x08;
}  // namespace GattPermission

// The result of a read or of a write batch: success or an ATT error code.
enum class AttResult : uint8_t {
  success = 0x00,
  readNotPermitted = 0x02,
  writeNotPermitted = 0x03,
  invalidOffset = 0x07,
  invalidAttributeValueLength = 0x0D,
  unlikelyError = 0x0E,
};

constexpr uint8_t rawValue(AttResult result) {
  return static_cast<uint8_t>(result);
}

// A UUID of the Bluetooth base (0000xxxx-0000-1000-8000-00805F9B34FB) from its 16-bit number.
Uuid gattUuid(uint16_t assigned);
// From 4 hexadecimal digits (an assigned number) or the canonical 128-bit text; no value otherwise.
std::optional<Uuid> gattUuid(std::string_view text);
// The 4-digit upper-case form for base UUIDs, the canonical text for any other.
std::string gattUuidString(const Uuid& uuid);

struct GattDescriptor {
  Uuid uuid;
  Bytes value;
};

struct GattCharacteristic {
  Uuid uuid;
  uint16_t properties = 0;
  uint8_t permissions = 0;
  // Absent for a dynamic characteristic: every read and write of it goes to the delegate. With a
  // stored value the stack answers reads itself and refuses writes.
  std::optional<Bytes> value;
  std::vector<GattDescriptor> descriptors;
};

// Characteristics are compared by identity: several share a UUID (four HID reports are 2A4D), so a
// request names the object that was added, and the transport compares it with the ones it made.
using CharacteristicRef = std::shared_ptr<const GattCharacteristic>;

struct GattService {
  Uuid uuid;
  bool primary = true;
  std::vector<CharacteristicRef> characteristics;
};

// A connected phone, known to us only by its identifier.
struct Central {
  Uuid identifier;
  friend bool operator==(const Central&, const Central&) = default;
  friend auto operator<=>(const Central&, const Central&) = default;
};

// One read or one write of a central. For a read the delegate sets `value` to the answer (from
// `offset` on) before responding; for a write `value` is what the central wrote.
struct AttRequest {
  uint64_t id = 0;  // the stack's own reference; answered through respond()
  Central central;
  CharacteristicRef characteristic;
  std::size_t offset = 0;
  Bytes value;
};

struct PeripheralError {
  std::string description;  // the stack's own text, shown to the user after our prefix
};

struct AdvertisementData {
  std::string localName;
  std::vector<Uuid> serviceUuids;
};

enum class ConnectionLatency { low, medium, high };

class PeripheralManager;

// What the stack tells the transport. Every call arrives on the executor given to
// PeripheralManagerFactory::create, one at a time, and names the manager it comes from: a
// transport that has replaced or dropped its manager must ignore calls from the old one (they may
// already be queued when it does so). The manager named stays alive for the length of the call.
class PeripheralManagerDelegate {
 public:
  virtual ~PeripheralManagerDelegate() = default;

  // The adapter state changed; once after creation, then on every change.
  virtual void didUpdateState(PeripheralManager& manager) = 0;
  // Exactly one per addService call; an error means the service is not in the database.
  virtual void didAddService(PeripheralManager& manager,
                             const GattService& service,
                             const std::optional<PeripheralError>& error) = 0;
  // Exactly one per startAdvertising call.
  virtual void didStartAdvertising(PeripheralManager& manager,
                                   const std::optional<PeripheralError>& error) = 0;
  virtual void didSubscribe(PeripheralManager& manager,
                            const Central& central,
                            const CharacteristicRef& characteristic) = 0;
  // Also on disconnection, once per characteristic the central was subscribed to.
  virtual void didUnsubscribe(PeripheralManager& manager,
                              const Central& central,
                              const CharacteristicRef& characteristic) = 0;
  // After updateValue answered false: the stack can take notifications again. Once per refusal
  // episode, not once per refused call.
  virtual void isReadyToUpdateSubscribers(PeripheralManager& manager) = 0;
  // What canNotifyAlone answers for some central may have changed (a central came or went).
  virtual void didChangeNotifyReach(PeripheralManager& manager) = 0;
  // A read of a dynamic characteristic; answer with respond() exactly once.
  virtual void didReceiveRead(PeripheralManager& manager, AttRequest request) = 0;
  // A batch of writes, never empty; answer once, through the first request, for the whole batch.
  virtual void didReceiveWrites(PeripheralManager& manager, std::vector<AttRequest> requests) = 0;
};

// One GATT server session. Called only on the executor it was created with; none of these block.
class PeripheralManager {
 public:
  virtual ~PeripheralManager() = default;

  [[nodiscard]] virtual PeripheralState state() const = 0;

  // Adds one service with its characteristics and descriptors; didAddService follows.
  virtual void addService(const GattService& service) = 0;
  // Empties the database at once; no callback.
  virtual void removeAllServices() = 0;

  // didStartAdvertising follows.
  virtual void startAdvertising(const AdvertisementData& data) = 0;
  virtual void stopAdvertising() = 0;
  [[nodiscard]] virtual bool isAdvertising() const = 0;

  // Notifies `value` on `characteristic` to `central` only, never to any other central. True when
  // the stack took it now (a central no longer subscribed gets nothing; that is not a refusal);
  // false when it has no room now: nothing is sent and isReadyToUpdateSubscribers follows once
  // there is room again. Also false while the adapter is not powered on, with no ready call: the
  // next state update says what changed.
  [[nodiscard]] virtual bool updateValue(std::span<const uint8_t> value,
                                         const CharacteristicRef& characteristic,
                                         const Central& central) = 0;
  // Whether a notification can go to `central` now without another central receiving it too.
  // Where it cannot, updateValue refuses and no ready call comes for that alone:
  // didChangeNotifyReach says when the answer may have changed.
  [[nodiscard]] virtual bool canNotifyAlone(const Central& central) const = 0;

  // When merged motion for `central` is best handed over next, after `now`: the start of the
  // link's next send slot (a connection interval split into what one event carries), so that
  // what leaves is the newest position and no event gets more than it carries. Absent when the
  // stack paces nothing itself: then a report goes as soon as it is submitted.
  [[nodiscard]] virtual std::optional<double> nextSendSlot(const Central& central,
                                                           double now) const {
    (void)central;
    (void)now;
    return std::nullopt;
  }

  // Answers a read (with request.value) or a write batch (through its first request).
  virtual void respond(const AttRequest& request, AttResult result) = 0;

  // A hint for the link to one central; no answer.
  virtual void setDesiredConnectionLatency(ConnectionLatency latency, const Central& central) = 0;

  // No new delegate calls. Calls the stack had already queued may still arrive; they name this
  // manager, which is how the delegate tells them apart.
  virtual void clearDelegate() = 0;
};

// Makes managers; the authorization is the same for every manager of the process.
class PeripheralManagerFactory {
 public:
  virtual ~PeripheralManagerFactory() = default;

  // A new manager whose delegate calls all arrive on `executor` (which must outlive it); the first
  // is didUpdateState. The delegate is held weakly: calls stop when it is gone. With
  // `showPowerAlert` the system may ask the user to switch Bluetooth on.
  [[nodiscard]] virtual std::shared_ptr<PeripheralManager> create(
      std::weak_ptr<PeripheralManagerDelegate> delegate,
      Executor& executor,
      bool showPowerAlert) = 0;

  [[nodiscard]] virtual BluetoothAuthorization authorization() const = 0;
};

}  // namespace korvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "core/uuid.h"
#include "phone/phone_screen.h"
#include "phone/virtual_phone.h"
#include "platform/sim/sim_peripheral.h"
#include "runtime/executor.h"

namespace korvane {

// A phone that has bonded with us, on the simulated stack. Once the peripheral advertises it does
// what a phone's HID host does: reads the report map (in pieces of one ATT payload, at growing
// offsets, as a host reads a long value), parses it, subscribes to every input report the map
// declares, decodes each notification it takes with a VirtualPhone and writes the phone's LED
// output reports back.
//
// Lives on the executor of the stack's managers (the Bluetooth executor): construct it, call it
// and destroy it there. Callbacks run there too. The stack outlives it. Notifications reach it
// through take(); VirtualPhones below routes the stack's notifications to its centrals.
class VirtualCentral {
 public:
  // The ATT MTU an iPhone negotiates; a read answers at most kDefaultMtu - 1 bytes.
  static constexpr std::size_t kDefaultMtu = 185;
  // How often a phone looks for the advertisement, and re-checks an unanswered request.
  static constexpr double kScanInterval = 0.1;
  static constexpr double kPollInterval = 0.001;
  // An ATT request unanswered for this long ends the connection attempt.
  static constexpr double kTransactionTimeout = 30;
  // No attribute value is longer; a host stops reading there.
  static constexpr std::size_t kMaxAttributeLength = 512;

  enum class State { idle, scanning, readingMap, subscribed, failed };

  VirtualCentral(SimPeripheralStack& stack,
                 Executor& executor,
                 const Clock& clock,
                 Uuid id,
                 SimLink link = {},
                 std::size_t mtu = kDefaultMtu);
  ~VirtualCentral();
  VirtualCentral(const VirtualCentral&) = delete;
  VirtualCentral& operator=(const VirtualCentral&) = delete;

  // Waits for the advertisement, then sets up as above. Again after a disconnect: a fresh read
  // of the map and fresh subscriptions, as after a reconnection.
  void connect();
  // Leaves every subscription; the phone lets go of what it held.
  void disconnect();
  // What a phone does to its link while set up (false when it is not): suspend it (the screen
  // went dark) or wake it, through the HID Control Point; switch the keyboard to the boot
  // protocol and back, through Protocol Mode. A new connection starts awake in report mode.
  bool setSuspended(bool suspended);
  bool setBootMode(bool boot);
  // One notification the stack took; false (ignored) when it is for another central.
  bool take(const SimNotification& notification);

  // Set up ended: subscribed, or failed (no map, a refused read, a map that does not parse).
  std::function<void(bool subscribed)> onSetUp;
  // After every notification the phone accepted.
  std::function<void(const VirtualPhone& phone)> onReport;
  // Whenever linkState() changes.
  std::function<void(const PhoneLink& link)> onLink;

  [[nodiscard]] State state() const { return state_; }
  // The link as the phone's window tells it.
  [[nodiscard]] PhoneLink linkState() const;
  [[nodiscard]] const Uuid& id() const { return central_.id(); }
  [[nodiscard]] SimCentral& link() const { return central_; }
  // Present once the map was read and parsed.
  [[nodiscard]] const std::optional<VirtualPhone>& phone() const { return phone_; }
  // The report map as read, and the number of reads it took.
  [[nodiscard]] const Bytes& reportMap() const { return map_; }
  [[nodiscard]] std::size_t mapReads() const { return mapReads_; }
  // Notifications on a characteristic that is not one of the subscribed input reports.
  [[nodiscard]] std::size_t unknownNotifications() const { return unknown_; }
  // LED output reports that had no output characteristic to go to.
  [[nodiscard]] std::size_t unsentLEDReports() const { return unsentLEDReports_; }

 private:
  void scan();
  void readMap();
  void awaitRead(uint64_t request, double since);
  void mapPiece(const SimResponse& response);
  void subscribe();
  void finish(bool subscribed);
  void writeLEDs(uint8_t reportID, const Bytes& payload);
  void cancelTimer();
  void setState(State state);
  // Writes one byte to the characteristic with this UUID; false when there is none.
  bool writeByte(uint16_t uuid, uint8_t value);
  void linkChanged(const PhoneLink& before) const;

  SimPeripheralStack& stack_;
  Executor& executor_;
  const Clock& clock_;
  SimCentral& central_;
  std::size_t mtu_;

  State state_ = State::idle;
  // Every callback queued on the executor holds this weakly; a new attempt replaces it.
  std::shared_ptr<int> attempt_;
  Executor::TimerId timer_ = Executor::kNoTimer;
  Bytes map_;
  std::size_t mapReads_ = 0;
  std::optional<VirtualPhone> phone_;
  Bytes phoneMap_;
  std::map<CharacteristicRef, uint8_t> inputs_;
  CharacteristicRef bootInput_;
  bool suspended_ = false;
  bool bootMode_ = false;
  std::size_t unknown_ = 0;
  std::size_t unsentLEDReports_ = 0;
};

// The phones in range of one simulated stack: owns their centrals and routes every notification
// the stack takes to the central it is for. Same executor rule as VirtualCentral; the stack's
// onNotification is this object's while it lives.
class VirtualPhones {
 public:
  VirtualPhones(SimPeripheralStack& stack, Executor& executor, const Clock& clock);
  ~VirtualPhones();
  VirtualPhones(const VirtualPhones&) = delete;
  VirtualPhones& operator=(const VirtualPhones&) = delete;

  // A new phone in range (not connected yet).
  VirtualCentral& add(const Uuid& id,
                      SimLink link = {},
                      std::size_t mtu = VirtualCentral::kDefaultMtu);
  [[nodiscard]] const std::vector<std::unique_ptr<VirtualCentral>>& centrals() const {
    return centrals_;
  }

 private:
  SimPeripheralStack& stack_;
  Executor& executor_;
  const Clock& clock_;
  std::vector<std::unique_ptr<VirtualCentral>> centrals_;
};

}  // namespace korvane

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/bluetooth_snapshot.h"
#include "bluetooth/central_record.h"
#include "bluetooth/central_requests.h"
#include "bluetooth/hid_database.h"
#include "bluetooth/motion_timing.h"
#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"
#include "core/absolute_scheduler.h"
#include "core/bytes.h"
#include "core/keyboard_peers.h"
#include "core/pointer_queue.h"
#include "core/pointer_report.h"
#include "core/report_queue.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

// The HID peripheral: the GATT database and advertising, the phones' subscriptions, reads and
// writes, which phone is the host, and the send pipeline that turns submitted reports into
// notifications to that host only, paced by the link.
//
// Lives on one executor: every call, every manager callback and every timer runs there. onChange
// and onInterruption are called there too, synchronously. Owned through a shared_ptr (make()),
// because the manager and the timers hold it weakly.
class BluetoothTransport final : public PeripheralManagerDelegate,
                                 public std::enable_shared_from_this<BluetoothTransport> {
 public:
  static constexpr int kKeyboardCapacity = 64;
  static constexpr int kPointerCapacity = 32;
  // Pointer reports sent per drain; the rest follow kPointerInterval later.
  static constexpr int kPointerBurst = 4;
  static constexpr double kPointerInterval = 0.008;
  static constexpr double kMinimumAbsoluteDelay = 0.0001;
  static constexpr double kTimerLeeway = 0.0001;
  // A link refused for this long releases everything and stops forwarding.
  static constexpr double kStallTimeout = 0.75;
  static constexpr std::size_t kPeerPrefix = 8;

  // `factory` and `clock` outlive the transport; `executor` too, and it is the one every call
  // arrives on.
  static std::shared_ptr<BluetoothTransport> make(PeripheralManagerFactory& factory,
                                                  Executor& executor,
                                                  const Clock& clock,
                                                  std::unique_ptr<PairingDiagnostics> diagnostics,
                                                  std::optional<Uuid> preferredHostID = {});

  BluetoothTransport(PeripheralManagerFactory& factory,
                     Executor& executor,
                     const Clock& clock,
                     std::unique_ptr<PairingDiagnostics> diagnostics,
                     std::optional<Uuid> preferredHostID);
  ~BluetoothTransport() override;
  BluetoothTransport(const BluetoothTransport&) = delete;
  BluetoothTransport& operator=(const BluetoothTransport&) = delete;

  // --- lifecycle
  // Ignored while running.
  void start();
  void stop();

  // --- submissions (dropped unless the host can take them)
  void send(const Bytes& report);
  void sendPointer(const PointerReport& report);
  // `submittedAt` is when the caller made the report (uptime); absent means now.
  void sendAbsolute(const Bytes& report, bool immediate, std::optional<double> submittedAt);
  // Forwarding ends: every key, button and the absolute pointer is released on the host.
  void releaseInput();

  // --- hosts
  // A present id must be allowed; absent clears the selection and the preference.
  void selectHost(const std::optional<Uuid>& id);
  void setAllowedHosts(const std::set<Uuid>& ids);

  [[nodiscard]] BluetoothSnapshot snapshot() const;
  // When the ready host's link next takes merged motion best (PeripheralManager::nextSendSlot);
  // absent without a ready host or when its stack paces nothing itself.
  [[nodiscard]] std::optional<double> nextSendSlot() const;

  // May have changed: status, running, advertising or a host's state.
  std::function<void()> onChange;
  // Forwarding has to stop; the text tells the user why.
  std::function<void(std::string_view)> onInterruption;

  // --- state, for the owner's tests and tools
  [[nodiscard]] const std::string& status() const { return status_; }
  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] bool published() const { return published_; }
  [[nodiscard]] bool advertising() const { return advertising_; }
  [[nodiscard]] bool advertisingRequested() const { return advertisingRequested_; }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] bool pointerReady() const;
  [[nodiscard]] bool transportBlocked() const { return transportBlocked_; }
  [[nodiscard]] bool stalled() const { return stalled_; }
  [[nodiscard]] const KeyboardPeers& peers() const { return peers_; }
  [[nodiscard]] const std::set<Uuid>& allowedHosts() const { return allowedHosts_; }
  [[nodiscard]] const Bytes& latest() const { return latest_; }
  [[nodiscard]] const ReportQueue& outbox() const { return outbox_; }
  [[nodiscard]] const PointerQueue& pointerOutbox() const { return pointerOutbox_; }
  [[nodiscard]] const AbsoluteScheduler& absolutePending() const { return absolutePending_; }
  [[nodiscard]] const Bytes& absoluteLatest() const { return absoluteLatest_; }
  [[nodiscard]] const MotionTiming& motionTiming() const { return motionTiming_; }
  [[nodiscard]] const HidCharacteristics& characteristics() const { return handles_; }
  [[nodiscard]] bool hasManager() const { return manager_ != nullptr; }
  // The protocol mode the central wrote, report (1) when it wrote none.
  [[nodiscard]] uint8_t protocolModeOf(const Uuid& id) const { return modeOf(id); }

 private:
  using Change = std::function<void(KeyboardPeers&)>;

  // --- PeripheralManagerDelegate
  void didUpdateState(PeripheralManager& manager) override;
  void didAddService(PeripheralManager& manager,
                     const GattService& service,
                     const std::optional<PeripheralError>& error) override;
  void didStartAdvertising(PeripheralManager& manager,
                           const std::optional<PeripheralError>& error) override;
  void didSubscribe(PeripheralManager& manager,
                    const Central& central,
                    const CharacteristicRef& characteristic) override;
  void didUnsubscribe(PeripheralManager& manager,
                      const Central& central,
                      const CharacteristicRef& characteristic) override;
  void isReadyToUpdateSubscribers(PeripheralManager& manager) override;
  void didChangeNotifyReach(PeripheralManager& manager) override;
  void didReceiveRead(PeripheralManager& manager, AttRequest request) override;
  void didReceiveWrites(PeripheralManager& manager, std::vector<AttRequest> requests) override;

  // --- database and advertising
  [[nodiscard]] bool isCurrent(const PeripheralManager& manager) const;
  [[nodiscard]] bool poweredOn() const;
  std::vector<GattService> makeServices();
  void publishNext();
  void advertise();

  // --- send pipeline
  void updateReady();
  void drain();
  [[nodiscard]] bool drainBaselines();
  [[nodiscard]] bool notify(const Bytes& value,
                            const CharacteristicRef& characteristic,
                            const Uuid& central);
  void watchForStall();
  void schedulePointer();
  void scheduleAbsolute();
  Executor::TimerId makeTimer(double seconds, void (BluetoothTransport::*action)());
  void cancelTimer(Executor::TimerId& timer);
  void pointerTimerFired();
  void absoluteTimerFired();
  void stallTimerFired();
  // The link flows again: the stall watch ends, and a stall that was shown is over.
  void unstall();
  void releaseKeys();
  void releaseAbsolute();
  void cancelAbsolute();
  void clearHost();
  void requestLowLatency();
  [[nodiscard]] uint8_t mode() const;
  [[nodiscard]] uint8_t modeOf(const Uuid& id) const;
  [[nodiscard]] const Central* host() const;
  [[nodiscard]] const CentralRecord* recordOf(const Uuid& id) const;
  // The central `id` is known as, when it is.
  [[nodiscard]] const Central* knownCentral(const Uuid& id) const;
  // `id` is known and the stack cannot notify it without another central reading along.
  [[nodiscard]] bool withheld(const Uuid& id) const;
  [[nodiscard]] const CharacteristicRef& activeInput() const;
  [[nodiscard]] bool absoluteOpen() const;

  // --- central requests
  void changePeers(bool notify, const Change& change);
  void noteRequest(std::string_view kind,
                   const CharacteristicRef& characteristic,
                   const Central& central);
  void writeProtocolMode(const Uuid& id, uint8_t value);
  void writeControl(const Uuid& id, uint8_t value);
  void writeLedState(const AttRequest& request, uint8_t value);
  [[nodiscard]] std::optional<KeyboardProtocol> keyboardProtocol(
      const CharacteristicRef& characteristic) const;
  void forget(const Uuid& id);
  // Records the releases `id` is owed on what `subscriptions` and the pointer tables say it takes.
  void oweReleases(const Uuid& id, const KeyboardPeers& subscriptions);
  // Records an absolute report with no buttons at the last position sent, owed to `id`.
  void oweAbsoluteRelease(const Uuid& id);

  void record(std::string_view line);
  void changed() const;
  void interrupt(std::string_view message) const;

  PeripheralManagerFactory& factory_;
  Executor& executor_;
  const Clock& clock_;
  std::unique_ptr<PairingDiagnostics> diagnostics_;

  // Database and advertising.
  std::shared_ptr<PeripheralManager> manager_;
  std::vector<GattService> services_;
  std::optional<Uuid> awaitedService_;  // the registration in flight
  bool running_ = false;
  bool published_ = false;
  bool advertisingRequested_ = false;
  bool advertising_ = false;
  std::string status_;
  HidCharacteristics handles_;

  // Per-central state: forgetting a central erases its record.
  KeyboardPeers peers_;
  std::map<Uuid, CentralRecord> records_;
  // The application's choice, which outlives forgetting and clearHost.
  std::set<Uuid> allowedHosts_;
  // Low latency is asked once per central until it leaves the absolute pointer or clearHost, so
  // this outlives forgetting too.
  std::set<Uuid> lowLatencyHosts_;

  // Send pipeline.
  bool ready_ = false;
  std::optional<Uuid> readyHost_;  // the host `ready_` was last true for
  ReportQueue outbox_{kKeyboardCapacity};
  Bytes latest_;
  PointerQueue pointerOutbox_{kPointerCapacity};
  uint8_t latestButtons_ = 0;
  AbsoluteScheduler absolutePending_;
  Bytes absoluteLatest_;
  Executor::TimerId pointerTimer_ = Executor::kNoTimer;
  Executor::TimerId absoluteTimer_ = Executor::kNoTimer;
  Executor::TimerId timeout_ = Executor::kNoTimer;
  bool transportBlocked_ = false;
  bool stalled_ = false;
  MotionTiming motionTiming_;
};

}  // namespace korvane

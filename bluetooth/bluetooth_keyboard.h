#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "bluetooth/bluetooth_control.h"
#include "bluetooth/bluetooth_input.h"
#include "bluetooth/bluetooth_snapshot.h"
#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "core/pointer_report.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

// The one way the rest of the program reaches the Bluetooth peripheral: the model's control and
// the coordinator's input. Lives on the main executor: every method is called there and returns at
// once (except stop()), having queued its work for the transport on the Bluetooth executor, in
// call order. onChange and onInterruption are called on the main executor, in the order the
// transport produced them; a snapshot equal to the last one handed over is not handed over again.
class BluetoothKeyboard final : public BluetoothControl, public BluetoothInput {
 public:
  // `queue` is the Bluetooth executor (owned from now on; the transport and the stack's callbacks
  // run there). `main`, `factory` and `clock` outlive the facade.
  BluetoothKeyboard(Executor& main,
                    std::unique_ptr<Executor> queue,
                    PeripheralManagerFactory& factory,
                    const Clock& clock,
                    std::unique_ptr<PairingDiagnostics> diagnostics);
  // Stops the transport (releasing what is held on the phone) and waits for it.
  ~BluetoothKeyboard() override;
  BluetoothKeyboard(const BluetoothKeyboard&) = delete;
  BluetoothKeyboard& operator=(const BluetoothKeyboard&) = delete;

  // BluetoothControl
  void start() override;
  // Returns once the transport has stopped. Never call it from the Bluetooth executor.
  void stop() override;
  void allow(const std::set<Uuid>& ids) override;
  [[nodiscard]] BluetoothInput& input() override { return *this; }

  // BluetoothInput
  void activate(const Uuid& id) override;
  void send(const Bytes& report) override;
  void sendPointer(const PointerReport& report, bool immediate) override;
  void sendAbsolute(const Bytes& report, bool immediate) override;
  void releaseInput() override;

  // The Bluetooth executor, for tools that must inspect the transport there.
  [[nodiscard]] Executor& queue() const { return *queue_; }

 private:
  template <class Work>
  void submit(Work work);
  void transportChanged();
  void transportInterrupted(std::string_view text);

  Executor& main_;
  const Clock& clock_;
  std::shared_ptr<BluetoothTransport> transport_;             // touched only on queue_
  BluetoothSnapshot lastSnapshot_;                            // touched only on queue_
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // main-executor hops check it
  std::unique_ptr<Executor> queue_;
};

}  // namespace korvane

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "bluetooth/bluetooth_control.h"
#include "bluetooth/bluetooth_input.h"
#include "bluetooth/bluetooth_snapshot.h"
#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/input_batch.h"
#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "core/pointer_report.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/handover_slot.h"
#include "runtime/scoped_timer.h"

namespace korvane {

// The one way the rest of the program reaches the Bluetooth peripheral: the model's control and
// the coordinator's input. Lives on the main executor: every method is called there and returns at
// once (except stop()), having queued its work for the transport on the Bluetooth executor, in
// call order. onChange and onInterruption are called on the main executor, in the order the
// transport produced them; a snapshot equal to the last one handed over is not handed over again.
//
// The calls cross in an InputBatch through a HandoverSlot, not as one post each: the Bluetooth
// executor takes the batch at the host link's send slots while motion flows (merged motion leaves
// as the newest position, one report a slot), at once for anything else (keys, presses, control),
// and is woken by a post only when it had gone to rest. At 1000 moves a second it thus wakes once
// per slot (about 267 times a second on a 15 ms / 4-packet link), not once per move.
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
  // Main executor: adds to the batch, and wakes the Bluetooth executor when it must.
  void submit(InputBatch::Entry entry);
  // Bluetooth executor: takes the batch. At a send slot everything goes to the transport in order;
  // between slots moves are held for the next slot and the rest goes now (a key may overtake a
  // held move of the pointer, a report of its own; a press, a release or a control call sends the
  // moves held before it first). Answers whether there was anything new.
  bool pull(bool atSlot);
  void sendHeld();
  // Bluetooth executor: pulls, then stays awake until the next send slot while motion flows.
  void pace(bool atSlot);
  void apply(const InputBatch::Entry& entry);
  void transportChanged();
  void transportInterrupted(std::string_view text);

  Executor& main_;
  const Clock& clock_;
  std::shared_ptr<BluetoothTransport> transport_;             // touched only on queue_
  BluetoothSnapshot lastSnapshot_;                            // touched only on queue_
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // main-executor hops check it
  HandoverSlot<InputBatch> inbox_;                            // main → queue_
  InputBatch::Buttons buttons_;                               // touched only on main_
  std::atomic<bool> urgent_{false};                           // a pull at once is posted
  ScopedTimer slot_;                                          // touched only on queue_
  InputBatch held_;                                           // touched only on queue_
  double movedAt_ = 0;  // queue_ only: when a pull last sent moves
  std::unique_ptr<Executor> queue_;
};

}  // namespace korvane

#pragma once

#include "core/bytes.h"
#include "core/uuid.h"

namespace korvane {

struct PointerReport;

// What the input coordinator asks of the Bluetooth facade. Called on the main executor; every call
// only queues work for the Bluetooth executor and returns at once. `BluetoothKeyboard` implements
// it; coordinator tests use a recording fake.
class BluetoothInput {
 public:
  virtual ~BluetoothInput() = default;

  // A keyboard report (8 bytes).
  virtual void send(const Bytes& report) = 0;
  // A relative pointer report; `immediate` does not change how it is queued or sent.
  virtual void sendPointer(const PointerReport& report, bool immediate) = 0;
  // A 5-byte absolute pointer report; `immediate` lets a repeat of the last report through at once.
  virtual void sendAbsolute(const Bytes& report, bool immediate) = 0;
  // End of forwarding: releases keys, buttons and the absolute pointer on the phone.
  virtual void releaseInput() = 0;
  // Selects the phone that receives the reports.
  virtual void activate(const Uuid& id) = 0;
};

}  // namespace korvane

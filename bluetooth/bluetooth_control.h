#pragma once

#include <functional>
#include <set>
#include <string_view>

#include "bluetooth/bluetooth_input.h"
#include "bluetooth/bluetooth_snapshot.h"
#include "core/uuid.h"

namespace korvane {

// What the application model asks of the Bluetooth facade (BluetoothKeyboard): starting, stopping,
// the allowed phones, and the connection state coming back. Called on the main executor; start()
// and allow() only queue work and return at once, stop() returns after the peripheral has stopped.
// onChange and onInterruption are called on the main executor, never from inside these calls;
// onChange only with a snapshot that differs from the one before.
class BluetoothControl {
 public:
  virtual ~BluetoothControl() = default;

  std::function<void(const BluetoothSnapshot&)> onChange;
  // Forwarding was broken from the Bluetooth side; the text tells the user why.
  std::function<void(std::string_view text)> onInterruption;

  virtual void start() = 0;
  virtual void stop() = 0;
  // Only these phones may be sent reports.
  virtual void allow(const std::set<Uuid>& ids) = 0;
  // Where the input coordinator sends its reports.
  [[nodiscard]] virtual BluetoothInput& input() = 0;
};

}  // namespace korvane

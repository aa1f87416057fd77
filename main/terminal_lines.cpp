/*
 * Decides what reaches the terminal about Bluetooth: an adapter snapshot becomes a fixed sentence,
 * and pairing log lines are filtered on their way to the wrapped log.
 */
#include "main/terminal_lines.h"

#include <string>

#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"

namespace korvane {

std::optional<std::string_view> bluetoothStateLine(const BluetoothSnapshot& snapshot) {
  // Authorization is tested before the state, so a powered-on adapter with access denied reads as
  // denied, not ready.
  if (snapshot.authorization == rawValue(BluetoothAuthorization::denied) ||
      snapshot.authorization == rawValue(BluetoothAuthorization::restricted)) {
    return terminal_text::kBluetoothDenied;
  }
  switch (static_cast<PeripheralState>(snapshot.state)) {
    case PeripheralState::poweredOn:
      return terminal_text::kBluetoothReady;
    case PeripheralState::poweredOff:
      return terminal_text::kBluetoothOff;
    case PeripheralState::unsupported:
      return terminal_text::kNoBluetooth;
    case PeripheralState::unauthorized:
      return terminal_text::kBluetoothDenied;
    case PeripheralState::unknown:
    case PeripheralState::resetting:
      break;
  }
  return std::nullopt;
}

void TerminalSystemLog::write(std::string_view category, LogLevel level, std::string_view message) {
  if (category != PairingDiagnostics::kCategory || level >= LogLevel::error) {
    inner_.write(category, level, message);
    return;
  }
  // The exchange returns the old value and sets the flag in one step, so of several threads
  // arriving together a single one writes the notice.
  if (!told_.exchange(true)) {
    inner_.write(category, LogLevel::defaultLevel,
                 std::string(terminal_text::kPairingLogElsewhere) + pairingLogFile_);
  }
}

}  // namespace korvane

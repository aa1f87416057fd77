#include "main/terminal_lines.h"

#include "bluetooth/peripheral_manager.h"

namespace korvane {

std::optional<std::string_view> bluetoothStateLine(const BluetoothSnapshot& snapshot) {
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

}  // namespace korvane

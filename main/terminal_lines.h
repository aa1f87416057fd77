#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "bluetooth/bluetooth_snapshot.h"
#include "runtime/system_log.h"

namespace korvane {

// What the program says on the terminal about the state behind the pairing log's keyword lines
// ("STATE 2 authorization=3"), in words.
namespace terminal_text {
inline constexpr std::string_view kBluetoothReady =
    "Bluetooth is on: waiting for a phone to pair or connect.";
inline constexpr std::string_view kBluetoothOff =
    "Bluetooth is switched off: switch it on to use a phone.";
inline constexpr std::string_view kNoBluetooth =
    "No usable Bluetooth: no adapter, or bluetoothd is not running. Waiting for one to appear; "
    "to try it without one, run korvane --virtual-phone.";
inline constexpr std::string_view kBluetoothDenied =
    "This program is not allowed to use Bluetooth: the system refused access.";
inline constexpr std::string_view kSharingOff =
    "Sharing is off: the phone cannot be entered until it is switched on again (with the sharing "
    "shortcut or in the popover). The setting is kept across restarts.";
inline constexpr std::string_view kSharingOn = "Sharing is on.";
// + where the pairing log's file is
inline constexpr std::string_view kPairingLogElsewhere =
    "Bluetooth details (the pairing log) are not shown here; they are kept in ";
}  // namespace terminal_text

// The system log as a person at a terminal reads it: the pairing log's keyword lines below the
// error level are left out (its file keeps them, and the program says the state in words); the
// first one left out is replaced by a line that says where they are. Callable from any thread
// that `inner` accepts.
class TerminalSystemLog final : public SystemLog {
 public:
  TerminalSystemLog(SystemLog& inner, std::string pairingLogFile)
      : inner_(inner), pairingLogFile_(std::move(pairingLogFile)) {}
  void write(std::string_view category, LogLevel level, std::string_view message) override;

 private:
  SystemLog& inner_;
  const std::string pairingLogFile_;
  std::atomic<bool> told_ = false;
};

// The line for the adapter state of `snapshot`; none while the state is unknown or changing.
[[nodiscard]] std::optional<std::string_view> bluetoothStateLine(const BluetoothSnapshot& snapshot);

}  // namespace korvane

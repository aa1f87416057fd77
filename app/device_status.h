#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// What the Bluetooth side knows of a device's central: which inputs it has subscribed to.
struct HostInputs {
  bool keyboard = false;
  bool relative = false;
  bool absolute = false;
  bool withheld = false;  // its input would reach another phone too, so none is sent
  bool stalled = false;   // its link stopped taking input

  friend bool operator==(const HostInputs&, const HostInputs&) = default;
};

// Everything the one-line state of a remembered device depends on.
struct DeviceStatusFacts {
  bool enabled = true;
  bool sharingEnabled = true;
  bool active = false;            // the device has the computer's input now
  bool awaitingReenable = false;  // dropped while automatic reconnection was off
  bool permission = true;
  bool inputReady = true;
  bool layoutValid = true;
  std::optional<HostInputs> host;  // the first central with the device's id; absent: none

  friend bool operator==(const DeviceStatusFacts&, const DeviceStatusFacts&) = default;
};

// The first condition that holds names the state; the order is what the user needs to fix first.
[[nodiscard]] std::string_view deviceStatusText(const DeviceStatusFacts& facts);

}  // namespace korvane

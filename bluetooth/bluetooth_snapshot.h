#pragma once

#include <set>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_texts.h"
#include "core/uuid.h"

namespace korvane {

// What one connected phone can receive now.
struct BluetoothHost {
  Uuid id;
  bool keyboard = false;  // subscribed to its protocol's keyboard input and not suspended
  bool relative = false;  // report protocol and subscribed to the relative pointer
  bool absolute = false;  // report protocol and subscribed to the absolute pointer
  // Nothing can be sent to it now: the stack would hand its input to another phone as well.
  bool withheld = false;
  // Its link stopped taking notifications and has not recovered.
  bool stalled = false;

  friend bool operator==(const BluetoothHost&, const BluetoothHost&) = default;
};

// The peripheral's state as the application shows it; a plain copy handed to the main executor.
struct BluetoothSnapshot {
  bool running = false;
  bool advertising = false;
  std::string status{bluetooth_text::kNotStarted};
  int state = 0;  // adapter state, 0 without a manager
  int authorization = 0;
  std::vector<BluetoothHost> hosts;  // ascending by uuidString

  // Hosts that take keyboard, relative and absolute reports, and can be sent them now.
  [[nodiscard]] std::set<Uuid> readyIDs() const {
    std::set<Uuid> ids;
    for (const auto& host : hosts) {
      if (host.keyboard && host.relative && host.absolute && !host.withheld && !host.stalled)
        ids.insert(host.id);
    }
    return ids;
  }

  friend bool operator==(const BluetoothSnapshot&, const BluetoothSnapshot&) = default;
};

}  // namespace korvane

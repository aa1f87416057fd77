#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "core/keyboard_peers.h"

namespace korvane {

// What BluetoothTransport knows of one central, from its subscriptions, reads and writes: its
// entry in each per-central table, each field named after its table. A central is known (can be
// notified) once it has subscribed to an input report; reads and writes alone leave a record
// without `central`. Keyboard subscriptions and the selection are KeyboardPeers'.
struct CentralRecord {
  static constexpr uint8_t kReportMode = 1;

  std::optional<Central> central;  // centrals
  uint8_t mode = kReportMode;      // modes: as written, report mode until then
  uint8_t ledState = 0;            // ledStates
  bool suspendedHost = false;      // suspendedHosts: wrote Suspend and not Exit Suspend since
  bool pointerHost = false;        // pointerHosts: subscribed to the relative pointer
  bool absoluteHost = false;       // absoluteHosts: subscribed to the absolute pointer
  // What it is owed so that nothing stays pressed on it, sent before anything else.
  std::set<KeyboardProtocol> baselines;   // baselines: keyboard characteristics owed a release
  bool pointerBaseline = false;           // pointerBaselines: owed an all-zero pointer report
  std::optional<Bytes> absoluteBaseline;  // absoluteBaselines: the absolute release owed
};

}  // namespace korvane

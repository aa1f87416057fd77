#pragma once

#include <set>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_control.h"
#include "bluetooth/bluetooth_snapshot.h"
#include "core/pointer_report.h"

namespace korvane {

// Records what the model asks of Bluetooth, in order, and lets the test play snapshots and
// interruptions as the facade delivers them.
class FakeBluetoothControl final : public BluetoothControl, public BluetoothInput {
 public:
  // "start", "stop", "allow A,B", "activate A", "release", "send", "pointer", "absolute".
  std::vector<std::string> calls;
  std::set<Uuid> allowed;

  void start() override { calls.emplace_back("start"); }
  void stop() override { calls.emplace_back("stop"); }
  void allow(const std::set<Uuid>& ids) override {
    allowed = ids;
    std::string call = "allow";
    char separator = ' ';
    for (const auto& id : ids) {
      call.push_back(separator);
      call.append(id.uuidString(), 0, 8);
      separator = ',';
    }
    calls.push_back(call);
  }
  [[nodiscard]] BluetoothInput& input() override { return *this; }

  void send(const Bytes&) override { calls.emplace_back("send"); }
  void sendPointer(const PointerReport&, bool) override { calls.emplace_back("pointer"); }
  void sendAbsolute(const Bytes&, bool) override { calls.emplace_back("absolute"); }
  void releaseInput() override { calls.emplace_back("release"); }
  void activate(const Uuid& id) override {
    std::string call = "activate ";
    call.append(id.uuidString(), 0, 8);
    calls.push_back(call);
  }

  void deliver(const BluetoothSnapshot& snapshot) {
    if (onChange)
      onChange(snapshot);
  }
  void interrupt(std::string_view text) {
    if (onInterruption)
      onInterruption(text);
  }
  // Calls of this kind, whatever their arguments.
  [[nodiscard]] int count(std::string_view kind) const {
    int n = 0;
    for (const auto& c : calls) {
      const bool match = c.starts_with(kind) && (c.size() == kind.size() || c[kind.size()] == ' ');
      n += match ? 1 : 0;
    }
    return n;
  }
};

}  // namespace korvane

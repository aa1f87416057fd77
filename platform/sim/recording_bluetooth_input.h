/*
 * Turns each input call into a line of text, so a test can compare a whole sequence with expected
 * strings. Reports are written out in full, and an immediate call is marked by a trailing " now".
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_input.h"
#include "core/pointer_report.h"

namespace korvane {

// Records every call on the Bluetooth facade's input side as one line of text, in call order.
class RecordingBluetoothInput final : public BluetoothInput {
 public:
  std::vector<std::string> calls;

  void send(const Bytes& report) override { calls.push_back("send" + hex(report)); }
  void sendPointer(const PointerReport& r, bool immediate) override {
    calls.push_back(describe(r, immediate));
  }
  void sendAbsolute(const Bytes& report, bool immediate) override {
    calls.push_back("absolute" + hex(report) + (immediate ? " now" : ""));
  }
  void releaseInput() override { calls.emplace_back("releaseInput"); }
  void activate(const Uuid& id) override { calls.push_back("activate " + id.uuidString()); }

  // Static and public, so a test can build the expected line from a report. Buttons 1, x 5, y -2,
  // sent at once, gives "pointer b=1 x=5 y=-2 w=0 p=0 now".
  static std::string describe(const PointerReport& r, bool immediate) {
    return "pointer b=" + std::to_string(r.buttons) + " x=" + std::to_string(r.x) +
           " y=" + std::to_string(r.y) + " w=" + std::to_string(r.wheel) +
           " p=" + std::to_string(r.pan) + (immediate ? " now" : "");
  }
  // Each byte brings its own leading space, so callers add none: bytes 01 AB make "send 01 AB",
  // and an empty report just "send".
  static std::string hex(const Bytes& bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
      // Room for the space, two digits and the terminating zero.
      char part[4];
      std::snprintf(part, sizeof part, " %02X", b);
      text += part;
    }
    return text;
  }
};

}  // namespace korvane

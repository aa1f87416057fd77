#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/keyboard_protocol.h"

namespace korvane {

// The keyboard output report a central writes: one LED byte (bit 0 Num Lock ... bit 4 Kana).
struct KeyboardLEDReport {
  KeyboardLEDReport() = delete;

  // The report id keyboard writes may carry in front of the LED byte on the report-mode endpoint.
  static constexpr uint8_t kReportID = 1;

  // The LED byte of a write to `endpoint`'s output report, or no value for a malformed write.
  static std::optional<uint8_t> decode(std::span<const uint8_t> data, KeyboardProtocol endpoint);
};

}  // namespace korvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace korvane {

// The absolute pointer (report id 3): two buttons and a position on a 0...32767 scale over the
// phone's screen. Only static members.
struct AbsolutePointerReport {
  AbsolutePointerReport() = delete;

  static constexpr std::size_t kSize = 5;
  static constexpr uint8_t kButtonMask = 0x03;
  static constexpr double kScale = 32767;

  // 5 bytes: buttons (primary, secondary), X, Y little-endian. Absent when x or y is not finite or
  // lies outside 0...1: a point off the phone is not sent.
  [[nodiscard]] static std::optional<Bytes> data(double x, double y, uint8_t buttons);

  // The report descriptor fragment for report id 3 (53 bytes).
  static const Bytes& descriptor();
};

}  // namespace korvane

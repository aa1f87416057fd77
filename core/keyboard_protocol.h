#pragma once

#include <array>
#include <cstdint>

#include "core/enum_raw.h"

namespace korvane {

// The HID protocol mode a central works in; the raw value is what it writes to Protocol Mode.
enum class KeyboardProtocol : uint8_t { boot = 0, report = 1 };

template <>
inline constexpr std::array allCases<KeyboardProtocol> = {KeyboardProtocol::boot,
                                                          KeyboardProtocol::report};

constexpr uint8_t rawValue(KeyboardProtocol protocol) {
  return static_cast<uint8_t>(protocol);
}

}  // namespace korvane

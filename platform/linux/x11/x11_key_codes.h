#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// X keycodes of the evdev keymap are the kernel's key codes plus 8; this maps them to the Mac
// virtual key codes the capture understands, by key position (not by the symbol the layout puts
// there). PC keys without a Mac key of their own follow what the Mac does with a PC keyboard:
// Print Screen, Scroll Lock and Pause are F13, F14 and F15, Insert is Help, Num Lock is Clear.
namespace x11_key_codes {

inline constexpr uint8_t kEvdevOffset = 8;

// The Mac key code of an X keycode; absent for keys the Mac has no code for.
[[nodiscard]] std::optional<uint16_t> macKeyCode(uint8_t xKeycode);

// Every X keycode that yields `macKeyCode` (a few Mac keys have two PC keys), lowest first.
[[nodiscard]] std::vector<uint8_t> xKeycodes(uint16_t macKeyCode);

// Mac key codes of the modifier keys.
inline constexpr uint16_t kCommand = 0x37;
inline constexpr uint16_t kShift = 0x38;
inline constexpr uint16_t kCapsLock = 0x39;
inline constexpr uint16_t kOption = 0x3A;
inline constexpr uint16_t kControl = 0x3B;
inline constexpr uint16_t kRightShift = 0x3C;
inline constexpr uint16_t kRightOption = 0x3D;
inline constexpr uint16_t kRightControl = 0x3E;
inline constexpr uint16_t kRightCommand = 0x36;

}  // namespace x11_key_codes
}  // namespace korvane

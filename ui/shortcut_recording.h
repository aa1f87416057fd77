#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sharing_shortcut.h"

namespace korvane {

// One key press while the popover records a new sharing shortcut, in the capture's terms.
struct RecordedKey {
  uint16_t keyCode = 0;  // Mac virtual key code
  bool control = false;
  bool option = false;
  bool shift = false;
  bool command = false;
  // What the key types with no modifier but Shift, in upper case ("K", "!"); empty for keys that
  // type nothing.
  std::string characters;

  friend bool operator==(const RecordedKey&, const RecordedKey&) = default;
};

// What a recorded key asks of the model.
struct RecordStep {
  enum class Kind { cancel, clear, set };
  Kind kind = Kind::cancel;
  SharingShortcut shortcut;  // for set

  static RecordStep cancel() { return {Kind::cancel, {}}; }
  static RecordStep clear() { return {Kind::clear, {}}; }
  static RecordStep set(SharingShortcut shortcut) { return {Kind::set, std::move(shortcut)}; }

  friend bool operator==(const RecordStep&, const RecordStep&) = default;
};

namespace shortcut_recording {

inline constexpr uint16_t kEscape = 53;
inline constexpr uint16_t kDelete = 51;
inline constexpr uint16_t kForwardDelete = 117;

// Escape cancels, Delete and Forward Delete clear the shortcut, any other key becomes one, labelled
// "F1"…"F20" for function keys, else with its characters.
[[nodiscard]] RecordStep step(const RecordedKey& key);

// The function-key label of a Mac key code ("F5" for 96); absent for other keys.
[[nodiscard]] std::optional<std::string_view> functionKeyLabel(uint16_t keyCode);

// Modifier keys on their own: on the Mac they never arrive as a key press, so they are not
// recorded (the recorder keeps waiting for the key they modify).
[[nodiscard]] bool isModifierKey(uint16_t keyCode);

}  // namespace shortcut_recording
}  // namespace korvane

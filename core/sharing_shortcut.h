#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace korvane {

// The user's shortcut that switches sharing on and off. Key codes are Mac virtual key codes.
// Built memberwise: {keyCode, control, option, shift, command, keyLabel}.
struct SharingShortcut {
  // Key code tables of isValid(): code → key name.
  using KeyTable = std::map<uint16_t, std::string_view>;

  uint16_t keyCode = 0;
  bool control = false;
  bool option = false;
  bool shift = false;
  bool command = false;
  // Shown for the key ("D", "F5"); supplied by the recorder.
  std::string keyLabel;

  static constexpr uint16_t kEscapeKeyCode = 53;
  static constexpr std::size_t kMaxKeyLabelCharacters = 11;

  // ⌃⌥D.
  static const SharingShortcut& defaultShortcut();

  // F1…F20: valid whatever the modifiers.
  static const KeyTable& functionKeys();
  // Keys that are never a shortcut (editing, arrows, modifiers themselves).
  static const KeyTable& refusedKeys();
  // Keys refused when Command is the only one of Control, Option, Command (⌘Q, ⌘W).
  static const KeyTable& refusedWithCommandAlone();

  [[nodiscard]] bool isValid() const;
  // Modifier symbols in the order ⌃⌥⇧⌘, then the key label.
  [[nodiscard]] std::string label() const;

  friend bool operator==(const SharingShortcut&, const SharingShortcut&) = default;
};

}  // namespace korvane

/*
 * Decides what a recorded key press does by its key code alone: a few codes cancel or clear, the
 * others become a shortcut. Modifier keys are not filtered in step(), so its caller has to drop
 * them first with isModifierKey().
 */
#include "ui/shortcut_recording.h"

namespace korvane::shortcut_recording {

std::optional<std::string_view> functionKeyLabel(uint16_t keyCode) {
  const auto& table = SharingShortcut::functionKeys();
  const auto it = table.find(keyCode);
  if (it == table.end())
    return std::nullopt;
  return it->second;
}

bool isModifierKey(uint16_t keyCode) {
  // Right Command, Command, Shift, Caps Lock, Option, Control, right Shift, right Option,
  // right Control, Function.
  return keyCode >= 0x36 && keyCode <= 0x3F;
}

RecordStep step(const RecordedKey& key) {
  // Held modifiers make no difference here: Control with Escape cancels too.
  if (key.keyCode == kEscape)
    return RecordStep::cancel();
  if (key.keyCode == kDelete || key.keyCode == kForwardDelete)
    return RecordStep::clear();
  SharingShortcut shortcut{key.keyCode, key.control, key.option, key.shift, key.command, {}};
  // The table goes first, so a function key keeps its label even if it also typed characters.
  if (const auto label = functionKeyLabel(key.keyCode))
    shortcut.keyLabel = std::string(*label);
  else
    shortcut.keyLabel = key.characters;
  return RecordStep::set(std::move(shortcut));
}

}  // namespace korvane::shortcut_recording

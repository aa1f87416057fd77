/*
 * Decides which key and modifier combinations may serve as the sharing shortcut and renders them
 * as text. isValid() runs its checks in a fixed order and consults the three tables, which are
 * function-local statics built on first use and returned by reference. label() does not check
 * validity.
 */
#include "core/sharing_shortcut.h"

#include "core/text.h"

namespace korvane {

const SharingShortcut& SharingShortcut::defaultShortcut() {
  static const SharingShortcut shortcut{2, true, true, false, false, "D"};
  return shortcut;
}

const SharingShortcut::KeyTable& SharingShortcut::functionKeys() {
  static const KeyTable table{
      {122, "F1"},  {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},
      {97, "F6"},   {98, "F7"},   {100, "F8"},  {101, "F9"},  {109, "F10"},
      {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"},
      {106, "F16"}, {64, "F17"},  {79, "F18"},  {80, "F19"},  {90, "F20"},
  };
  return table;
}

const SharingShortcut::KeyTable& SharingShortcut::refusedKeys() {
  static const KeyTable table{
      {36, "Return"},        {48, "Tab"},         {49, "Space"},           {51, "Delete"},
      {54, "right Command"}, {55, "Command"},     {56, "Shift"},           {57, "Caps Lock"},
      {58, "Option"},        {59, "Control"},     {60, "right Shift"},     {61, "right Option"},
      {62, "right Control"}, {63, "Function"},    {117, "Forward Delete"}, {123, "Left Arrow"},
      {124, "Right Arrow"},  {125, "Down Arrow"}, {126, "Up Arrow"},
  };
  return table;
}

const SharingShortcut::KeyTable& SharingShortcut::refusedWithCommandAlone() {
  static const KeyTable table{{12, "Q"}, {13, "W"}};
  return table;
}

bool SharingShortcut::isValid() const {
  if (keyCode == kEscapeKeyCode)
    return false;
  if (keyLabel.empty() || characterCount(keyLabel) > kMaxKeyLabelCharacters)
    return false;
  // Comes before the modifier check, so bare F5 is valid, but after the label check, so F5 with an
  // empty label is not.
  if (functionKeys().contains(keyCode))
    return true;
  // Shift alone does not satisfy this, so ⇧D is refused.
  if (!control && !option && !command)
    return false;
  if (refusedKeys().contains(keyCode))
    return false;
  // Shift does not count here: ⇧⌘W is refused like ⌘W, while ⌃⌘Q passes.
  if (command && !control && !option)
    return !refusedWithCommandAlone().contains(keyCode);
  return true;
}

std::string SharingShortcut::label() const {
  std::string text;
  if (control)
    text += "⌃";
  if (option)
    text += "⌥";
  if (shift)
    text += "⇧";
  if (command)
    text += "⌘";
  return text + keyLabel;
}

}  // namespace korvane

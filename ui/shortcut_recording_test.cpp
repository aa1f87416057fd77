/*
 * Checks the mapping from key presses to recording steps, using literal key codes so that a
 * changed constant or table entry shows up as a failure. The cases compare whole steps, so kind,
 * modifiers and label must all match.
 */
#include "ui/shortcut_recording.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using shortcut_recording::step;

TEST(ShortcutRecording, escapeCancelsAndDeleteClears) {
  // Modifiers are held in the first and last of these cases to show that they do not turn the key
  // into a shortcut.
  EXPECT_EQ(step({53, true, true, false, false, ""}), RecordStep::cancel());
  EXPECT_EQ(step({51, false, false, false, false, ""}), RecordStep::clear());
  EXPECT_EQ(step({117, true, false, false, false, ""}), RecordStep::clear());
}

TEST(ShortcutRecording, otherKeysBecomeAShortcutLabelledByFunctionKeyOrCharacters) {
  // After the key code, the flags stand in the order control, option, shift, command.
  const struct {
    RecordedKey key;
    SharingShortcut shortcut;
  } cases[] = {
      // ⌃⌥F5: the table's label, whatever the key types.
      {{96, true, true, false, false, ""}, {96, true, true, false, false, "F5"}},
      {{90, false, false, false, false, "X"}, {90, false, false, false, false, "F20"}},
      {{122, false, false, true, false, ""}, {122, false, false, true, false, "F1"}},
      // ⌘⇧K.
      {{40, false, false, true, true, "K"}, {40, false, false, true, true, "K"}},
      {{18, true, false, true, false, "!"}, {18, true, false, true, false, "!"}},
      // A key that types nothing gets no label (and the model then refuses it).
      {{115, true, true, false, false, ""}, {115, true, true, false, false, ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(step(c.key), RecordStep::set(c.shortcut)) << c.shortcut.label();
}

TEST(ShortcutRecording, modifierKeysAloneAreNotKeys) {
  // The sum is an int, hence the cast back to the 16-bit code.
  for (uint16_t code = 0x36; code <= 0x3F; code = static_cast<uint16_t>(code + 1))
    EXPECT_TRUE(shortcut_recording::isModifierKey(code)) << code;
  // 0x35 and 0x40 lie directly outside the range at either end; 0x35 is also Escape, 53.
  for (const uint16_t code : {uint16_t{0x35}, uint16_t{0x40}, uint16_t{0x00}, uint16_t{0x60}})
    EXPECT_FALSE(shortcut_recording::isModifierKey(code)) << code;
}

}  // namespace
}  // namespace korvane

/*
 * Pins the rules for valid shortcuts, the text shown for them and the contents of the key tables.
 * A list of named cases drives isValid(), and the last test then walks the function-key and
 * refused-key tables themselves, so a key added there is checked without a new case. The table
 * sizes and the default are written out and need changing along with the tables.
 */
#include "core/sharing_shortcut.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

constexpr uint16_t kD = 2;
constexpr uint16_t kK = 40;
constexpr uint16_t kQ = 12;
constexpr uint16_t kW = 13;
constexpr uint16_t kF5 = 96;
constexpr uint16_t kF17 = 64;
constexpr uint16_t kSpace = 49;
constexpr uint16_t kReturn = 36;
constexpr uint16_t kLeftArrow = 123;
constexpr uint16_t kEscape = 53;

struct ValidityCase {
  const char* name;
  SharingShortcut shortcut;
  bool valid;
};

// Builds labels of many flags. One flag is two code points and eight bytes but one character, so
// eleven of them take 88 bytes and still fit the limit of 11.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(SharingShortcutTest, Validity) {
  // Several cases sit on either side of a rule. Command with Q is refused and adding Control makes
  // it valid, while adding Shift to Command and W does not help. Escape fails even with all four
  // modifiers, and an empty label fails even on a function key, because both checks come before
  // the one that accepts function keys.
  const ValidityCase cases[] = {
      {"default", SharingShortcut::defaultShortcut(), true},
      {"bare F5", {kF5, false, false, false, false, "F5"}, true},
      {"shift F17", {kF17, false, false, true, false, "F17"}, true},
      {"bare D", {kD, false, false, false, false, "D"}, false},
      {"shift D", {kD, false, false, true, false, "D"}, false},
      {"command D", {kD, false, false, false, true, "D"}, true},
      {"command Q", {kQ, false, false, false, true, "Q"}, false},
      {"command shift W", {kW, false, false, true, true, "W"}, false},
      {"control command Q", {kQ, true, false, false, true, "Q"}, true},
      {"option Q", {kQ, false, true, false, false, "Q"}, true},
      {"escape with every modifier", {kEscape, true, true, true, true, "Esc"}, false},
      {"bare escape", {kEscape, false, false, false, false, "Esc"}, false},
      {"control space", {kSpace, true, false, false, false, "Space"}, false},
      {"option return", {kReturn, false, true, false, false, "Return"}, false},
      {"command left arrow", {kLeftArrow, false, false, false, true, "←"}, false},
      {"empty label", {kD, true, true, false, false, ""}, false},
      {"empty label on a function key", {kF5, false, false, false, false, ""}, false},
      {"label of 11 characters", {kD, true, true, false, false, "ABCDEFGHIJK"}, true},
      {"label of 12 characters", {kD, true, true, false, false, "ABCDEFGHIJKL"}, false},
      // Counted in characters, not bytes: 11 three-byte characters are still 11.
      {"label of 11 wide characters",
       {kD, true, true, false, false, "键键键键键键键键键键键"},
       true},
      {"label of 11 flags", {kD, true, true, false, false, repeated("🇨🇳", 11)}, true},
      {"label of 12 flags", {kD, true, true, false, false, repeated("🇨🇳", 12)}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shortcut.isValid(), c.valid) << c.name;
  }
}

TEST(SharingShortcutTest, Label) {
  EXPECT_EQ(SharingShortcut::defaultShortcut().label(), "⌃⌥D");
  EXPECT_EQ((SharingShortcut{kK, true, true, true, true, "K"}).label(), "⌃⌥⇧⌘K");
  EXPECT_EQ((SharingShortcut{kF5, false, false, false, false, "F5"}).label(), "F5");
  EXPECT_EQ((SharingShortcut{kD, false, false, true, true, "D"}).label(), "⇧⌘D");
}

TEST(SharingShortcutTest, DefaultAndTables) {
  EXPECT_EQ(SharingShortcut::defaultShortcut(),
            (SharingShortcut{kD, true, true, false, false, "D"}));
  // A std::map keeps one entry per key, so a code typed twice in a table makes its size fall short
  // here.
  EXPECT_EQ(SharingShortcut::functionKeys().size(), 20u);
  EXPECT_EQ(SharingShortcut::refusedKeys().size(), 19u);
  EXPECT_EQ(SharingShortcut::refusedWithCommandAlone().size(), 2u);
  // Every function key is valid bare; no refused key is ever valid outside the function keys.
  for (const auto& [code, name] : SharingShortcut::functionKeys()) {
    EXPECT_TRUE((SharingShortcut{code, false, false, false, false, std::string(name)}).isValid())
        << name;
    // isValid() accepts function keys before it looks at the refused ones, so a code in both
    // tables would be accepted.
    EXPECT_EQ(SharingShortcut::refusedKeys().count(code), 0u) << name;
  }
  for (const auto& [code, name] : SharingShortcut::refusedKeys()) {
    // With all four modifiers on, neither the missing-modifier check nor the rule for Command
    // alone applies.
    EXPECT_FALSE((SharingShortcut{code, true, true, true, true, std::string(name)}).isValid())
        << name;
  }
}

}  // namespace
}  // namespace korvane

/*
 * Checks the key code table in both directions: X keycode to Mac code on known keys and gaps, and
 * Mac code back to the X keycodes that yield it. The Mac codes of the keyboard report table serve
 * as a further list that the reverse lookup must cover.
 */
#include "platform/linux/x11/x11_key_codes.h"

#include <gtest/gtest.h>

#include <set>

#include "core/keyboard_report.h"

namespace korvane {
namespace {

namespace kc = x11_key_codes;

TEST(X11KeyCodes, KeysByPositionOfTheEvdevKeymap) {
  struct Case {
    uint8_t x;
    uint16_t mac;
    const char* key;
  };
  // The first column is the evdev code plus 8, so Escape (evdev 1) is 9 and F13 (evdev 183) is
  // 191.
  const Case cases[] = {
      {9, 0x35, "Escape"},
      {38, 0x00, "A"},
      {39, 0x01, "S"},
      {40, 0x02, "D"},
      {24, 0x0C, "Q (AZERTY A)"},
      {52, 0x06, "Z"},
      {10, 0x12, "1"},
      {19, 0x1D, "0"},
      {36, 0x24, "Return"},
      {65, 0x31, "Space"},
      {22, 0x33, "Backspace"},
      {119, 0x75, "Delete"},
      {37, 0x3B, "left Ctrl"},
      {105, 0x3E, "right Ctrl"},
      {50, 0x38, "left Shift"},
      {62, 0x3C, "right Shift"},
      {64, 0x3A, "left Alt"},
      {108, 0x3D, "right Alt"},
      {133, 0x37, "left Super"},
      {134, 0x36, "right Super"},
      {66, 0x39, "Caps Lock"},
      {67, 0x7A, "F1"},
      {96, 0x6F, "F12"},
      {191, 0x69, "F13"},
      {195, 0x40, "F17"},
      {198, 0x5A, "F20"},
      {107, 0x69, "Print = F13"},
      {111, 0x7E, "Up"},
      {113, 0x7B, "Left"},
      {114, 0x7C, "Right"},
      {116, 0x7D, "Down"},
      {94, 0x0A, "ISO section"},
      {104, 0x4C, "keypad Enter"},
      {90, 0x52, "keypad 0"},
      {118, 0x72, "Insert = Help"},
      {132, 0x5D, "JIS Yen"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kc::macKeyCode(c.x), c.mac) << c.key;
  }
}

TEST(X11KeyCodes, KeycodesOutsideTheKeymapHaveNoMacCode) {
  // 0, 1 and 7 lie below the offset of 8; 8, 92 and 255 stand for evdev 0, 84 and 247, which have
  // no table entry.
  for (const int x : {0, 1, 7, 8, 92, 255}) {
    EXPECT_FALSE(kc::macKeyCode(static_cast<uint8_t>(x))) << x;
  }
}

TEST(X11KeyCodes, EveryMacKeyWithAUsageIsReachable) {
  // A key the report table knows but no X key produces could never be typed on the phone.
  for (const auto& [mac, usage] : KeyboardReport::usages()) {
    EXPECT_FALSE(kc::xKeycodes(mac).empty()) << "Mac key code " << mac;
  }
}

TEST(X11KeyCodes, ReverseLookupListsEveryKeyOfAMacCode) {
  EXPECT_EQ(kc::xKeycodes(0x02), (std::vector<uint8_t>{40}));
  EXPECT_EQ(kc::xKeycodes(0x69), (std::vector<uint8_t>{107, 191}));  // Print Screen and F13
  EXPECT_TRUE(kc::xKeycodes(0x3F).empty());                          // Fn has no X keycode
  // The counter wraps from 255 to 0, which ends the loop after the last keycode; a condition of x
  // <= 255 would hold forever for a uint8_t.
  for (uint8_t x = 8; x != 0; ++x) {
    if (const auto mac = kc::macKeyCode(x)) {
      // Two keycodes may share a Mac code, so the round trip asks only that x is among the
      // results.
      const auto back = kc::xKeycodes(*mac);
      EXPECT_NE(std::find(back.begin(), back.end(), x), back.end()) << int(x);
    }
  }
}

}  // namespace
}  // namespace korvane

/*
 * Builds the trigger text from a table lookup and a fixed list of modifier names, with no state of
 * its own. The key is looked up first, and a code outside the table ends the call before the
 * modifiers are considered. Otherwise the names of the set modifiers are joined with plus signs in
 * front of the key's name.
 */
#include "platform/linux/wayland/portal_trigger.h"

#include <string_view>
#include <utility>

#include "capture/hot_key_service.h"

namespace korvane {

namespace {

// Mac key code → keysym name, by key position on a US keyboard.
constexpr std::pair<uint16_t, std::string_view> kKeysyms[] = {
    {0, "a"},
    {1, "s"},
    {2, "d"},
    {3, "f"},
    {4, "h"},
    {5, "g"},
    {6, "z"},
    {7, "x"},
    {8, "c"},
    {9, "v"},
    {11, "b"},
    {12, "q"},
    {13, "w"},
    {14, "e"},
    {15, "r"},
    {16, "y"},
    {17, "t"},
    {18, "1"},
    {19, "2"},
    {20, "3"},
    {21, "4"},
    {22, "6"},
    {23, "5"},
    {24, "equal"},
    {25, "9"},
    {26, "7"},
    {27, "minus"},
    {28, "8"},
    {29, "0"},
    {30, "bracketright"},
    {31, "o"},
    {32, "u"},
    {33, "bracketleft"},
    {34, "i"},
    {35, "p"},
    {36, "Return"},
    {37, "l"},
    {38, "j"},
    {39, "apostrophe"},
    {40, "k"},
    {41, "semicolon"},
    {42, "backslash"},
    {43, "comma"},
    {44, "slash"},
    {45, "n"},
    {46, "m"},
    {47, "period"},
    {48, "Tab"},
    {49, "space"},
    {50, "grave"},
    {51, "BackSpace"},
    {65, "KP_Decimal"},
    {67, "KP_Multiply"},
    {69, "KP_Add"},
    {75, "KP_Divide"},
    {76, "KP_Enter"},
    {78, "KP_Subtract"},
    {81, "KP_Equal"},
    {82, "KP_0"},
    {83, "KP_1"},
    {84, "KP_2"},
    {85, "KP_3"},
    {86, "KP_4"},
    {87, "KP_5"},
    {88, "KP_6"},
    {89, "KP_7"},
    {91, "KP_8"},
    {92, "KP_9"},
    {122, "F1"},
    {120, "F2"},
    {99, "F3"},
    {118, "F4"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {100, "F8"},
    {101, "F9"},
    {109, "F10"},
    {103, "F11"},
    {111, "F12"},
    {105, "F13"},
    {107, "F14"},
    {113, "F15"},
    {106, "F16"},
    {64, "F17"},
    {79, "F18"},
    {80, "F19"},
    {90, "F20"},
    {114, "Insert"},
    {115, "Home"},
    {116, "Prior"},
    {117, "Delete"},
    {119, "End"},
    {121, "Next"},
    {123, "Left"},
    {124, "Right"},
    {125, "Down"},
    {126, "Up"},
    {53, "Escape"},
};

}  // namespace

std::optional<std::string> portalTrigger(uint16_t macKeyCode, uint32_t modifiers) {
  std::string_view key;
  // The scan has no early exit; each code stands in the table once, so at most one entry matches.
  // The keypad digits are not one run: 89 is KP_7 and 91 is KP_8, with F20 at 90 between them.
  for (const auto& [code, name] : kKeysyms) {
    if (code == macKeyCode)
      key = name;
  }
  // The name tells whether a key was found, not the code, since code 0 is a real key, "a".
  if (key.empty())
    return std::nullopt;
  std::string trigger;
  // This order, not that of the bits, decides the text, so one combination has one spelling.
  const std::pair<uint32_t, std::string_view> parts[] = {
      {HotKeyService::kControl, "CTRL"},
      {HotKeyService::kOption, "ALT"},
      {HotKeyService::kShift, "SHIFT"},
      {HotKeyService::kCommand, "LOGO"},
  };
  for (const auto& [bit, name] : parts) {
    // Bits other than these four are ignored. With none set, the key stands alone: code 96 gives
    // "F5".
    if ((modifiers & bit) != 0) {
      trigger += name;
      trigger += '+';
    }
  }
  trigger += key;
  return trigger;
}

}  // namespace korvane

#include "platform/linux/x11/x11_key_codes.h"

#include <array>
#include <utility>

namespace korvane::x11_key_codes {

namespace {

// (Linux evdev key code, Mac virtual key code), by key position.
constexpr std::pair<uint16_t, uint16_t> kEvdevToMac[] = {
    {1, 0x35},    // Escape
    {2, 0x12},    // 1
    {3, 0x13},    // 2
    {4, 0x14},    // 3
    {5, 0x15},    // 4
    {6, 0x17},    // 5
    {7, 0x16},    // 6
    {8, 0x1A},    // 7
    {9, 0x1C},    // 8
    {10, 0x19},   // 9
    {11, 0x1D},   // 0
    {12, 0x1B},   // -
    {13, 0x18},   // =
    {14, 0x33},   // Backspace
    {15, 0x30},   // Tab
    {16, 0x0C},   // Q
    {17, 0x0D},   // W
    {18, 0x0E},   // E
    {19, 0x0F},   // R
    {20, 0x11},   // T
    {21, 0x10},   // Y
    {22, 0x20},   // U
    {23, 0x22},   // I
    {24, 0x1F},   // O
    {25, 0x23},   // P
    {26, 0x21},   // [
    {27, 0x1E},   // ]
    {28, 0x24},   // Return
    {29, 0x3B},   // left Control
    {30, 0x00},   // A
    {31, 0x01},   // S
    {32, 0x02},   // D
    {33, 0x03},   // F
    {34, 0x05},   // G
    {35, 0x04},   // H
    {36, 0x26},   // J
    {37, 0x28},   // K
    {38, 0x25},   // L
    {39, 0x29},   // ;
    {40, 0x27},   // '
    {41, 0x32},   // `
    {42, 0x38},   // left Shift
    {43, 0x2A},   // backslash
    {44, 0x06},   // Z
    {45, 0x07},   // X
    {46, 0x08},   // C
    {47, 0x09},   // V
    {48, 0x0B},   // B
    {49, 0x2D},   // N
    {50, 0x2E},   // M
    {51, 0x2B},   // ,
    {52, 0x2F},   // .
    {53, 0x2C},   // /
    {54, 0x3C},   // right Shift
    {55, 0x43},   // keypad *
    {56, 0x3A},   // left Alt = Option
    {57, 0x31},   // Space
    {58, 0x39},   // Caps Lock
    {59, 0x7A},   // F1
    {60, 0x78},   // F2
    {61, 0x63},   // F3
    {62, 0x76},   // F4
    {63, 0x60},   // F5
    {64, 0x61},   // F6
    {65, 0x62},   // F7
    {66, 0x64},   // F8
    {67, 0x65},   // F9
    {68, 0x6D},   // F10
    {69, 0x47},   // Num Lock = keypad Clear
    {70, 0x6B},   // Scroll Lock = F14
    {71, 0x59},   // keypad 7
    {72, 0x5B},   // keypad 8
    {73, 0x5C},   // keypad 9
    {74, 0x4E},   // keypad -
    {75, 0x56},   // keypad 4
    {76, 0x57},   // keypad 5
    {77, 0x58},   // keypad 6
    {78, 0x45},   // keypad +
    {79, 0x53},   // keypad 1
    {80, 0x54},   // keypad 2
    {81, 0x55},   // keypad 3
    {82, 0x52},   // keypad 0
    {83, 0x41},   // keypad .
    {86, 0x0A},   // ISO key between left Shift and Z = section
    {87, 0x67},   // F11
    {88, 0x6F},   // F12
    {89, 0x5E},   // JIS underscore (Ro)
    {92, 0x68},   // Henkan, right of Space = Kana
    {94, 0x66},   // Muhenkan, left of Space = Eisu
    {95, 0x5F},   // JIS keypad comma
    {96, 0x4C},   // keypad Enter
    {97, 0x3E},   // right Control
    {98, 0x4B},   // keypad /
    {99, 0x69},   // Print Screen = F13
    {100, 0x3D},  // right Alt = right Option
    {102, 0x73},  // Home
    {103, 0x7E},  // Up
    {104, 0x74},  // Page Up
    {105, 0x7B},  // Left
    {106, 0x7C},  // Right
    {107, 0x77},  // End
    {108, 0x7D},  // Down
    {109, 0x79},  // Page Down
    {110, 0x72},  // Insert = Help
    {111, 0x75},  // Delete = forward delete
    {113, 0x4A},  // Mute
    {114, 0x49},  // Volume Down
    {115, 0x48},  // Volume Up
    {117, 0x51},  // keypad =
    {119, 0x71},  // Pause = F15
    {122, 0x68},  // Hangeul = Kana
    {123, 0x66},  // Hanja = Eisu
    {124, 0x5D},  // JIS Yen
    {125, 0x37},  // left Meta = Command
    {126, 0x36},  // right Meta = right Command
    {127, 0x6E},  // Menu = contextual menu
    {183, 0x69},  // F13
    {184, 0x6B},  // F14
    {185, 0x71},  // F15
    {186, 0x6A},  // F16
    {187, 0x40},  // F17
    {188, 0x4F},  // F18
    {189, 0x50},  // F19
    {190, 0x5A},  // F20
};

constexpr uint16_t kNone = 0xFFFF;

constexpr std::array<uint16_t, 256> buildTable() {
  std::array<uint16_t, 256> table{};
  for (uint16_t& entry : table)
    entry = kNone;
  for (const auto& [evdev, mac] : kEvdevToMac)
    table[evdev + kEvdevOffset] = mac;
  return table;
}

constexpr std::array<uint16_t, 256> kTable = buildTable();

}  // namespace

std::optional<uint16_t> macKeyCode(uint8_t xKeycode) {
  const uint16_t mac = kTable[xKeycode];
  if (mac == kNone)
    return std::nullopt;
  return mac;
}

std::vector<uint8_t> xKeycodes(uint16_t mac) {
  std::vector<uint8_t> keycodes;
  for (std::size_t x = 0; x < kTable.size(); ++x) {
    if (kTable[x] == mac)
      keycodes.push_back(static_cast<uint8_t>(x));
  }
  return keycodes;
}

}  // namespace korvane::x11_key_codes

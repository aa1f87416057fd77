#include "core/keyboard_report.h"

namespace korvane {

Bytes KeyboardReport::data() const {
  Bytes bytes(kSize, 0);
  bytes[0] = modifiers;
  if (keys_.count() > kKeySlots) {
    for (std::size_t slot = 0; slot < kKeySlots; ++slot) bytes[2 + slot] = kErrorRollOver;
    return bytes;
  }
  std::size_t slot = 0;
  for (std::size_t usage = 0; usage < keys_.size() && slot < kKeySlots; ++usage) {
    if (keys_.test(usage)) bytes[2 + slot++] = static_cast<uint8_t>(usage);
  }
  return bytes;
}

const std::map<uint16_t, uint8_t>& KeyboardReport::usages() {
  static const std::map<uint16_t, uint8_t> table = {
      {0x00, 0x04},  // A
      {0x01, 0x16},  // S
      {0x02, 0x07},  // D
      {0x03, 0x09},  // F
      {0x04, 0x0B},  // H
      {0x05, 0x0A},  // G
      {0x06, 0x1D},  // Z
      {0x07, 0x1B},  // X
      {0x08, 0x06},  // C
      {0x09, 0x19},  // V
      {0x0A, 0x64},  // ISO section -> non-US backslash
      {0x0B, 0x05},  // B
      {0x0C, 0x14},  // Q
      {0x0D, 0x1A},  // W
      {0x0E, 0x08},  // E
      {0x0F, 0x15},  // R
      {0x10, 0x1C},  // Y
      {0x11, 0x17},  // T
      {0x12, 0x1E},  // 1
      {0x13, 0x1F},  // 2
      {0x14, 0x20},  // 3
      {0x15, 0x21},  // 4
      {0x16, 0x23},  // 6
      {0x17, 0x22},  // 5
      {0x18, 0x2E},  // =
      {0x19, 0x26},  // 9
      {0x1A, 0x24},  // 7
      {0x1B, 0x2D},  // -
      {0x1C, 0x25},  // 8
      {0x1D, 0x27},  // 0
      {0x1E, 0x30},  // ]
      {0x1F, 0x12},  // O
      {0x20, 0x18},  // U
      {0x21, 0x2F},  // [
      {0x22, 0x0C},  // I
      {0x23, 0x13},  // P
      {0x24, 0x28},  // Return
      {0x25, 0x0F},  // L
      {0x26, 0x0D},  // J
      {0x27, 0x34},  // '
      {0x28, 0x0E},  // K
      {0x29, 0x33},  // ;
      {0x2A, 0x31},  // backslash
      {0x2B, 0x36},  // ,
      {0x2C, 0x38},  // /
      {0x2D, 0x11},  // N
      {0x2E, 0x10},  // M
      {0x2F, 0x37},  // .
      {0x30, 0x2B},  // Tab
      {0x31, 0x2C},  // Space
      {0x32, 0x35},  // `
      {0x33, 0x2A},  // Backspace
      {0x35, 0x29},  // Escape
      {0x41, 0x63},  // keypad .
      {0x43, 0x55},  // keypad *
      {0x45, 0x57},  // keypad +
      {0x47, 0x53},  // keypad Clear -> Num Lock and Clear
      {0x4B, 0x54},  // keypad /
      {0x4C, 0x58},  // keypad Enter
      {0x4E, 0x56},  // keypad -
      {0x51, 0x67},  // keypad =
      {0x52, 0x62},  // keypad 0
      {0x53, 0x59},  // keypad 1
      {0x54, 0x5A},  // keypad 2
      {0x55, 0x5B},  // keypad 3
      {0x56, 0x5C},  // keypad 4
      {0x57, 0x5D},  // keypad 5
      {0x58, 0x5E},  // keypad 6
      {0x59, 0x5F},  // keypad 7
      {0x5B, 0x60},  // keypad 8
      {0x5C, 0x61},  // keypad 9
      {0x60, 0x3E},  // F5
      {0x61, 0x3F},  // F6
      {0x62, 0x40},  // F7
      {0x63, 0x3C},  // F3
      {0x64, 0x41},  // F8
      {0x65, 0x42},  // F9
      {0x67, 0x44},  // F11
      {0x69, 0x68},  // F13
      {0x6B, 0x69},  // F14
      {0x6D, 0x43},  // F10
      {0x6F, 0x45},  // F12
      {0x71, 0x6A},  // F15
      {0x72, 0x49},  // Help -> Insert
      {0x73, 0x4A},  // Home
      {0x74, 0x4B},  // Page Up
      {0x75, 0x4C},  // Forward Delete
      {0x76, 0x3D},  // F4
      {0x77, 0x4D},  // End
      {0x78, 0x3B},  // F2
      {0x79, 0x4E},  // Page Down
      {0x7A, 0x3A},  // F1
      {0x7B, 0x50},  // Left Arrow
      {0x7C, 0x4F},  // Right Arrow
      {0x7D, 0x51},  // Down Arrow
      {0x7E, 0x52},  // Up Arrow
  };
  return table;
}

const Bytes& KeyboardReport::released() {
  static const Bytes bytes(kSize, 0);
  return bytes;
}

const Bytes& KeyboardReport::descriptor() {
  static const Bytes bytes = {
      0x05, 0x01,  // Usage Page (Generic Desktop)
      0x09, 0x06,  // Usage (Keyboard)
      0xA1, 0x01,  // Collection (Application)
      0x85, 0x01,  //   Report ID 1
      0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
      0x19, 0xE0,  //   Usage Minimum (Left Control)
      0x29, 0xE7,  //   Usage Maximum (Right GUI)
      0x15, 0x00,  //   Logical Minimum 0
      0x25, 0x01,  //   Logical Maximum 1
      0x75, 0x01,  //   Report Size 1
      0x95, 0x08,  //   Report Count 8
      0x81, 0x02,  //   Input (Data, Variable, Absolute): modifier byte
      0x95, 0x01,  //   Report Count 1
      0x75, 0x08,  //   Report Size 8
      0x81, 0x01,  //   Input (Constant): reserved byte
      0x95, 0x05,  //   Report Count 5
      0x75, 0x01,  //   Report Size 1
      0x05, 0x08,  //   Usage Page (LEDs)
      0x19, 0x01,  //   Usage Minimum (Num Lock)
      0x29, 0x05,  //   Usage Maximum (Kana)
      0x91, 0x02,  //   Output (Data, Variable, Absolute): five LED bits
      0x95, 0x01,  //   Report Count 1
      0x75, 0x03,  //   Report Size 3
      0x91, 0x01,  //   Output (Constant): padding
      0x95, 0x06,  //   Report Count 6
      0x75, 0x08,  //   Report Size 8
      0x15, 0x00,  //   Logical Minimum 0
      0x25, 0x73,  //   Logical Maximum 0x73
      0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
      0x19, 0x00,  //   Usage Minimum 0
      0x29, 0x73,  //   Usage Maximum 0x73 (F24)
      0x81, 0x00,  //   Input (Data, Array, Absolute): six key slots
      0xC0,        // End Collection
  };
  return bytes;
}

}  // namespace korvane

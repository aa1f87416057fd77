#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/bytes.h"

namespace korvane {

// The keyboard the phone sees (report id 1): the keys held and the modifier byte. A plain value;
// each owner mutates its own copy.
class KeyboardReport {
 public:
  // One bit per usage of the Keyboard/Keypad page.
  using KeySet = std::bitset<256>;

  static constexpr std::size_t kSize = 8;
  static constexpr std::size_t kKeySlots = 6;
  // Written into every key slot when more keys are held than the report has slots.
  static constexpr uint8_t kErrorRollOver = 0x01;

  KeyboardReport() = default;

  // Modifier bits as in the HID modifier byte (bit 0 left Control ... bit 7 right GUI).
  uint8_t modifiers = 0;

  [[nodiscard]] const KeySet& keys() const { return keys_; }

  // Pressing a held usage or releasing one that is not held changes nothing.
  void press(uint8_t usage) { keys_.set(usage); }
  void release(uint8_t usage) { keys_.reset(usage); }
  void reset() {
    keys_.reset();
    modifiers = 0;
  }

  // The 8-byte input report: modifiers, a reserved byte, six key slots in ascending usage order
  // (all ErrorRollOver when more than six keys are held).
  [[nodiscard]] Bytes data() const;

  // Mac virtual key code -> Keyboard/Keypad usage, 96 entries.
  static const std::map<uint16_t, uint8_t>& usages();
  // Eight zero bytes: no modifiers, no keys.
  static const Bytes& released();
  // The report descriptor fragment for report id 1 (65 bytes).
  static const Bytes& descriptor();

  friend bool operator==(const KeyboardReport&, const KeyboardReport&) = default;

 private:
  KeySet keys_;
};

}  // namespace korvane

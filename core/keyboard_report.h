#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/bytes.h"

namespace korvane {

// A set of 8-bit usages, one bit each; iterating visits them in ascending order.
class UsageSet {
 public:
  constexpr void insert(uint8_t usage) { words_[usage / 64] |= bit(usage); }
  constexpr void erase(uint8_t usage) { words_[usage / 64] &= ~bit(usage); }
  constexpr void clear() { words_ = {}; }
  [[nodiscard]] constexpr bool contains(uint8_t usage) const {
    return (words_[usage / 64] & bit(usage)) != 0;
  }
  [[nodiscard]] constexpr std::size_t size() const {
    std::size_t n = 0;
    for (uint64_t w : words_)
      n += static_cast<std::size_t>(std::popcount(w));
    return n;
  }
  [[nodiscard]] constexpr bool empty() const { return size() == 0; }

  // Calls `visit(usage)` for each member in ascending order while it answers true.
  template <class Visit>
  constexpr void forEach(Visit visit) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (uint64_t rest = words_[w]; rest != 0; rest &= rest - 1) {
        const auto low = static_cast<std::size_t>(std::countr_zero(rest));
        if (!visit(static_cast<uint8_t>(w * 64 + low)))
          return;
      }
    }
  }

  friend constexpr bool operator==(const UsageSet&, const UsageSet&) = default;

 private:
  static constexpr uint64_t bit(uint8_t usage) { return uint64_t{1} << (usage % 64); }

  std::array<uint64_t, 4> words_{};
};

// The keyboard the phone sees (report id 1): the keys held and the modifier byte. A plain value;
// each owner mutates its own copy.
class KeyboardReport {
 public:
  static constexpr std::size_t kSize = 8;
  static constexpr std::size_t kKeySlots = 6;
  // Written into every key slot when more keys are held than the report has slots.
  static constexpr uint8_t kErrorRollOver = 0x01;

  KeyboardReport() = default;

  // Modifier bits as in the HID modifier byte (bit 0 left Control ... bit 7 right GUI).
  uint8_t modifiers = 0;

  // The usages held (Keyboard/Keypad page).
  [[nodiscard]] const UsageSet& keys() const { return keys_; }

  // Pressing a held usage or releasing one that is not held changes nothing.
  void press(uint8_t usage) { keys_.insert(usage); }
  void release(uint8_t usage) { keys_.erase(usage); }
  void reset() {
    keys_.clear();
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
  UsageSet keys_;
};

}  // namespace korvane

/*
 * Converts between assigned numbers, text and full UUIDs by filling or checking bytes 2 and 3 of
 * the Bluetooth base. Four-digit text goes through the numeric overload, and formatting reverses
 * it. Digits of either case are accepted, so 2a4d comes back as 2A4D.
 */
#include "bluetooth/peripheral_manager.h"

#include <array>
#include <cstdio>

namespace korvane {

namespace {

// 00000000-0000-1000-8000-00805F9B34FB with the assigned number in bytes 2 and 3.
constexpr std::array<uint8_t, 16> kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

Uuid gattUuid(uint16_t assigned) {
  auto bytes = kBase;
  bytes[2] = static_cast<uint8_t>(assigned >> 8);
  bytes[3] = static_cast<uint8_t>(assigned & 0xFF);
  return Uuid(bytes);
}

std::optional<Uuid> gattUuid(std::string_view text) {
  if (text.size() != 4)
    return Uuid::parse(text);
  uint16_t value = 0;
  for (char c : text) {
    auto digit = hexDigit(c);
    if (!digit)
      return std::nullopt;
    // For 2A4D the value grows 0x2, 0x2A, 0x2A4, 0x2A4D; four digits fill 16 bits exactly, so none
    // is shifted out.
    value = static_cast<uint16_t>((value << 4) | *digit);
  }
  return gattUuid(value);
}

std::string gattUuidString(const Uuid& uuid) {
  const auto& bytes = uuid.bytes();
  bool base = bytes[0] == 0 && bytes[1] == 0;
  // Bytes 2 and 3 are left out because they carry the number and may hold anything.
  for (std::size_t i = 4; i < bytes.size() && base; ++i)
    base = bytes[i] == kBase[i];
  if (!base)
    return uuid.uuidString();
  char text[5];
  std::snprintf(text, sizeof text, "%02X%02X", bytes[2], bytes[3]);
  return text;
}

}  // namespace korvane

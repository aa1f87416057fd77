/*
 * Reads and writes UUIDs as text and makes new ones, either random or derived from a name. Text
 * and bytes meet in two mirrored loops: parse() packs two hex digits into each byte, and
 * uuidString() splits each byte again. Both letter cases are read but capitals are written, so
 * lower-case letters come back as capitals.
 */
#include "core/uuid.h"

#include <algorithm>
#include <random>
#include <vector>

#include "core/sha1.h"

namespace korvane {
namespace {

constexpr std::array<std::size_t, 4> kDashPositions = {8, 13, 18, 23};
constexpr std::size_t kTextLength = 36;

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool isDashPosition(std::size_t i) {
  return std::ranges::find(kDashPositions, i) != kDashPositions.end();
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != kTextLength)
    return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isDashPosition(i)) {
      if (text[i] != '-')
        return std::nullopt;
      continue;
    }
    const int v = hexValue(text[i]);
    if (v < 0)
      return std::nullopt;
    // The high half comes first: for "E6", E stores 0xE0 and 6 turns it into 0xE6. The fixed
    // length minus four dashes leaves 32 digits, so the index stays within the 16 bytes.
    auto& b = bytes[nibble / 2];
    b = static_cast<uint8_t>(nibble % 2 == 0 ? v << 4 : b | v);
    ++nibble;
  }
  return Uuid(bytes);
}

Uuid Uuid::random() {
  std::random_device device;
  std::array<uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j)
      bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

// The same space and name give the same UUID, since nothing random enters. SHA-1 yields 20 bytes,
// of which the first 16 are kept.
Uuid Uuid::nameBased(const Uuid& space, std::string_view name) {
  std::vector<uint8_t> message(space.bytes().begin(), space.bytes().end());
  message.insert(message.end(), name.begin(), name.end());
  const std::array<uint8_t, 20> digest = sha1(message);
  std::array<uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);  // version 5
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::string Uuid::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, matching
    // kDashPositions.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text.push_back('-');
    text.push_back(kDigits[bytes_[i] >> 4]);
    text.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

}  // namespace korvane

std::size_t std::hash<korvane::Uuid>::operator()(const korvane::Uuid& id) const noexcept {
  std::size_t h = 1469598103934665603ULL;  // FNV-1a
  for (auto b : id.bytes())
    h = (h ^ b) * 1099511628211ULL;
  return h;
}

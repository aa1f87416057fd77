/*
 * Reads the base block of a monitor's EDID and derives a repeatable name-based UUID from it, or
 * from the connector's name. parseEdid decodes fields only after length, header and checksum hold,
 * and its result, or its absence, goes to displayUuid. The UUID depends on the exact text put
 * together there, so changing a prefix, a separator, the field order or the namespace changes the
 * identities.
 */
#include "platform/linux/x11/display_identity.h"

#include <array>

namespace korvane {

namespace {

constexpr std::size_t kEdidBlock = 128;
constexpr std::array<uint8_t, 8> kEdidHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The namespace of our display identities.
constexpr std::array<uint8_t, 16> kDisplayNamespace = {
    0x5b, 0x0e, 0x2f, 0x4d, 0x9c, 0x71, 0x4a, 0x53, 0x8e, 0x3a, 0x27, 0xd6, 0x41, 0x0c, 0xb8, 0x95};

// Text of a display descriptor: up to 13 characters, ended by a line feed, padded with spaces.
std::string descriptorText(std::span<const uint8_t> text) {
  std::string out;
  for (uint8_t c : text) {
    if (c == 0x0A || c == 0x00)
      break;
    // Bytes outside printable ASCII become question marks, so the result is plain ASCII.
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

}  // namespace

std::optional<EdidInfo> parseEdid(std::span<const uint8_t> edid) {
  if (edid.size() < kEdidBlock)
    return std::nullopt;
  for (std::size_t i = 0; i < kEdidHeader.size(); ++i) {
    if (edid[i] != kEdidHeader[i])
      return std::nullopt;
  }
  // The last byte is chosen so that all 128 add up to 0 modulo 256.
  uint8_t sum = 0;
  for (std::size_t i = 0; i < kEdidBlock; ++i)
    sum = static_cast<uint8_t>(sum + edid[i]);
  if (sum != 0)
    return std::nullopt;

  EdidInfo info;
  // High byte first, unlike the product and serial: 0x10AC splits into 4, 5 and 12, "DEL".
  const uint16_t id = static_cast<uint16_t>(edid[8] << 8 | edid[9]);
  for (const int shift : {10, 5, 0}) {
    const int letter = (id >> shift) & 0x1F;
    info.manufacturer.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1)
                                                            : '?');
  }
  info.product = static_cast<uint16_t>(edid[10] | edid[11] << 8);
  info.serial = static_cast<uint32_t>(edid[12]) | static_cast<uint32_t>(edid[13]) << 8 |
                static_cast<uint32_t>(edid[14]) << 16 | static_cast<uint32_t>(edid[15]) << 24;
  // Visits offsets 54, 72, 90 and 108.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const auto descriptor = edid.subspan(at, 18);
    if (descriptor[0] != 0 || descriptor[1] != 0)
      continue;  // a timing, not a descriptor
    // If a tag occurs twice, the later text wins.
    if (descriptor[3] == 0xFC)
      info.name = descriptorText(descriptor.subspan(5));
    if (descriptor[3] == 0xFF)
      info.serialText = descriptorText(descriptor.subspan(5));
  }
  return info;
}

Uuid displayUuid(const std::optional<EdidInfo>& edid, std::string_view connector) {
  const Uuid space(kDisplayNamespace);
  // The name takes no part, so two blocks that differ only there share an identity.
  if (edid) {
    return Uuid::nameBased(space, "edid:" + edid->manufacturer + ":" +
                                      std::to_string(edid->product) + ":" +
                                      std::to_string(edid->serial) + ":" + edid->serialText);
  }
  return Uuid::nameBased(space, "connector:" + std::string(connector));
}

}  // namespace korvane

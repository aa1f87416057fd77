#include "platform/linux/x11/display_identity.h"

#include <array>
#include <bit>
#include <vector>

namespace korvane {

namespace {

constexpr std::size_t kEdidBlock = 128;
constexpr std::array<uint8_t, 8> kEdidHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The namespace of our display identities.
constexpr std::array<uint8_t, 16> kDisplayNamespace = {
    0x5b, 0x0e, 0x2f, 0x4d, 0x9c, 0x71, 0x4a, 0x53, 0x8e, 0x3a, 0x27, 0xd6, 0x41, 0x0c, 0xb8, 0x95};

std::array<uint8_t, 20> sha1(std::span<const uint8_t> message) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> data(message.begin(), message.end());
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  data.push_back(0x80);
  while (data.size() % 64 != 56)
    data.push_back(0);
  for (int i = 7; i >= 0; --i)
    data.push_back(static_cast<uint8_t>(bits >> (i * 8)));
  for (std::size_t chunk = 0; chunk < data.size(); chunk += 64) {
    uint32_t w[80];
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t at = chunk + i * 4;
      w[i] = static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
             static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
    }
    for (std::size_t i = 16; i < 80; ++i) {
      w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (std::size_t i = 0; i < 80; ++i) {
      uint32_t f;
      uint32_t k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<uint8_t, 20> digest{};
  for (std::size_t i = 0; i < 20; ++i) {
    digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

// Text of a display descriptor: up to 13 characters, ended by a line feed, padded with spaces.
std::string descriptorText(std::span<const uint8_t> text) {
  std::string out;
  for (uint8_t c : text) {
    if (c == 0x0A || c == 0x00)
      break;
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
  uint8_t sum = 0;
  for (std::size_t i = 0; i < kEdidBlock; ++i)
    sum = static_cast<uint8_t>(sum + edid[i]);
  if (sum != 0)
    return std::nullopt;

  EdidInfo info;
  const uint16_t id = static_cast<uint16_t>(edid[8] << 8 | edid[9]);
  for (const int shift : {10, 5, 0}) {
    const int letter = (id >> shift) & 0x1F;
    info.manufacturer.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1)
                                                            : '?');
  }
  info.product = static_cast<uint16_t>(edid[10] | edid[11] << 8);
  info.serial = static_cast<uint32_t>(edid[12]) | static_cast<uint32_t>(edid[13]) << 8 |
                static_cast<uint32_t>(edid[14]) << 16 | static_cast<uint32_t>(edid[15]) << 24;
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const auto descriptor = edid.subspan(at, 18);
    if (descriptor[0] != 0 || descriptor[1] != 0)
      continue;  // a timing, not a descriptor
    if (descriptor[3] == 0xFC)
      info.name = descriptorText(descriptor.subspan(5));
    if (descriptor[3] == 0xFF)
      info.serialText = descriptorText(descriptor.subspan(5));
  }
  return info;
}

Uuid nameBasedUuid(const Uuid& space, std::string_view name) {
  std::vector<uint8_t> message(space.bytes().begin(), space.bytes().end());
  message.insert(message.end(), name.begin(), name.end());
  const std::array<uint8_t, 20> digest = sha1(message);
  std::array<uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i)
    bytes[i] = digest[i];
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

Uuid displayUuid(const std::optional<EdidInfo>& edid, std::string_view connector) {
  const Uuid space(kDisplayNamespace);
  if (edid) {
    return nameBasedUuid(space, "edid:" + edid->manufacturer + ":" + std::to_string(edid->product) +
                                    ":" + std::to_string(edid->serial) + ":" + edid->serialText);
  }
  return nameBasedUuid(space, "connector:" + std::string(connector));
}

}  // namespace korvane

/*
 * Computes a SHA-1 digest in one call: the input is copied and padded to whole 64-byte blocks,
 * each block is mixed into five running words, and those words are written out as 20 bytes.
 */
#include "core/sha1.h"

#include <vector>

namespace korvane {

namespace {

// bits must be 1 to 31; with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t rotate(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

}  // namespace

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) {
  std::array<uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

  std::vector<uint8_t> message(data.begin(), data.end());
  const uint64_t bitLength = static_cast<uint64_t>(data.size()) * 8;
  // A 3-byte input becomes 4 bytes with this marker, 56 with the zeros and 64 with the length. A
  // 56-byte input leaves no room for the length in its block, so the zeros run on to 120 and the
  // total is 128.
  message.push_back(0x80);
  while (message.size() % 64 != 56)
    message.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<uint8_t>(bitLength >> shift));
  }

  std::array<uint32_t, 80> w{};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    for (std::size_t i = 0; i < 16; ++i) {
      const uint8_t* p = &message[block + i * 4];
      // The shifts read each word as big-endian, whatever the byte order of the host.
      w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    for (std::size_t i = 16; i < 80; ++i)
      w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0];
    uint32_t b = h[1];
    uint32_t c = h[2];
    uint32_t d = h[3];
    uint32_t e = h[4];
    for (std::size_t i = 0; i < 80; ++i) {
      uint32_t f = 0;
      uint32_t k = 0;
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
      const uint32_t next = rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotate(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }

  std::array<uint8_t, 20> digest{};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      digest[i * 4 + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

}  // namespace korvane

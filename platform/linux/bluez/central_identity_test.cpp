/*
 * Checks the SHA-1 function against known digests, then the central identifier for a fixed
 * expected value, for indifference to case and for a different result when one input changes.
 */
#include "platform/linux/bluez/central_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/sha1.h"

namespace korvane {
namespace {

// Writes two lowercase digits per byte, high half first: 0xda gives 'd' from the shift and 'a'
// from the mask.
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

TEST(Sha1Test, KnownDigests) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The sizes exercise the padding: nothing at all, a part of one block, a length pushed into a
  // second block, and 1000 bytes, which are 15 full blocks of 64 and 40 bytes over.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
  };
  for (const auto& c : cases) {
    const Bytes input(c.input.begin(), c.input.end());
    EXPECT_EQ(hex(sha1(input.span())), c.digest) << c.input.size() << " bytes";
  }
}

TEST(CentralIdentityTest, SamePhoneSameCentral) {
  const auto phone = centralIdentifier("00:1A:7D:DA:71:13", "60:7E:C9:01:02:03", "public");
  // A literal value, so a change to the namespace, the separators or the case rules fails here.
  EXPECT_EQ(phone.uuidString(), "63B11D5F-6202-56C8-BD1D-7283C7AC3ED4");
  EXPECT_EQ(centralIdentifier("00:1a:7d:da:71:13", "60:7e:c9:01:02:03", "Public"), phone);

  struct Case {
    std::string_view adapter, device, type;
  };
  // Each row differs from the phone above in exactly one of the three inputs.
  const Case others[] = {
      {"00:1A:7D:DA:71:14", "60:7E:C9:01:02:03", "public"},  // another adapter
      {"00:1A:7D:DA:71:13", "60:7E:C9:01:02:04", "public"},  // another phone
      {"00:1A:7D:DA:71:13", "60:7E:C9:01:02:03", "random"},  // a random address that looks alike
  };
  for (const auto& c : others) {
    EXPECT_NE(centralIdentifier(c.adapter, c.device, c.type), phone)
        << c.adapter << c.device << c.type;
  }
}

}  // namespace
}  // namespace korvane

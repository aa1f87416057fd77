/*
 * Checks EDID parsing and display identities on a block built by hand. edid() fills in the fields
 * at their fixed offsets and computes the checksum last, so any byte changed afterwards makes the
 * block invalid, which the refusal test uses.
 */
#include "platform/linux/x11/display_identity.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// A base EDID block: header, "DEL" product 0x4082 serial 0x12345678, a name and a serial
// descriptor, and the checksum.
std::vector<uint8_t> edid(const char* name = "DELL U2720Q") {
  // The zero fill also gives each slot the two leading zero bytes that mark a descriptor.
  std::vector<uint8_t> block(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), block.begin());
  block[8] = 0x10;  // D=4, E=5, L=12 packed in five bits each
  block[9] = 0xAC;
  block[10] = 0x82;
  block[11] = 0x40;
  block[12] = 0x78;
  block[13] = 0x56;
  block[14] = 0x34;
  block[15] = 0x12;
  auto descriptor = [&](std::size_t at, uint8_t tag, const char* text) {
    block[at + 3] = tag;
    std::size_t i = 0;
    for (; text[i] != 0 && i < 13; ++i)
      block[at + 5 + i] = static_cast<uint8_t>(text[i]);
    // "ABC123" takes six places, then a line feed and six spaces; a text of 13 characters gets no
    // line feed.
    if (i < 13)
      block[at + 5 + i++] = 0x0A;
    for (; i < 13; ++i)
      block[at + 5 + i] = ' ';
  };
  // A nonzero first byte makes the parser skip this slot.
  block[54] = 0x01;  // a timing descriptor first
  descriptor(72, 0xFF, "ABC123");
  descriptor(90, 0xFC, name);
  uint8_t sum = 0;
  for (std::size_t i = 0; i < 127; ++i)
    sum = static_cast<uint8_t>(sum + block[i]);
  // The cast turns 0x100 into 0 when the sum is already 0.
  block[127] = static_cast<uint8_t>(0x100 - sum);
  return block;
}

TEST(DisplayIdentity, ReadsTheEdidBaseBlock) {
  const auto info = parseEdid(edid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->manufacturer, "DEL");
  EXPECT_EQ(info->product, 0x4082);
  EXPECT_EQ(info->serial, 0x12345678u);
  EXPECT_EQ(info->name, "DELL U2720Q");
  EXPECT_EQ(info->serialText, "ABC123");
}

TEST(DisplayIdentity, RefusesBrokenEdid) {
  auto shortBlock = edid();
  shortBlock.resize(127);
  auto badSum = edid();
  // Byte 20 is in no decoded field, so only the checksum can refuse this block.
  badSum[20] ^= 1;
  auto badHeader = edid();
  badHeader[0] = 1;
  for (const auto& block : {shortBlock, badSum, badHeader})
    EXPECT_FALSE(parseEdid(block));
}

TEST(DisplayIdentity, EdidIdentityFollowsTheMonitorNotTheConnector) {
  const auto info = parseEdid(edid());
  EXPECT_EQ(displayUuid(info, "DP-1"), displayUuid(info, "HDMI-2"));
  EXPECT_NE(displayUuid(info, "DP-1"), displayUuid(std::nullopt, "DP-1"));
  EXPECT_EQ(displayUuid(std::nullopt, "DP-1"), displayUuid(std::nullopt, "DP-1"));
  EXPECT_NE(displayUuid(std::nullopt, "DP-1"), displayUuid(std::nullopt, "DP-2"));
  auto other = *info;
  // The serial alone is enough to tell two monitors of one model apart.
  other.serial = 1;
  EXPECT_NE(displayUuid(info, "DP-1"), displayUuid(other, "DP-1"));
}

}  // namespace
}  // namespace korvane

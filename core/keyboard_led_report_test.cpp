/*
 * Checks the raw values of the keyboard protocols and which output report writes decode to an LED
 * byte. The decode table pairs payloads of zero to three bytes with both endpoints, since a
 * two-byte write is accepted on the report endpoint alone.
 */
#include "core/keyboard_led_report.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/bytes.h"

namespace korvane {
namespace {

TEST(KeyboardProtocolTest, RawValues) {
  EXPECT_EQ(rawValue(KeyboardProtocol::boot), 0);
  EXPECT_EQ(rawValue(KeyboardProtocol::report), 1);
  EXPECT_EQ(fromRaw<KeyboardProtocol>(0), KeyboardProtocol::boot);
  EXPECT_EQ(fromRaw<KeyboardProtocol>(1), KeyboardProtocol::report);
  EXPECT_EQ(fromRaw<KeyboardProtocol>(2), std::nullopt);
  // 257 would turn into 1 if narrowed to eight bits, so this shows that the lookup compares the
  // full value.
  EXPECT_EQ(fromRaw<KeyboardProtocol>(257), std::nullopt);
}

TEST(KeyboardLEDReportTest, Decode) {
  struct Case {
    Bytes data;
    KeyboardProtocol endpoint;
    std::optional<uint8_t> expected;
  };
  const Case cases[] = {
      {{}, KeyboardProtocol::report, std::nullopt},
      {{}, KeyboardProtocol::boot, std::nullopt},
      {{0x05}, KeyboardProtocol::report, 0x05},
      {{0x05}, KeyboardProtocol::boot, 0x05},
      {{0x01, 0x02}, KeyboardProtocol::report, 0x02},
      {{0x01, 0x02}, KeyboardProtocol::boot, std::nullopt},
      {{0x02, 0x02}, KeyboardProtocol::report, std::nullopt},
      {{0x01, 0x02, 0x03}, KeyboardProtocol::report, std::nullopt},
      {{0x01, 0x02, 0x03}, KeyboardProtocol::boot, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyboardLEDReport::decode(c.data, c.endpoint), c.expected)
        << "size " << c.data.size() << " endpoint " << int{rawValue(c.endpoint)};
  }
}

}  // namespace
}  // namespace korvane

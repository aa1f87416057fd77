/*
 * Checks the encoder from both sides: the exact five bytes for points within 0...1, and no report
 * at all for points beyond it. The expected bytes are literals, so a change to byte order, scale,
 * rounding or button mask shows as a mismatch.
 */
#include "core/absolute_pointer_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(AbsolutePointerReportTest, DataLayoutAndRounding) {
  struct Case {
    double x;
    double y;
    uint8_t buttons;
    Bytes expected;
  };
  // In the first row 0.995 scales to 32603.165 and rounds to 32603, or 0x7F5B, sent low byte first
  // as 0x5B, 0x7F.
  const std::vector<Case> cases = {
      {0.5, 0.995, 0, {0x00, 0x00, 0x40, 0x5B, 0x7F}},  // 16383.5 rounds up to 16384
      {1, 0, 7, {0x03, 0xFF, 0x7F, 0x00, 0x00}},        // only the two button bits
      {0, 1, 0xFE, {0x02, 0x00, 0x00, 0xFF, 0x7F}},
      {0.5, 0.5, 0x01, {0x01, 0x00, 0x40, 0x00, 0x40}},
      // Just below a half rounds down: 1.4999 / 32767 scales to 1.4999.
      {1.4999 / 32767, 2.5 / 32767, 0, {0x00, 0x01, 0x00, 0x03, 0x00}},
      {-0.0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const auto data = AbsolutePointerReport::data(c.x, c.y, c.buttons);
    ASSERT_TRUE(data) << c.x << ", " << c.y;
    EXPECT_EQ(*data, c.expected) << c.x << ", " << c.y;
  }
}

TEST(AbsolutePointerReportTest, PointsOffThePhoneAreNotSent) {
  struct Case {
    double x;
    double y;
  };
  // One bad coordinate is enough to refuse the point, so each row keeps the other at a valid 0.5.
  for (const Case c : {Case{1.0001, 0.5}, Case{-0.0001, 0.5}, Case{kNaN, 0.5}, Case{0.5, kNaN},
                       Case{kInf, 0.5}, Case{0.5, -kInf}, Case{0.5, 1.0001}, Case{0.5, -1}}) {
    EXPECT_FALSE(AbsolutePointerReport::data(c.x, c.y, 1)) << c.x << ", " << c.y;
  }
}

}  // namespace
}  // namespace korvane

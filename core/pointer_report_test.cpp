/*
 * Checks the way from raw amounts to report bytes: fractional amounts become whole steps with the
 * rest carried over, reports clamp and pack those steps, and successive locations become deltas.
 * The accumulator and motion tables replay several calls on one object, because each result
 * depends on what earlier calls left behind. Each case starts with a new object, so no carry or
 * location leaks into the next.
 */
#include "core/pointer_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PointerReportTest, ConstructorKeepsOnlyFiveButtonBits) {
  EXPECT_EQ(PointerReport(0xFF, 0, 0, 0, 0).buttons, 0x1F);
  // 0xE4 is 1110 0100 in binary; the mask drops the top three bits and leaves 0x04.
  EXPECT_EQ(PointerReport(0xE4, 0, 0, 0, 0).buttons, 0x04);
  EXPECT_EQ(PointerReport(), PointerReport(0, 0, 0, 0, 0));
  EXPECT_NE(PointerReport(0, 0, 0, 0, 1), PointerReport(0, 0, 0, 0, 0));
  EXPECT_NE(PointerReport(1, 0, 0, 0, 0), PointerReport(0, 0, 0, 0, 0));
}

TEST(PointerReportTest, DataLayoutAndClamping) {
  struct Case {
    const char* name;
    PointerReport report;
    Bytes expected;
  };
  // Negative values are stored in two's complement: -2 is 0xFFFE, low byte first as 0xFE, 0xFF,
  // and -500 is clamped to -127, which is 0x81.
  const std::vector<Case> cases = {
      {"zero", PointerReport(), {0, 0, 0, 0, 0, 0, 0}},
      {"little-endian",
       PointerReport(0x05, 0x0102, -2, 3, -3),
       {0x05, 0x02, 0x01, 0xFE, 0xFF, 0x03, 0xFD}},
      {"beyond the range",
       PointerReport(0, 40000, -40000, -500, 300),
       {0, 0xFF, 0x7F, 0x01, 0x80, 0x81, 0x7F}},
      // -32768 and -128 fit the byte but lie below the descriptor's logical minimum.
      {"lower bounds",
       PointerReport(0, -32768, -32767, -128, -127),
       {0, 0x01, 0x80, 0x01, 0x80, 0x81, 0x81}},
      {"upper bounds",
       PointerReport(0, 32767, 32768, 127, 128),
       {0, 0xFF, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F}},
      {"extremes of int64",
       PointerReport(0x1F, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MIN),
       {0x1F, 0x01, 0x80, 0xFF, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.report.data(), c.expected) << c.name;
  EXPECT_EQ(PointerReport().data(), PointerReport::released());
}

TEST(PointerAccumulatorTest, CarriesFractionsTowardZero) {
  struct Case {
    const char* name;
    std::vector<double> amounts;
    std::vector<int64_t> expected;
  };
  // In the first series 1.2 yields 1 and carries 0.2; 0.79 brings it to 0.99, still 0, and 0.02
  // tips it over. In the truncation series 1.9 yields 1 and carries 0.9, and adding -1.9 then
  // gives -1 with nothing left over.
  const std::vector<Case> cases = {
      {"0.4 three times", {0.4, 0.4, 0.4, 0.79, 0.02}, {0, 0, 1, 0, 1}},
      {"0.6 twice", {0.6, 0.6, 0.79}, {0, 1, 0}},
      {"negative carry keeps its sign", {-0.6, -0.6, -0.79, 0.3}, {0, -1, 0, 0}},
      {"a negative remainder cancels a positive amount", {-0.5, 0.9, 0.5}, {0, 0, 0}},
      {"truncation, not rounding", {1.9, -1.9, 0.1}, {1, -1, 0}},
      {"NaN counts as zero and keeps the carry", {0.5, kNaN, 0.5}, {0, 0, 1}},
      {"infinities count as zero", {0.5, kInf, -kInf, 0.5}, {0, 0, 0, 1}},
      {"a huge amount is bounded, remainder dropped", {2'000'000.7, 0.5}, {1'000'000, 0}},
      {"and below", {-2'000'000.7, -0.5}, {-1'000'000, 0}},
  };
  for (const auto& c : cases) {
    // Every axis carries on its own: the same series on x, y, wheel and pan.
    PointerAccumulator acc;
    for (std::size_t i = 0; i < c.amounts.size(); ++i) {
      const double v = c.amounts[i];
      const int64_t e = c.expected[i];
      EXPECT_EQ(acc.report(0, v, v, v, v), PointerReport(0, e, e, e, e)) << c.name << " #" << i;
    }
  }
}

TEST(PointerAccumulatorTest, AxesAreIndependentAndButtonsMasked) {
  PointerAccumulator acc;
  EXPECT_EQ(acc.report(0xFF, 0.5, -0.5, 0.25, 0), PointerReport(0x1F, 0, 0, 0, 0));
  // The carried halves complete x and y, while wheel only reaches 0.5 and stays 0. Pan yields 1 at
  // once and carries 0.5.
  EXPECT_EQ(acc.report(0x01, 0.5, -0.5, 0.25, 1.5), PointerReport(0x01, 1, -1, 0, 1));
}

TEST(PointerAccumulatorTest, BoundedTotalStillClampsInData) {
  PointerAccumulator acc;
  // Two bounds apply in turn: the accumulator stops at 1000000, then data() sends 32767, and the
  // difference is not carried to a later report.
  const PointerReport report = acc.report(0, 2'000'000.7, 0, 0, 0);
  EXPECT_EQ(report.x, 1'000'000);
  EXPECT_EQ(report.data(), (Bytes{0, 0xFF, 0x7F, 0, 0, 0, 0}));
}

TEST(PointerAccumulatorTest, ResetDropsTheCarry) {
  PointerAccumulator acc;
  EXPECT_EQ(acc.report(0, 0.7, -0.7, 0.7, -0.7), PointerReport());
  // Without the reset, 0.7 + 0.5 would reach 1.2 and the next report would hold a step of 1.
  acc.reset();
  EXPECT_EQ(acc.report(0, 0.5, -0.5, 0.5, -0.5), PointerReport());
}

TEST(PointerMotionTest, Delta) {
  struct Step {
    Point at;
    Point relative;
    Point expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A step with its own delta still records its location, so {21, 22} is measured from {20, 20}
  // and gives {1, 2}. After an infinite location there is nothing to measure from: {4, 4} yields
  // zero and becomes the start for {5, 6}.
  const std::vector<Case> cases = {
      {"first location yields nothing, then differences",
       {{{10, 10}, {0, 0}, {0, 0}},
        {{13, 6}, {0, 0}, {3, -4}},
        {{20, 20}, {2, 0}, {2, 0}},
        {{21, 22}, {0, 0}, {1, 2}}}},
      {"own delta wins on the first event", {{{5, 5}, {0, -1}, {0, -1}}}},
      {"non-finite location forgets the previous one",
       {{{1, 1}, {0, 0}, {0, 0}},
        {{kInf, 0}, {1, 1}, {0, 0}},
        {{4, 4}, {0, 0}, {0, 0}},
        {{5, 6}, {0, 0}, {1, 2}}}},
      {"non-finite delta yields nothing but keeps the location",
       {{{1, 1}, {0, 0}, {0, 0}}, {{2, 2}, {kNaN, 0}, {0, 0}}, {{3, 5}, {0, 0}, {1, 3}}}},
  };
  for (const auto& c : cases) {
    PointerMotion motion;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(motion.delta(s.at, s.relative), s.expected) << c.name << " #" << i;
    }
  }
}

TEST(PointerMotionTest, ObserveAndReset) {
  PointerMotion motion;
  motion.observe({1, 1});
  EXPECT_EQ(motion.delta({4, 5}, {0, 0}), (Point{3, 4}));
  motion.reset();
  EXPECT_EQ(motion.delta({9, 9}, {0, 0}), (Point{0, 0}));
  // Erases the stored {9, 9}; if it were kept, the next delta would be {-8, -8}.
  motion.observe({kNaN, 0});
  EXPECT_EQ(motion.delta({1, 1}, {0, 0}), (Point{0, 0}));
}

}  // namespace
}  // namespace korvane

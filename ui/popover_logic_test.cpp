/*
 * Pins the icon choice and the labels of the popover with fixed inputs and the exact results
 * expected for them.
 */
#include "ui/popover_logic.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace popover_logic;

TEST(PopoverLogic, tabletSymbolForAnIPadInAnyLetterCase) {
  // "iPa d" shows that the four letters must be adjacent, and "Pad" is shorter than the pattern,
  // so it takes the early return.
  const struct {
    std::string_view name;
    std::string_view symbol;
  } cases[] = {
      {"My iPad Pro", kPadSymbol}, {"IPAD", kPadSymbol},     {"ipad", kPadSymbol},
      {"小明的iPad", kPadSymbol},  {"iPhone", kPhoneSymbol}, {"iPa d", kPhoneSymbol},
      {"", kPhoneSymbol},          {"Pad", kPhoneSymbol},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deviceSymbol(c.name), c.symbol) << c.name;
}

TEST(PopoverLogic, candidateIsNamedByTheStartOfItsId) {
  // The id goes in with a small c and is expected with a capital one, so this also fixes the
  // letter case of the label.
  EXPECT_EQ(candidateLabel(*Uuid::parse("0c000000-0000-4000-8000-000000000003")), "设备 0C000000");
}

TEST(PopoverLogic, versionLineFallsBackWithoutAVersion) {
  EXPECT_EQ(versionLine(std::string("0.1.0")), "Korvane 0.1.0");
  EXPECT_EQ(versionLine(std::nullopt), "Korvane 1.0.0");
}

TEST(PopoverLogic, percentageIsTruncatedButKeepsASliderStep) {
  // 1.239 giving 123 rules out rounding, and 2.9999999999999996 giving 300 rules out plain
  // truncation.
  const struct {
    double speed;
    std::string_view text;
  } cases[] = {
      {1.0, "100%"},
      {1.8, "180%"},
      {0.25, "25%"},
      {1.234, "123%"},
      {1.239, "123%"},
      // 0.5 + 4 × 0.1 and 0.1 × 9 are a hair off 0.9 in either direction.
      {0.5 + 4 * 0.1, "90%"},
      {0.1 * 9, "90%"},
      {0.7, "70%"},
      {2.9999999999999996, "300%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percentLabel(c.speed), c.text) << c.speed;
}

}  // namespace
}  // namespace korvane

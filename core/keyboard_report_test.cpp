/*
 * Compares keyboard reports with literal bytes, so that a change to the layout sent to the phone
 * fails here. Reports are built through `holding` or key by key, then checked by data(), by whole
 * value, or both. The last test looks at the static key code table on its own: its size, samples
 * from it, codes it must lack and the range of its usages.
 */
#include "core/keyboard_report.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <vector>

namespace korvane {
namespace {

// Presses in the order given, so a case can list usages unsorted and show that data() sorts them.
KeyboardReport holding(uint8_t modifiers, std::initializer_list<uint8_t> usages) {
  KeyboardReport report;
  report.modifiers = modifiers;
  for (uint8_t usage : usages)
    report.press(usage);
  return report;
}

TEST(KeyboardReportTest, DataLayout) {
  struct Case {
    const char* name;
    KeyboardReport report;
    Bytes expected;
  };
  // The last case sits on the word borders of UsageSet: 0x3F is bit 63 of word 0, 0x40 bit 0 of
  // word 1, 0x7F bit 63 of word 1, 0x80 bit 0 of word 2 and 0xC0 bit 0 of word 3.
  const std::vector<Case> cases = {
      {"new", KeyboardReport(), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"sorted, not in press order",
       holding(0x02, {0x1D, 0x04}),
       {0x02, 0, 0x04, 0x1D, 0, 0, 0, 0}},
      {"six fill every slot",
       holding(0x80, {0x2C, 0x04, 0x73, 0x10, 0x39, 0x05}),
       {0x80, 0, 0x04, 0x05, 0x10, 0x2C, 0x39, 0x73}},
      {"seven roll over, modifiers kept",
       holding(0xA5, {4, 5, 6, 7, 8, 9, 10}),
       {0xA5, 0, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}},
      {"highest usage sorts last", holding(0, {0xFF, 0x04}), {0, 0, 0x04, 0xFF, 0, 0, 0, 0}},
      {"across 64-usage words",
       holding(0, {0xC0, 0x40, 0x3F, 0x80, 0x7F}),
       {0, 0, 0x3F, 0x40, 0x7F, 0x80, 0xC0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.report.data(), c.expected) << c.name;
  EXPECT_EQ(KeyboardReport().data(), KeyboardReport::released());
}

TEST(KeyboardReportTest, ReleasingFromRollOverReturnsToSortedSlots) {
  KeyboardReport report = holding(0x01, {0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04});
  // Six keys remain and fit again. 0x07 leaves from the middle, so 0x08 to 0x0A must close the
  // gap.
  report.release(0x07);
  EXPECT_EQ(report.data(), (Bytes{0x01, 0, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0A}));
}

TEST(KeyboardReportTest, PressAndReleaseAreSetOperations) {
  KeyboardReport report;
  report.press(0x04);
  report.press(0x04);
  // The set keeps no press count, so one release undoes both presses.
  report.release(0x04);
  EXPECT_EQ(report.data(), KeyboardReport::released());
  report.release(0x05);  // never held
  EXPECT_EQ(report, KeyboardReport());
}

TEST(KeyboardReportTest, ResetClearsKeysAndModifiers) {
  KeyboardReport report = holding(0xFF, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  report.reset();
  EXPECT_EQ(report, KeyboardReport());
  EXPECT_EQ(report.data(), KeyboardReport::released());
}

TEST(KeyboardReportTest, UsageTable) {
  const auto& usages = KeyboardReport::usages();
  // std::map silently drops a repeated key in its initializer, so a code listed twice would show
  // as a size below 96.
  EXPECT_EQ(usages.size(), 96u);

  struct Entry {
    uint16_t code;
    uint8_t usage;
  };
  // Samples from each region of the table, chosen where the Mac order differs from HID order.
  for (const Entry e : {Entry{0x00, 0x04}, Entry{0x01, 0x16}, Entry{0x0A, 0x64}, Entry{0x16, 0x23},
                        Entry{0x17, 0x22}, Entry{0x33, 0x2A}, Entry{0x35, 0x29}, Entry{0x47, 0x53},
                        Entry{0x51, 0x67}, Entry{0x63, 0x3C}, Entry{0x69, 0x68}, Entry{0x71, 0x6A},
                        Entry{0x72, 0x49}, Entry{0x7C, 0x4F}, Entry{0x7E, 0x52}}) {
    // Ends the test on a missing code, for which at() would throw.
    ASSERT_EQ(usages.count(e.code), 1u) << e.code;
    EXPECT_EQ(usages.at(e.code), e.usage) << e.code;
  }
  // Modifiers (54...63), code 52, F16 (106) and anything past the arrows are not keys.
  const std::initializer_list<uint16_t> absent = {52, 54, 55, 56, 57,  58,  59,
                                                  60, 61, 62, 63, 106, 128, 0xFFFF};
  for (uint16_t code : absent)
    EXPECT_EQ(usages.count(code), 0u) << code;

  // Each Mac key maps to a distinct usage inside the descriptor's range 0x00...0x73.
  std::set<uint8_t> seen;
  for (const auto& [code, usage] : usages) {
    EXPECT_LE(usage, 0x73) << code;
    // Usages below 0x04 are not keys: 0x00 fills an empty slot and 0x01 is kErrorRollOver.
    EXPECT_GE(usage, 0x04) << code;
    EXPECT_TRUE(seen.insert(usage).second) << "usage 0x" << std::hex << int{usage} << " twice";
  }
}

}  // namespace
}  // namespace korvane

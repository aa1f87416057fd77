/*
 * Checks that ReportDescriptor::parse turns HID descriptor bytes into the expected fields,
 * collections and report lengths, and that decode and encode then move values out of and into
 * payloads by those fields. Descriptors and payloads are written as hex text that hex() turns into
 * bytes, and expected fields are built with makeField() and compared whole. The two sample
 * descriptors are shared constants which the tests only read, so the tests can run in any order.
 * Usage resolution, global state and refused input are covered by tables with one short descriptor
 * per row.
 */
#include "phone/report_descriptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in UsageValue's own
// namespace and not in the unnamed one below. std::hex stays in force on the stream, hence the
// switch back to decimal before the value.
void PrintTo(const UsageValue& v, std::ostream* os) {
  *os << std::hex << "{usage 0x" << v.usage << std::dec << ", " << v.value
      << (v.relative ? ", relative}" : "}");
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Splits on whitespace and reads each word in base 16, so "05 FD" gives the bytes 0x05 and 0xFD.
// Empty text gives no bytes, and a word that does not start as a hex number makes std::stoul
// throw. Keep words to two digits, since the cast retains only the low eight bits.
Bytes hex(std::string_view text) {
  Bytes bytes;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;)
    bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

// Builds nesting cases by joining `times` copies: "A1 00" taken 33 times is 66 bytes that open 33
// collections and close none.
Bytes repeated(std::string_view text, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i)
    bytes.append(hex(text).span());
  return bytes;
}

// Puts the page in the upper 16 bits, so id 0x30 becomes 0x00010030; the three helpers after it do
// the same for their pages.
constexpr Usage kGenericDesktop(uint16_t id) {
  return makeUsage(usage_page::kGenericDesktop, id);
}
constexpr Usage kKey(uint16_t id) {
  return makeUsage(usage_page::kKeyboard, id);
}
constexpr Usage kLED(uint16_t id) {
  return makeUsage(usage_page::kLEDs, id);
}
constexpr Usage kButton(uint16_t id) {
  return makeUsage(usage_page::kButton, id);
}

// The boot keyboard and boot mouse of the HID class definition's appendix, written out item by
// item.
const Bytes kSampleKeyboard =
    hex("05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01"
        " 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01"
        " 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0");
// Three button bits, five padding bits and two 8-bit axes add up to 24 bits, which is why the
// mouse payloads below are three bytes long. The axes' logical range is -127 to 127, from the
// items 15 81 and 25 7F.
const Bytes kSampleMouse =
    hex("05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02"
        " 95 01 75 05 81 01 05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 06 C0 C0");

// Arguments follow the member order of ReportField, whose equality compares all of its members, so
// a wrong offset or flag fails a test just as a wrong usage does. Passing 0 as `collection` means
// the first collection; only an empty optional means none.
ReportField makeField(ReportType type,
                      uint8_t reportID,
                      uint32_t bitOffset,
                      uint32_t size,
                      uint32_t count,
                      uint32_t flags,
                      int64_t minimum,
                      int64_t maximum,
                      std::vector<UsageRange> usages,
                      std::optional<std::size_t> collection) {
  ReportField field;
  field.type = type;
  field.reportID = reportID;
  field.bitOffset = bitOffset;
  field.size = size;
  field.count = count;
  field.flags = flags;
  field.logicalMinimum = minimum;
  field.logicalMaximum = maximum;
  field.usages = std::move(usages);
  field.collection = collection;
  return field;
}

TEST(ReportDescriptorTest, ReadsTheSampleKeyboardItemByItem) {
  const auto map = ReportDescriptor::parse(kSampleKeyboard);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->usesReportIDs());
  EXPECT_THAT(map->collections(), ElementsAre(ReportCollection{1, kGenericDesktop(0x06), {}}));
  // Input and output bits are counted apart: the LEDs start at output bit 0 although 16 input bits
  // come before them, and the key slots then carry on at input bit 16. The constant fields have
  // the range 0 to 1 because global items stay in force until replaced, while their usage lists
  // are empty because local items end with the main item that uses them.
  EXPECT_THAT(
      map->fields(),
      ElementsAre(
          makeField(ReportType::input, 0, 0, 1, 8, 0x02, 0, 1, {{kKey(0xE0), kKey(0xE7)}}, 0),
          makeField(ReportType::input, 0, 8, 8, 1, 0x01, 0, 1, {}, 0),
          makeField(ReportType::output, 0, 0, 1, 5, 0x02, 0, 1, {{kLED(1), kLED(5)}}, 0),
          makeField(ReportType::output, 0, 5, 3, 1, 0x01, 0, 1, {}, 0),
          makeField(ReportType::input, 0, 16, 8, 6, 0x00, 0, 0x65, {{kKey(0), kKey(0x65)}}, 0)));
  // 8 modifier bits, 8 reserved bits and 6 slots of 8 bits make 64 bits, or 8 bytes; the output
  // side has 5 + 3 bits, or 1 byte.
  EXPECT_EQ(map->reportLength(ReportType::input, 0), 8u);
  EXPECT_EQ(map->reportLength(ReportType::output, 0), 1u);
  EXPECT_EQ(map->reportLength(ReportType::feature, 0), std::nullopt);
  // Without report ids the reports are filed under id 0, so asking for id 1 finds nothing.
  EXPECT_EQ(map->reportLength(ReportType::input, 1), std::nullopt);
}

TEST(ReportDescriptorTest, ReadsOurReportMapAsDeclared) {
  // The three descriptors are joined into one map, so collection indexes run on across them: 0 for
  // the keyboard, 1 and 2 for the relative pointer, 3 and 4 for the absolute one. A change in the
  // joining order would shift these indexes.
  Bytes reportMap = KeyboardReport::descriptor();
  reportMap.append(PointerReport::descriptor().span());
  reportMap.append(AbsolutePointerReport::descriptor().span());
  ReportDescriptor::Error error;
  const auto map = ReportDescriptor::parse(reportMap.span(), &error);
  ASSERT_TRUE(map) << error.reason << " at " << error.offset;
  EXPECT_TRUE(map->usesReportIDs());

  const Usage kPan = makeUsage(usage_page::kConsumer, 0x238);
  const UsageRange x{kGenericDesktop(0x30), kGenericDesktop(0x30)};
  const UsageRange y{kGenericDesktop(0x31), kGenericDesktop(0x31)};
  const auto in = ReportType::input;
  const auto out = ReportType::output;
  EXPECT_THAT(map->collections(), ElementsAre(ReportCollection{1, kGenericDesktop(0x06), {}},
                                              ReportCollection{1, kGenericDesktop(0x02), {}},
                                              ReportCollection{0, kGenericDesktop(0x01), 1},
                                              ReportCollection{1, kGenericDesktop(0x02), {}},
                                              ReportCollection{0, kGenericDesktop(0x01), 3}));
  // Offsets start again at 0 for each report id. In report 2 the two 16-bit axes fill bits 8 to
  // 39, the wheel starts at 40 and pan at 48, which ends the report at 56 bits.
  EXPECT_THAT(map->fields(),
              ElementsAre(
                  // Keyboard: modifier byte, reserved byte, LEDs and their padding, six key slots.
                  makeField(in, 1, 0, 1, 8, 0x02, 0, 1, {{kKey(0xE0), kKey(0xE7)}}, 0),
                  makeField(in, 1, 8, 8, 1, 0x01, 0, 1, {}, 0),
                  makeField(out, 1, 0, 1, 5, 0x02, 0, 1, {{kLED(1), kLED(5)}}, 0),
                  makeField(out, 1, 5, 3, 1, 0x01, 0, 1, {}, 0),
                  makeField(in, 1, 16, 8, 6, 0x00, 0, 0x73, {{kKey(0), kKey(0x73)}}, 0),
                  // Relative pointer: five buttons, padding, X and Y, wheel, pan.
                  makeField(in, 2, 0, 1, 5, 0x02, 0, 1, {{kButton(1), kButton(5)}}, 2),
                  makeField(in, 2, 5, 3, 1, 0x01, 0, 1, {}, 2),
                  makeField(in, 2, 8, 16, 2, 0x06, -32767, 32767, {x, y}, 2),
                  makeField(in, 2, 40, 8, 1, 0x06, -127, 127,
                            {{kGenericDesktop(0x38), kGenericDesktop(0x38)}}, 2),
                  makeField(in, 2, 48, 8, 1, 0x06, -127, 127, {{kPan, kPan}}, 2),
                  // Absolute pointer: two buttons, padding, X and Y on 0...32767.
                  makeField(in, 3, 0, 1, 2, 0x02, 0, 1, {{kButton(1), kButton(2)}}, 4),
                  makeField(in, 3, 2, 6, 1, 0x03, 0, 1, {}, 4),
                  makeField(in, 3, 8, 16, 2, 0x02, 0, 32767, {x, y}, 4)));
  // Ties the lengths worked out from the descriptors to the kSize constants of the report classes:
  // 64, 56 and 40 bits of input are 8, 7 and 5 bytes. A descriptor changed without its report
  // class, or the reverse, fails here.
  EXPECT_EQ(map->reportLength(in, 1), KeyboardReport::kSize);
  EXPECT_EQ(map->reportLength(out, 1), 1u);
  EXPECT_EQ(map->reportLength(in, 2), PointerReport::kSize);
  EXPECT_EQ(map->reportLength(in, 3), AbsolutePointerReport::kSize);
}

TEST(ReportDescriptorTest, DecodesTheSampleReports) {
  const auto keyboard = ReportDescriptor::parse(kSampleKeyboard);
  const auto mouse = ReportDescriptor::parse(kSampleMouse);
  ASSERT_TRUE(keyboard && mouse);
  EXPECT_THAT(mouse->collections(), ElementsAre(ReportCollection{1, kGenericDesktop(0x02), {}},
                                                ReportCollection{0, kGenericDesktop(0x01), 0}));

  // Left Shift, 'a' and 'z'; 0x70 lies beyond the logical maximum and selects nothing.
  const auto keys = keyboard->decode(ReportType::input, 0, hex("02 00 04 1D 70 00 00 00").span());
  ASSERT_TRUE(keys);
  // Only the eight modifier bits produce values: the reserved byte is constant data and the key
  // slots are an array field, which reports through `selected`.
  EXPECT_EQ(keys->values.size(), 8u);
  // The first byte, 0x02, has bit 1 set, and element 1 of the range starting at 0xE0 is 0xE1.
  EXPECT_EQ(keys->values[1], (UsageValue{kKey(0xE1), 1, false}));
  // Six slots give five usages. The slot holding 0x70 is dropped, but the three empty slots remain
  // as usage 0, because both the logical range and the usage range start at 0.
  EXPECT_THAT(keys->selected, ElementsAre(kKey(0x04), kKey(0x1D), kKey(0), kKey(0), kKey(0)));

  const auto motion = mouse->decode(ReportType::input, 0, hex("05 FD 07").span());
  ASSERT_TRUE(motion);
  // 0x05 is binary 101, so buttons 1 and 3 are down. 0xFD reads as -3 because the negative logical
  // minimum makes the axes signed.
  EXPECT_THAT(
      motion->values,
      ElementsAre(UsageValue{kButton(1), 1, false}, UsageValue{kButton(2), 0, false},
                  UsageValue{kButton(3), 1, false}, UsageValue{kGenericDesktop(0x30), -3, true},
                  UsageValue{kGenericDesktop(0x31), 7, true}));
  EXPECT_THAT(motion->selected, IsEmpty());

  // -128 is outside -127...127: a host drops the value rather than misreading it.
  const auto outside = mouse->decode(ReportType::input, 0, hex("00 80 01").span());
  ASSERT_TRUE(outside);
  // Four values are expected instead of five. Dropping X must not shift Y, which still comes from
  // the third byte.
  EXPECT_THAT(
      outside->values,
      ElementsAre(UsageValue{kButton(1), 0, false}, UsageValue{kButton(2), 0, false},
                  UsageValue{kButton(3), 0, false}, UsageValue{kGenericDesktop(0x31), 1, true}));

  // The payload has to match the declared length exactly, so two and four bytes are both refused
  // for this three-byte report. The next two lines ask for an undeclared id and an undeclared
  // type.
  EXPECT_EQ(mouse->decode(ReportType::input, 0, hex("00 00").span()), std::nullopt);
  EXPECT_EQ(mouse->decode(ReportType::input, 0, hex("00 00 00 00").span()), std::nullopt);
  EXPECT_EQ(mouse->decode(ReportType::input, 2, hex("00 00 00").span()), std::nullopt);
  EXPECT_EQ(mouse->decode(ReportType::output, 0, hex("00").span()), std::nullopt);
}

TEST(ReportDescriptorTest, EncodesVariableElements) {
  const auto keyboard = ReportDescriptor::parse(kSampleKeyboard);
  ASSERT_TRUE(keyboard);
  // LED 2 is element 1 and LED 5 is element 4, so the byte is 0x02 + 0x10 = 0x12.
  const UsageValue capsAndKana[] = {{kLED(2), 1, false}, {kLED(5), 1, false}};
  EXPECT_EQ(keyboard->encode(ReportType::output, 0, capsAndKana), hex("12"));
  // An empty list is valid for a declared report and gives an all-zero payload of full length; for
  // an undeclared one, as with id 3 below, the result is none.
  EXPECT_EQ(keyboard->encode(ReportType::output, 0, {}), hex("00"));
  // The LED field's logical range is 0 to 1, so 2 refuses the whole report rather than being cut
  // to one bit.
  const UsageValue tooLarge[] = {{kLED(1), 2, false}};
  EXPECT_EQ(keyboard->encode(ReportType::output, 0, tooLarge), std::nullopt);
  EXPECT_EQ(keyboard->encode(ReportType::output, 3, {}), std::nullopt);

  const auto mouse = ReportDescriptor::parse(kSampleMouse);
  ASSERT_TRUE(mouse);
  // Button 2 sets bit 1 of the first byte and -2 is stored as 0xFE in two's complement. Y is not
  // given, so its byte stays zero.
  const UsageValue motion[] = {{kButton(2), 1, false}, {kGenericDesktop(0x30), -2, true}};
  EXPECT_EQ(mouse->encode(ReportType::input, 0, motion), hex("02 FE 00"));
}

TEST(ReportDescriptorTest, ResolvesUsagesAsAHostDoes) {
  struct Case {
    const char* name;
    const char* descriptor;
    std::vector<UsageRange> usages;
    std::vector<std::optional<Usage>> elements;  // variableUsage(0), (1), ...
  };
  // The first row declares six elements but lists four usages: elements 0 to 3 take 0x30, 0x31,
  // 0x32 and 0x38, and element 4 gets 0x38 again. In the second row the usage comes before the
  // page item 05 0C, yet it must still resolve to page 0x0C, so a short usage cannot be given its
  // page when it is read.
  const Case cases[] = {
      {"list, range and list in order; the last repeats",
       "05 01 09 30 19 31 29 32 09 38 75 08 95 06 81 02",
       {{kGenericDesktop(0x30), kGenericDesktop(0x30)},
        {kGenericDesktop(0x31), kGenericDesktop(0x32)},
        {kGenericDesktop(0x38), kGenericDesktop(0x38)}},
       {kGenericDesktop(0x30), kGenericDesktop(0x31), kGenericDesktop(0x32), kGenericDesktop(0x38),
        kGenericDesktop(0x38)}},
      {"a short usage takes the page in force at the main item",
       "09 38 05 0C 75 08 95 01 81 06",
       {{makeUsage(0x0C, 0x38), makeUsage(0x0C, 0x38)}},
       {makeUsage(0x0C, 0x38)}},
      {"a four-byte usage carries its own page",
       "05 01 0B 38 02 0C 00 75 08 95 01 81 06",
       {{makeUsage(0x0C, 0x238), makeUsage(0x0C, 0x238)}},
       {makeUsage(0x0C, 0x238)}},
      {"maximum before minimum still pairs",
       "05 09 29 03 19 01 75 01 95 03 81 02",
       {{kButton(1), kButton(3)}},
       {kButton(1), kButton(2), kButton(3)}},
      {"only the first usage of a delimited set counts",
       "05 01 A9 01 09 30 09 31 A9 00 75 08 95 01 81 02",
       {{kGenericDesktop(0x30), kGenericDesktop(0x30)}},
       {kGenericDesktop(0x30)}},
      {"no usages", "75 08 95 02 81 02", {}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are a temporary that is gone after this statement. The parsed map can outlive them
    // because it holds its fields and collections in its own containers.
    const auto map = ReportDescriptor::parse(hex(c.descriptor).span());
    ASSERT_TRUE(map);
    // Must stop the test on failure, since front() on an empty vector is undefined. The rows are
    // therefore written with exactly one main item.
    ASSERT_EQ(map->fields().size(), 1u);
    const auto& field = map->fields().front();
    EXPECT_EQ(field.usages, c.usages);
    for (uint32_t i = 0; i < c.elements.size(); ++i)
      EXPECT_EQ(field.variableUsage(i), c.elements[i]);
  }
}

TEST(ReportDescriptorTest, ReadsGlobalState) {
  struct Case {
    const char* name;
    const char* descriptor;
    uint32_t size;
    int64_t minimum;
    int64_t maximum;
  };
  // Multi-byte data is little-endian: 16 01 80 is 0x8001, or -32767. In the pop row, A4 saves size
  // 8 and maximum 1, the items after it set 4 and 15, and B4 brings back 8 and 1. In the last row
  // FE 02 announces a long item with two data bytes, AA BB; 0C is a short item of the reserved
  // type, and the bounds keep their initial 0.
  const Case cases[] = {
      {"maximum reads unsigned when the minimum is not negative", "15 00 25 FF 75 08 95 01 81 02",
       8, 0, 255},
      {"maximum reads signed when the minimum is negative", "15 80 25 7F 75 08 95 01 81 02", 8,
       -128, 127},
      {"two-byte signed bounds", "16 01 80 26 FF 7F 75 10 95 01 81 02", 16, -32767, 32767},
      {"four-byte bounds", "17 00 00 00 80 27 FF FF FF 7F 75 20 95 01 81 02", 32, -2147483648LL,
       2147483647LL},
      {"pop restores what push saved", "75 08 15 00 25 01 A4 75 04 25 0F B4 95 01 81 02", 8, 0, 1},
      {"long items and reserved items are skipped", "FE 02 10 AA BB 0C 75 08 95 01 81 02", 8, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto map = ReportDescriptor::parse(hex(c.descriptor).span());
    ASSERT_TRUE(map);
    ASSERT_EQ(map->fields().size(), 1u);
    EXPECT_EQ(map->fields()[0].size, c.size);
    EXPECT_EQ(map->fields()[0].logicalMinimum, c.minimum);
    EXPECT_EQ(map->fields()[0].logicalMaximum, c.maximum);
  }
}

TEST(ReportDescriptorTest, SignedElementsAreSignExtended) {
  const auto map =
      ReportDescriptor::parse(hex("05 01 09 30 09 31 15 F8 25 07 75 04 95 02 81 06").span());
  ASSERT_TRUE(map);
  // Elements are packed from the lowest bit up, so 0x97 yields 7 first and then 9. As a signed
  // 4-bit number, 9 is 9 - 16 = -7.
  const auto report = map->decode(ReportType::input, 0, hex("97").span());
  ASSERT_TRUE(report);
  EXPECT_THAT(report->values, ElementsAre(UsageValue{kGenericDesktop(0x30), 7, true},
                                          UsageValue{kGenericDesktop(0x31), -7, true}));
}

TEST(ReportDescriptorTest, NumbersReportsIndependently) {
  const auto map = ReportDescriptor::parse(
      hex("85 01 75 08 95 02 81 02 91 02 85 02 95 01 81 02 85 01 81 02").span());
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->usesReportIDs());
  // Report 1 gets two input bytes, then one more after report 2 has been declared. Returning to an
  // id has to continue its bit count, which puts the last field at bit 16.
  EXPECT_EQ(map->reportLength(ReportType::input, 1), 3u) << "report 1 continues after report 2";
  EXPECT_EQ(map->reportLength(ReportType::output, 1), 2u);
  EXPECT_EQ(map->reportLength(ReportType::input, 2), 1u);
  EXPECT_EQ(map->fields().back().bitOffset, 16u);
}

TEST(ReportDescriptorTest, RefusesMalformedDescriptors) {
  struct Case {
    const char* name;
    Bytes descriptor;
  };
  // Limits are crossed by the smallest step: 33 collections against 32, 17 pushes against 16, and
  // 4097 elements where 512 bytes hold 4096 bits. In the 512-byte row, 128 elements of 32 bits
  // fill the report exactly and one more overflows it. In the unnumbered-field row, the push saves
  // a state without a report id and the pop restores it after id 1 was declared, so the field has
  // no id in a numbered map.
  const Case cases[] = {
      {"short item truncated", hex("05")},
      {"two-byte item truncated", hex("06 01")},
      {"four-byte item truncated", hex("07 01 00 00")},
      {"long item header truncated", hex("FE 05")},
      {"long item data truncated", hex("FE 05 00 01 02")},
      {"end collection without collection", hex("C0")},
      {"collection left open", hex("A1 01")},
      {"collections nested too deep", repeated("A1 00", 33)},
      {"pop without push", hex("B4")},
      {"push too deep", repeated("A4", 17)},
      {"report id 0", hex("85 00")},
      {"report id beyond a byte", hex("86 00 01")},
      {"report size beyond 32 bits", hex("75 21")},
      {"report count beyond any report", hex("96 01 10")},
      {"report longer than 512 bytes", hex("75 20 95 80 81 02 95 01 81 02")},
      {"usage minimum without maximum", hex("19 01 75 01 95 01 81 02")},
      {"usage maximum without minimum", hex("29 01 A1 01 C0")},
      {"usage range backwards", hex("19 05 29 01 75 01 95 01 81 02")},
      {"usage range across pages", hex("1B 01 00 07 00 2B 05 00 08 00 75 01 95 01 81 02")},
      {"logical maximum below minimum", hex("15 05 25 01 75 01 95 01 81 02")},
      {"report id after unnumbered fields", hex("75 08 95 01 81 02 85 01")},
      {"unnumbered field among numbered ones", hex("A4 85 01 B4 75 08 95 01 81 02")},
      {"nested delimiter", hex("A9 01 A9 01")},
      {"delimiter closed without open", hex("A9 00")},
      {"main item inside a delimiter set", hex("A9 01 09 01 81 02")},
      {"delimiter left open", hex("A9 01")},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a reason left by an earlier row cannot satisfy the check
    // for this one.
    ReportDescriptor::Error error;
    EXPECT_EQ(ReportDescriptor::parse(c.descriptor, &error), std::nullopt) << c.name;
    EXPECT_FALSE(error.reason.empty()) << c.name;
    // An offset equal to the size is accepted, which leaves room for errors that show only once
    // the input has ended, such as a collection left open.
    EXPECT_LE(error.offset, c.descriptor.size()) << c.name;
  }
}

TEST(ReportDescriptorTest, AnEmptyDescriptorDeclaresNothing) {
  // Empty input is a valid descriptor and not an error. Decoding still gives none, even for an
  // empty payload, because report 0 counts as declared only when some field belongs to it.
  const auto map = ReportDescriptor::parse({});
  ASSERT_TRUE(map);
  EXPECT_THAT(map->fields(), IsEmpty());
  EXPECT_EQ(map->decode(ReportType::input, 0, {}), std::nullopt);
}

}  // namespace
}  // namespace korvane

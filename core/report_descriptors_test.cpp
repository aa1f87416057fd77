// Decodes the three report descriptors with a small HID item walker and checks that what a host
// would parse from them agrees with the bytes our reports produce.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {
namespace {

// Part of the key of Decoded::bits: an input and an output report may share an id, yet each has
// its own payload and its own bit count.
enum class Direction { input, output, feature };

// One main item as a host sees it.
struct Field {
  uint8_t reportId = 0;
  Direction direction = Direction::input;
  uint32_t bitOffset = 0;  // within the payload, after any report id
  // Bits per element; the whole field takes size * count bits.
  uint32_t size = 0;
  uint32_t count = 0;
  // Padding. It takes up bits but carries no value, so walk accepts it without usages and the
  // readers skip it.
  bool constant = false;
  // True when element k stands for usage k, as with buttons or axes. False for an array, where
  // each element holds a number that selects one of the usages.
  bool variable = false;
  bool relative = false;
  std::vector<uint32_t> usages;  // (page << 16) | id; a range is expanded
  int64_t logicalMin = 0;
  int64_t logicalMax = 0;
};

// What walk gathers from a descriptor. Most errors are recorded without stopping, so the other
// members can be partly filled when `errors` is not empty; tests check `errors` first where the
// descriptor is meant to be valid.
struct Decoded {
  std::vector<std::string> errors;
  std::vector<Field> fields;
  std::vector<uint32_t> applications;  // usage of each top-level collection
  // Running bit total for each report. During the walk it gives the next field's offset, and
  // afterwards the payload length in bits.
  std::map<std::pair<uint8_t, Direction>, uint32_t> bits;
  std::map<uint8_t, int> applicationOfReport;  // index into `applications`
};

// Item data is little-endian: the bytes FF 7F give 0x7FFF, which is 32767. An item without data
// gives 0. At most four bytes fit the result, which is also the longest data a short item has.
uint32_t unsignedData(std::span<const uint8_t> data) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < data.size(); ++i)
    v |= static_cast<uint32_t>(data[i]) << (8 * i);
  return v;
}

// The sign bit depends on how many bytes the item has, so the width must be known here: the single
// byte 81 is -127, while 81 00 is 129. A logical maximum of 255 therefore needs two data bytes,
// since FF alone reads as -1.
int64_t signedData(std::span<const uint8_t> data) {
  const uint32_t v = unsignedData(data);
  switch (data.size()) {
    case 1:
      return static_cast<int8_t>(v);
    case 2:
      return static_cast<int16_t>(v);
    case 4:
      return static_cast<int32_t>(v);
    default:
      return 0;
  }
}

// Short items only (a long item is an error here), globals persist, locals end at each main item.
Decoded walk(std::span<const uint8_t> descriptor) {
  Decoded out;
  struct Globals {
    uint32_t page = 0;
    int64_t logicalMin = 0;
    int64_t logicalMax = 0;
    uint32_t size = 0;
    uint32_t count = 0;
    uint8_t reportId = 0;
  } g;
  std::vector<uint32_t> usages;
  // A range's ends, -1 while not given.
  int64_t usageMin = -1;
  // Held as int64_t so that every 32-bit usage fits beside the -1 marker, and so that the loop
  // that expands the range cannot wrap at its upper end.
  int64_t usageMax = -1;
  int depth = 0;
  // Tells an explicit report id of 0, which is an error, from a descriptor that gives no id at
  // all, where g.reportId is 0 as well.
  bool sawReportId = false;
  // A four-byte usage carries its own page in the upper half. A shorter one takes the page in
  // force when the usage item is met, so id 0x238 under page 0x0C becomes 0x000C0238.
  auto qualify = [&](uint32_t value, std::size_t size) {
    return size == 4 ? value : (g.page << 16) | value;
  };
  auto error = [&](std::size_t at, const std::string& what) {
    out.errors.push_back("offset " + std::to_string(at) + ": " + what);
  };

  std::size_t i = 0;
  while (i < descriptor.size()) {
    // Kept because `i` moves on while the item is read; errors then name the offset of the item's
    // prefix byte.
    const std::size_t at = i;
    const uint8_t prefix = descriptor[i++];
    // A long item keeps its length in a separate byte, so the size bits below do not apply and the
    // walk cannot find the next item. It stops here.
    if (prefix == 0xFE) {
      error(at, "long item");
      return out;
    }
    // The prefix packs the size in bits 0-1, the type in bits 2-3 and the tag in bits 4-7, with
    // size code 3 standing for four bytes. For example, 0x26 is two data bytes, type 1 (global),
    // tag 2 (logical maximum).
    const std::size_t size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
    // Must come before subspan, whose behaviour is undefined when the count runs past the end.
    // With the bytes 05 01 26 FF, the item at offset 2 wants two bytes and only one is left.
    if (i + size > descriptor.size()) {
      error(at, "item data runs past the end");
      return out;
    }
    const auto data = descriptor.subspan(i, size);
    i += size;
    const uint32_t value = unsignedData(data);
    const int type = (prefix >> 2) & 0x03;
    const int tag = prefix >> 4;

    if (type == 0) {  // main
      if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
        if (sawReportId && g.reportId == 0)
          error(at, "report id 0");
        if (depth == 0)
          error(at, "data outside any collection");
        if (g.size == 0 || g.count == 0)
          error(at, "empty field");
        const Direction direction = tag == 0x8   ? Direction::input
                                    : tag == 0x9 ? Direction::output
                                                 : Direction::feature;
        Field f;
        f.reportId = g.reportId;
        f.direction = direction;
        f.size = g.size;
        f.count = g.count;
        // Main item flags: bit 0 is constant rather than data, bit 1 variable rather than array,
        // bit 2 relative rather than absolute.
        f.constant = (value & 0x01) != 0;
        f.variable = (value & 0x02) != 0;
        f.relative = (value & 0x04) != 0;
        f.logicalMin = g.logicalMin;
        f.logicalMax = g.logicalMax;
        // Single usages come first and an expanded range follows. The order matters, since
        // readUsage and readArray pick usages by position.
        f.usages = usages;
        // Both ends already include the page, so the loop yields complete usages. The ends
        // 0x00090001 and 0x00090003 add buttons 1, 2 and 3.
        if (usageMin >= 0 && usageMax >= 0) {
          if (usageMin > usageMax)
            error(at, "usage range reversed");
          for (int64_t u = usageMin; u <= usageMax; ++u) {
            f.usages.push_back(static_cast<uint32_t>(u));
          }
        } else if (usageMin >= 0 || usageMax >= 0) {
          error(at, "usage range with one end");
        }
        if (!f.constant && f.usages.empty())
          error(at, "data field without usages");
        if (f.logicalMin > f.logicalMax)
          error(at, "logical range reversed");
        // The map entry starts at 0 for a report not met before. The offset is taken before the
        // total grows: five 1-bit elements followed by one 3-bit element get offsets 0 and 5, and
        // the total becomes 8.
        auto& bits = out.bits[{f.reportId, direction}];
        f.bitOffset = bits;
        bits += f.size * f.count;
        out.fields.push_back(std::move(f));
        if (!out.applications.empty()) {
          const int app = static_cast<int>(out.applications.size()) - 1;
          // emplace leaves an existing entry alone, so the first collection to use an id stays its
          // owner and a later, different one is reported.
          const auto [it, inserted] = out.applicationOfReport.emplace(g.reportId, app);
          if (!inserted && it->second != app)
            error(at, "report id reused by another collection");
        }
      } else if (tag == 0xA) {  // collection
        if (depth == 0) {
          if (value != 0x01)
            error(at, "top-level collection is not an application");
          // The usage declared before the collection item names the application; 0 stands for a
          // collection without one.
          out.applications.push_back(usages.empty() ? 0 : usages.back());
        }
        ++depth;
      } else if (tag == 0xC) {  // end collection
        if (depth == 0)
          error(at, "end collection without a collection");
        --depth;
      } else {
        error(at, "unknown main item");
      }
      // Cleared after collection items as well as fields; otherwise the usage that names a
      // collection would also become the first usage of the next field.
      usages.clear();
      usageMin = -1;
      usageMax = -1;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0:
          g.page = value;
          break;
        case 0x1:
          g.logicalMin = signedData(data);
          break;
        case 0x2:
          g.logicalMax = signedData(data);
          break;
        case 0x7:
          g.size = value;
          break;
        case 0x8:
          // The cast keeps the low byte, so 0x101 would be stored as 1; the range check below
          // looks at the full value and records the error.
          g.reportId = static_cast<uint8_t>(value);
          sawReportId = true;
          if (value == 0 || value > 0xFF)
            error(at, "bad report id");
          break;
        case 0x9:
          g.count = value;
          break;
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x6:
          break;  // physical range, exponent, unit: not used by our reports
        default:
          error(at, "unexpected global item");
      }
      if (size == 0 && tag != 0x0)
        error(at, "global item without data");
    } else if (type == 2) {  // local
      switch (tag) {
        case 0x0:
          usages.push_back(qualify(value, size));
          break;
        case 0x1:
          usageMin = qualify(value, size);
          break;
        case 0x2:
          usageMax = qualify(value, size);
          break;
        // String, designator and delimiter items end up here too, so adding one to a descriptor
        // means extending this switch.
        default:
          error(at, "unexpected local item");
      }
    } else {
      error(at, "reserved item type");
    }
  }
  // Catches a descriptor that ends inside a collection, which no single item can reveal.
  if (depth != 0)
    out.errors.push_back("collections not closed: depth " + std::to_string(depth));
  return out;
}

// Packs a usage the same way as walk's qualify, so the two can be compared directly.
constexpr uint32_t usage(uint32_t page, uint32_t id) {
  return (page << 16) | id;
}

constexpr uint32_t kGenericDesktop = 0x01;
constexpr uint32_t kKeyboardPage = 0x07;
constexpr uint32_t kLedPage = 0x08;
constexpr uint32_t kButtonPage = 0x09;
constexpr uint32_t kConsumerPage = 0x0C;

// Gathers bits from the lowest upwards, across byte borders: at offset 8 with size 16, the payload
// bytes D4 FE at positions 1 and 2 give 0xFED4. The payload must cover offset + size bits and size
// must be at most 32; neither is checked here.
uint32_t readBits(std::span<const uint8_t> payload, uint32_t offset, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t b = 0; b < size; ++b) {
    const uint32_t bit = offset + b;
    if ((payload[bit / 8] >> (bit % 8)) & 1U)
      v |= 1U << b;
  }
  return v;
}

// The value a host reads for `wanted` from an input payload, sign-extended as the field's
// logical range says; absent when no variable field of that report carries the usage.
std::optional<int64_t> readUsage(const Decoded& d,
                                 uint8_t reportId,
                                 uint32_t wanted,
                                 std::span<const uint8_t> payload) {
  for (const Field& f : d.fields) {
    if (f.reportId != reportId || f.direction != Direction::input || !f.variable || f.constant) {
      continue;
    }
    // Usage k belongs to element k, so the search stops at whichever runs out first, the usages or
    // the elements.
    for (std::size_t k = 0; k < f.usages.size() && k < f.count; ++k) {
      if (f.usages[k] != wanted)
        continue;
      const uint32_t offset = f.bitOffset + static_cast<uint32_t>(k) * f.size;
      const uint32_t raw = readBits(payload, offset, f.size);
      int64_t v = raw;
      // Subtracting 2^size turns a raw value with its top bit set into its negative: for 16 bits,
      // 0xFED4 is 65236, and 65236 - 65536 = -300. A field whose logical minimum is not negative
      // keeps the raw value.
      if (f.logicalMin < 0 && f.size < 32 && (raw >> (f.size - 1)) != 0) {
        v -= int64_t{1} << f.size;
      }
      // Reading doubles as a range check: a value outside the logical range fails the calling
      // test, though it is still returned.
      EXPECT_GE(v, f.logicalMin) << "usage 0x" << std::hex << wanted;
      EXPECT_LE(v, f.logicalMax) << "usage 0x" << std::hex << wanted;
      return v;
    }
  }
  return std::nullopt;
}

// Usages a host reads from the key array of an input payload (slot values that are not 0).
std::vector<uint32_t> readArray(const Decoded& d,
                                uint8_t reportId,
                                std::span<const uint8_t> payload) {
  std::vector<uint32_t> out;
  for (const Field& f : d.fields) {
    if (f.reportId != reportId || f.direction != Direction::input || f.variable || f.constant) {
      continue;
    }
    for (uint32_t k = 0; k < f.count; ++k) {
      const auto index = static_cast<int64_t>(readBits(payload, f.bitOffset + k * f.size, f.size));
      if (index == 0)
        continue;
      EXPECT_GE(index, f.logicalMin);
      EXPECT_LE(index, f.logicalMax);
      // An array element counts from the logical minimum: if that were 1, the value 1 would select
      // usages[0]. The bounds test below keeps a bad index, already reported by the checks above,
      // from reading past the list.
      const int64_t at = index - f.logicalMin;
      if (at >= 0 && at < static_cast<int64_t>(f.usages.size())) {
        out.push_back(f.usages[static_cast<std::size_t>(at)]);
      }
    }
  }
  return out;
}

// A report that the descriptor never mentions counts as 0 bytes, which is how the tests state that
// a device has no output or feature report.
uint32_t bytesOf(const Decoded& d, uint8_t reportId, Direction direction) {
  const auto it = d.bits.find({reportId, direction});
  if (it == d.bits.end())
    return 0;
  EXPECT_EQ(it->second % 8, 0u) << "report " << int{reportId} << " is not whole bytes";
  return it->second / 8;
}

// The order fixes the collection indexes that ReportMapDecodesAsItsFragments expects, and that
// test walks the fragments in the same order.
Bytes reportMap() {
  Bytes map;
  map.append(KeyboardReport::descriptor());
  map.append(PointerReport::descriptor());
  map.append(AbsolutePointerReport::descriptor());
  return map;
}

TEST(ReportDescriptorsTest, EachFragmentIsWellFormed) {
  struct Case {
    const char* name;
    const Bytes& descriptor;
    // Written out as a number, so any change to a descriptor's length must be repeated here and in
    // the total for the whole map.
    std::size_t length;
    uint8_t reportId;
    uint32_t application;
    uint32_t inputBytes;
    uint32_t outputBytes;
  };
  const Case cases[] = {
      {"keyboard", KeyboardReport::descriptor(), 65, 1, usage(kGenericDesktop, 0x06),
       KeyboardReport::kSize, 1},
      {"pointer", PointerReport::descriptor(), 73, 2, usage(kGenericDesktop, 0x02),
       PointerReport::kSize, 0},
      {"absolute", AbsolutePointerReport::descriptor(), 53, 3, usage(kGenericDesktop, 0x02),
       AbsolutePointerReport::kSize, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.descriptor.size(), c.length);
    const Decoded d = walk(c.descriptor);
    EXPECT_TRUE(d.errors.empty()) << ::testing::PrintToString(d.errors);
    // Fatal on failure, because the next line reads element 0.
    ASSERT_EQ(d.applications.size(), 1u);
    EXPECT_EQ(d.applications[0], c.application);
    for (const Field& f : d.fields)
      EXPECT_EQ(f.reportId, c.reportId);
    EXPECT_EQ(bytesOf(d, c.reportId, Direction::input), c.inputBytes);
    EXPECT_EQ(bytesOf(d, c.reportId, Direction::output), c.outputBytes);
    EXPECT_EQ(bytesOf(d, c.reportId, Direction::feature), 0u);
  }
}

// The report map is the three fragments back to back; globals carry over between them, so each
// fragment must decode the same inside the map as on its own.
TEST(ReportDescriptorsTest, ReportMapDecodesAsItsFragments) {
  const Bytes map = reportMap();
  EXPECT_EQ(map.size(), 65u + 73u + 53u);
  const Decoded whole = walk(map);
  EXPECT_TRUE(whole.errors.empty()) << ::testing::PrintToString(whole.errors);
  ASSERT_EQ(whole.applications.size(), 3u);
  EXPECT_EQ(whole.applicationOfReport, (std::map<uint8_t, int>{{1, 0}, {2, 1}, {3, 2}}));

  std::vector<Field> separate;
  for (const Bytes* fragment : {&KeyboardReport::descriptor(), &PointerReport::descriptor(),
                                &AbsolutePointerReport::descriptor()}) {
    // The range refers to a member of the temporary Decoded, which keeps the whole object alive
    // until the loop ends, so its fields can be moved out.
    for (Field& f : walk(*fragment).fields)
      separate.push_back(std::move(f));
  }
  // Fatal on failure, as the loop below indexes both lists with the same k.
  ASSERT_EQ(whole.fields.size(), separate.size());
  for (std::size_t k = 0; k < separate.size(); ++k) {
    const Field& a = whole.fields[k];
    const Field& b = separate[k];
    EXPECT_TRUE(a.reportId == b.reportId && a.direction == b.direction &&
                a.bitOffset == b.bitOffset && a.size == b.size && a.count == b.count &&
                a.constant == b.constant && a.variable == b.variable && a.relative == b.relative &&
                a.usages == b.usages && a.logicalMin == b.logicalMin &&
                a.logicalMax == b.logicalMax)
        << "field " << k;
  }
}

TEST(ReportDescriptorsTest, KeyboardBytesReadBackThroughTheDescriptor) {
  const Decoded d = walk(KeyboardReport::descriptor());
  KeyboardReport report;
  report.modifiers = 0x22;  // left and right Shift
  report.press(0x1D);
  report.press(0x04);
  const Bytes bytes = report.data();
  // 0x22 has bits 1 and 5 set, so usages 0xE1 and 0xE5 must read 1 and the other six 0.
  for (uint32_t bit = 0; bit < 8; ++bit) {
    const auto v = readUsage(d, 1, usage(kKeyboardPage, 0xE0 + bit), bytes);
    ASSERT_TRUE(v) << bit;
    EXPECT_EQ(*v, (0x22 >> bit) & 1) << bit;
  }
  // The expected keys are in ascending order, not in the order they were pressed.
  EXPECT_EQ(readArray(d, 1, bytes),
            (std::vector<uint32_t>{usage(kKeyboardPage, 0x04), usage(kKeyboardPage, 0x1D)}));

  // ErrorRollOver is itself a usage of the array's range.
  for (uint8_t u = 4; u < 11; ++u)
    report.press(u);
  // Keys 0x04 to 0x0A together with 0x1D make eight held keys, more than the six slots, so every
  // slot must report the rollover usage.
  const Bytes rolledOver = report.data();
  EXPECT_EQ(readArray(d, 1, rolledOver),
            std::vector<uint32_t>(6, usage(kKeyboardPage, KeyboardReport::kErrorRollOver)));

  // Every key the capture can send lies in the array's range; the output report is the LEDs.
  const Field* keys = nullptr;
  for (const Field& f : d.fields) {
    if (f.direction == Direction::input && !f.variable && !f.constant)
      keys = &f;
  }
  ASSERT_NE(keys, nullptr);
  auto inRange = [&](uint8_t u) { return u >= keys->logicalMin && u <= keys->logicalMax; };
  for (const auto& [code, u] : KeyboardReport::usages())
    EXPECT_TRUE(inRange(u)) << code;
  EXPECT_TRUE(inRange(0x39));  // Caps Lock
  // Found by position: the LED field has to remain the third main field of the keyboard
  // descriptor.
  EXPECT_EQ(d.fields[2].direction, Direction::output);
  EXPECT_EQ(d.fields[2].usages.front(), usage(kLedPage, 1));
  EXPECT_EQ(d.fields[2].count, 5u);
}

TEST(ReportDescriptorsTest, PointerBytesReadBackThroughTheDescriptor) {
  const Decoded d = walk(PointerReport::descriptor());
  struct Case {
    PointerReport report;
    int64_t x, y, wheel, pan;
  };
  // The second case passes extreme values and expects them limited to 32767 and 127 on either
  // side, which also keeps them inside the logical ranges that readUsage checks.
  const Case cases[] = {
      {PointerReport(0x15, -300, 200, -5, 7), -300, 200, -5, 7},
      {PointerReport(0x1F, INT64_MIN, INT64_MAX, -1000, 1000), -32767, 32767, -127, 127},
  };
  for (const auto& c : cases) {
    const Bytes bytes = c.report.data();
    for (uint32_t b = 0; b < 5; ++b) {
      // 0x15 is binary 10101, so buttons 1, 3 and 5 read 1. A button missing from the descriptor
      // gives an empty optional, which equals neither 0 nor 1 and fails.
      EXPECT_EQ(readUsage(d, 2, usage(kButtonPage, b + 1), bytes), (c.report.buttons >> b) & 1);
    }
    EXPECT_EQ(readUsage(d, 2, usage(kGenericDesktop, 0x30), bytes), c.x);
    EXPECT_EQ(readUsage(d, 2, usage(kGenericDesktop, 0x31), bytes), c.y);
    EXPECT_EQ(readUsage(d, 2, usage(kGenericDesktop, 0x38), bytes), c.wheel);
    EXPECT_EQ(readUsage(d, 2, usage(kConsumerPage, 0x238), bytes), c.pan);
  }
  for (const Field& f : d.fields) {
    // The size test leaves out the one-bit buttons, which report a state rather than motion.
    if (!f.constant && f.size > 1) {
      EXPECT_TRUE(f.relative) << "motion must be relative";
    }
  }
}

TEST(ReportDescriptorsTest, AbsoluteBytesReadBackThroughTheDescriptor) {
  const Decoded d = walk(AbsolutePointerReport::descriptor());
  const auto bytes = AbsolutePointerReport::data(1, 0.5, 0x02);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(readUsage(d, 3, usage(kButtonPage, 1), *bytes), 0);
  EXPECT_EQ(readUsage(d, 3, usage(kButtonPage, 2), *bytes), 1);
  // An empty result, unlike 0, means that the descriptor declares no third button.
  EXPECT_EQ(readUsage(d, 3, usage(kButtonPage, 3), *bytes), std::nullopt);
  EXPECT_EQ(readUsage(d, 3, usage(kGenericDesktop, 0x30), *bytes), 32767);
  // Half of 32767 is 16383.5, and the expected value is that rounded up.
  EXPECT_EQ(readUsage(d, 3, usage(kGenericDesktop, 0x31), *bytes), 16384);
  for (const Field& f : d.fields)
    EXPECT_FALSE(f.relative) << "positions must be absolute";
}

TEST(ReportDescriptorsTest, WalkerRejectsBrokenDescriptors) {
  struct Case {
    const char* name;
    Bytes descriptor;
  };
  // The fields here have the constant flag (81 01), so they need no usages, and the missing
  // collection or the zero id is what gets reported.
  const Case cases[] = {
      {"unclosed collection", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}},
      {"extra end", {0xA1, 0x01, 0xC0, 0xC0}},
      {"truncated item", {0x05, 0x01, 0x26, 0xFF}},
      {"long item", {0xFE, 0x00, 0x00}},
      {"field outside a collection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x01}},
      {"report id 0", {0xA1, 0x01, 0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x01, 0xC0}},
  };
  // Only the presence of an error is checked, not its text or how many there are.
  for (const auto& c : cases)
    EXPECT_FALSE(walk(c.descriptor.span()).errors.empty()) << c.name;
}

}  // namespace
}  // namespace korvane

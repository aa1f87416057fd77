/*
 * Parses a HID report descriptor into fields with fixed bit positions, and uses them to read and
 * build report payloads. ReportDescriptor::parse hands the bytes to a ReportDescriptorParser,
 * which keeps global items until they are changed, gathers local items up to the next main item,
 * and at each input, output or feature item appends a field behind the earlier ones of the same
 * type and report ID. decode() and encode() then walk those fields, with variableUsage() and
 * arrayUsage() turning an element's index or value into a usage. Payloads are passed without the
 * report ID, which is a separate argument.
 */
#include "phone/report_descriptor.h"

#include <algorithm>
#include <array>

namespace korvane {
namespace {

constexpr uint8_t kLongItemPrefix = 0xFE;

// The values are the two type bits of an item's prefix, so the parser casts them directly.
enum class ItemType : uint8_t { main = 0, global = 1, local = 2, reserved = 3 };

namespace main_tag {
constexpr uint8_t kInput = 0x8;
constexpr uint8_t kOutput = 0x9;
constexpr uint8_t kCollection = 0xA;
constexpr uint8_t kFeature = 0xB;
constexpr uint8_t kEndCollection = 0xC;
}  // namespace main_tag

namespace global_tag {
constexpr uint8_t kUsagePage = 0x0;
constexpr uint8_t kLogicalMinimum = 0x1;
constexpr uint8_t kLogicalMaximum = 0x2;
constexpr uint8_t kReportSize = 0x7;
constexpr uint8_t kReportID = 0x8;
constexpr uint8_t kReportCount = 0x9;
constexpr uint8_t kPush = 0xA;
constexpr uint8_t kPop = 0xB;
}  // namespace global_tag

namespace local_tag {
constexpr uint8_t kUsage = 0x0;
constexpr uint8_t kUsageMinimum = 0x1;
constexpr uint8_t kUsageMaximum = 0x2;
constexpr uint8_t kDelimiter = 0xA;
}  // namespace local_tag

// More elements than this cannot fit in the largest report, whatever their size.
constexpr uint32_t kMaxReportCount = ReportDescriptor::kMaxReportBytes * 8;

// The state that global items set and that stays in force across main items. Push and pop copy it
// whole, the report ID included.
struct Globals {
  uint16_t usagePage = 0;
  int64_t logicalMinimum = 0;
  // Read signed or unsigned depending on the minimum, so the raw item is kept.
  uint32_t logicalMaximumRaw = 0;
  // In bytes as written, because the sign bit's place depends on it: 0xFF is -1 from one byte but
  // 255 from two.
  std::size_t logicalMaximumLength = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportID = 0;

  // With a minimum of zero or more, a one-byte 0xFF means 255; with a negative minimum the same
  // byte means -1. The answer is worked out on demand because the minimum may be written after the
  // maximum.
  [[nodiscard]] int64_t logicalMaximum() const {
    if (logicalMinimum >= 0)
      return logicalMaximumRaw;
    return signExtend(logicalMaximumRaw, logicalMaximumLength);
  }

  // Flips the sign bit and subtracts its weight: for 0x81 in one byte, 0x81 ^ 0x80 = 1 and 1 - 128
  // = -127. An item without data is zero, which also avoids a shift by a negative count.
  static int64_t signExtend(uint32_t raw, std::size_t length) {
    if (length == 0)
      return 0;
    const unsigned bits = static_cast<unsigned>(length * 8);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    const uint64_t value = raw;
    return static_cast<int64_t>((value ^ sign)) - static_cast<int64_t>(sign);
  }
};

// A usage as written: short ones take the usage page in force at the main item.
struct PendingUsage {
  uint32_t value = 0;
  bool extended = false;

  // An extended usage carries its page in the upper 16 bits and ignores the page in force.
  [[nodiscard]] Usage resolve(uint16_t page) const {
    return extended ? value : makeUsage(page, static_cast<uint16_t>(value));
  }
};

struct PendingRange {
  PendingUsage minimum;
  PendingUsage maximum;
};

}  // namespace

// Reads the items of one descriptor in a single pass. An instance serves for one run, since run()
// moves the result out and leaves the state behind.
class ReportDescriptorParser {
 public:
  explicit ReportDescriptorParser(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::optional<ReportDescriptor> run(ReportDescriptor::Error* error) {
    while (position_ < bytes_.size()) {
      // item() advances position_ only on success, so after a failure it still points at the start
      // of the offending item, which is what the error reports.
      if (!item()) {
        if (error != nullptr)
          *error = {position_, reason_};
        return std::nullopt;
      }
    }
    if (!open_.empty())
      return refuse(error, "collection not closed");
    if (delimiterOpen_)
      return refuse(error, "delimiter set not closed");
    return std::move(result_);
  }

 private:
  // For faults that show only at the end of the input; the position given is therefore the size of
  // the descriptor.
  std::optional<ReportDescriptor> refuse(ReportDescriptor::Error* error, std::string_view why) {
    if (error != nullptr)
      *error = {bytes_.size(), why};
    return std::nullopt;
  }

  // Stores a view, not a copy, so the text must outlive the parser; the callers here pass
  // literals.
  bool fail(std::string_view why) {
    reason_ = why;
    return false;
  }

  bool item() {
    const uint8_t prefix = bytes_[position_];
    const std::size_t available = bytes_.size() - position_;
    // Tested before the short form, because 0xFE would also split into a short item of two data
    // bytes and the rest of the long item would then be read as items.
    if (prefix == kLongItemPrefix) {
      // Long items are reserved for vendors; nothing here gives them meaning.
      if (available < 3)
        return fail("long item truncated");
      // A long item is the prefix, a length byte, a tag byte and then the data, hence the 3 added
      // to the length.
      const std::size_t length = bytes_[position_ + 1];
      if (available < 3 + length)
        return fail("long item truncated");
      position_ += 3 + length;
      return true;
    }
    // The two low bits are a code rather than a count: 3 stands for four bytes.
    static constexpr std::array<std::size_t, 4> kLengths = {0, 1, 2, 4};
    const std::size_t length = kLengths[prefix & 0x03];
    if (available < 1 + length)
      return fail("item truncated");
    uint32_t data = 0;
    for (std::size_t i = 0; i < length; ++i) {
      // Data is little-endian: the bytes 0x01 0x02 give 0x0201.
      data |= uint32_t{bytes_[position_ + 1 + i]} << (8 * i);
    }
    // The prefix 0x85, for example, has length code 1, type 1 (global) and tag 8, so it is a
    // report ID with one byte of data.
    const auto type = static_cast<ItemType>((prefix >> 2) & 0x03);
    const auto tag = static_cast<uint8_t>(prefix >> 4);
    bool ok = true;
    switch (type) {
      case ItemType::main:
        ok = mainItem(tag, data);
        break;
      case ItemType::global:
        ok = globalItem(tag, data, length);
        break;
      case ItemType::local:
        ok = localItem(tag, data, length);
        break;
      case ItemType::reserved:
        break;  // skipped, as hosts do
    }
    if (ok)
      position_ += 1 + length;
    return ok;
  }

  bool globalItem(uint8_t tag, uint32_t data, std::size_t length) {
    switch (tag) {
      case global_tag::kUsagePage:
        if (data > 0xFFFF)
          return fail("usage page out of range");
        globals_.usagePage = static_cast<uint16_t>(data);
        return true;
      case global_tag::kLogicalMinimum:
        globals_.logicalMinimum = Globals::signExtend(data, length);
        return true;
      case global_tag::kLogicalMaximum:
        globals_.logicalMaximumRaw = data;
        globals_.logicalMaximumLength = length;
        return true;
      case global_tag::kReportSize:
        // Size and count are bounded as they are read, before a field multiplies them.
        if (data > ReportDescriptor::kMaxReportSize)
          return fail("report size too large");
        globals_.reportSize = data;
        return true;
      case global_tag::kReportCount:
        if (data > kMaxReportCount)
          return fail("report count too large");
        globals_.reportCount = data;
        return true;
      case global_tag::kReportID:
        // Zero is refused because it stands for "no report ID" in the rest of the parser.
        if (data == 0 || data > 0xFF)
          return fail("report id out of range");
        // Report IDs apply to the whole descriptor or not at all: a field already placed without
        // one cannot be given one afterwards.
        if (unnumberedFields_)
          return fail("report id after fields without one");
        globals_.reportID = static_cast<uint8_t>(data);
        result_.usesReportIDs_ = true;
        return true;
      case global_tag::kPush:
        // The depth limit keeps a descriptor made of pushes from growing the stack with its
        // length.
        if (stack_.size() >= ReportDescriptor::kMaxGlobalDepth)
          return fail("push too deep");
        stack_.push_back(globals_);
        return true;
      case global_tag::kPop:
        if (stack_.empty())
          return fail("pop without push");
        globals_ = stack_.back();
        stack_.pop_back();
        return true;
      default:
        return true;  // physical range, units: no bearing on the bits
    }
  }

  bool localItem(uint8_t tag, uint32_t data, std::size_t length) {
    // Four bytes of data hold page and usage together; shorter data holds the usage alone, and its
    // page is filled in at the main item.
    const PendingUsage usage{length == 4 ? data : data & 0xFFFF, length == 4};
    switch (tag) {
      case local_tag::kUsage:
        // A single usage is stored as a range whose ends are equal, so later code handles one
        // form.
        if (takesUsage())
          usages_.push_back({usage, usage});
        return true;
      case local_tag::kUsageMinimum:
        // A second minimum before a maximum would leave the first without a partner.
        if (minimum_)
          return fail("usage minimum repeated");
        minimum_ = usage;
        return pairRange();
      case local_tag::kUsageMaximum:
        if (maximum_)
          return fail("usage maximum repeated");
        maximum_ = usage;
        return pairRange();
      case local_tag::kDelimiter:
        if (data == 1) {
          if (delimiterOpen_)
            return fail("nested delimiter");
          delimiterOpen_ = true;
          // Restarts the alias count, so each delimited set contributes its own first usage.
          delimitedUsages_ = 0;
        } else if (data == 0) {
          if (!delimiterOpen_)
            return fail("delimiter closed without open");
          delimiterOpen_ = false;
        } else {
          return fail("bad delimiter");
        }
        return true;
      default:
        return true;  // designators, strings
    }
  }

  // Inside a delimited set only the first usage counts: the others are aliases of it.
  bool takesUsage() {
    if (!delimiterOpen_)
      return true;
    // The post-increment accepts the first usage after the set was opened and turns down the ones
    // that follow.
    return delimitedUsages_++ == 0;
  }

  // Called after either end arrives, so minimum and maximum may come in either order; the range is
  // stored once both are present. The ends are reset even when the range is turned down as an
  // alias, or the next minimum would count as repeated.
  bool pairRange() {
    if (!minimum_ || !maximum_)
      return true;
    if (takesUsage())
      usages_.push_back({*minimum_, *maximum_});
    minimum_.reset();
    maximum_.reset();
    return true;
  }

  // Turns the gathered usages into full ones with the page in force now, so a usage page item
  // written after a short usage still applies to it. Returns nullopt with reason_ set when a range
  // is incomplete or malformed; an empty list is a valid result.
  std::optional<std::vector<UsageRange>> resolveUsages() {
    if (minimum_ || maximum_) {
      reason_ = "usage minimum and maximum not paired";
      return std::nullopt;
    }
    std::vector<UsageRange> resolved;
    resolved.reserve(usages_.size());
    for (const auto& pending : usages_) {
      const UsageRange range{pending.minimum.resolve(globals_.usagePage),
                             pending.maximum.resolve(globals_.usagePage)};
      // Both ends must be in order and on one page. A four-byte minimum with a short maximum, for
      // instance, can resolve to two different pages.
      if (range.maximum < range.minimum || (range.minimum >> 16) != (range.maximum >> 16)) {
        reason_ = "bad usage range";
        return std::nullopt;
      }
      resolved.push_back(range);
    }
    return resolved;
  }

  void clearLocals() {
    usages_.clear();
    minimum_.reset();
    maximum_.reset();
  }

  bool mainItem(uint8_t tag, uint32_t data) {
    // Delimiters only group usages; a main item inside a set is malformed.
    if (delimiterOpen_)
      return fail("main item inside a delimiter set");
    bool ok = true;
    // Input, output, feature and collection use up the gathered local items; an end of collection
    // or a reserved tag simply discards them.
    switch (tag) {
      case main_tag::kInput:
        ok = field(ReportType::input, data);
        break;
      case main_tag::kOutput:
        ok = field(ReportType::output, data);
        break;
      case main_tag::kFeature:
        ok = field(ReportType::feature, data);
        break;
      case main_tag::kCollection:
        ok = collection(data);
        break;
      case main_tag::kEndCollection:
        // An unmatched end is refused before pop_back, which must not be called on an empty
        // vector.
        if (open_.empty())
          return fail("end collection without collection");
        open_.pop_back();
        break;
      default:
        break;  // reserved main items carry no field
    }
    // Local items belong to one main item, so they are dropped here, while globals_ stays as it
    // is.
    clearLocals();
    return ok;
  }

  bool collection(uint32_t data) {
    if (data > 0xFF)
      return fail("collection kind out of range");
    if (open_.size() >= ReportDescriptor::kMaxCollectionDepth)
      return fail("collections too deep");
    // Resolved before anything is recorded, so a bad usage adds no collection.
    auto usages = resolveUsages();
    if (!usages)
      return false;
    ReportCollection entry;
    entry.kind = static_cast<uint8_t>(data);
    // A collection has a single usage, the first one given, or 0 when there is none.
    entry.usage = usages->empty() ? 0 : usages->front().minimum;
    // The parent is the innermost open collection, so it is read before this one is pushed; at the
    // top level it keeps its default.
    if (!open_.empty())
      entry.parent = open_.back();
    // The size before the push_back is the index the new entry will get. Indices stay valid when
    // the vector reallocates, which pointers would not.
    open_.push_back(result_.collections_.size());
    result_.collections_.push_back(entry);
    return true;
  }

  // Places one main item's field behind the earlier ones of the same type and report ID and
  // records it with the globals in force. An item that takes no bits is checked but not recorded.
  bool field(ReportType type, uint32_t flags) {
    const int64_t maximum = globals_.logicalMaximum();
    // Compared here rather than when either item is read, because both can still change until the
    // main item.
    if (maximum < globals_.logicalMinimum)
      return fail("logical maximum below minimum");
    auto usages = resolveUsages();
    if (!usages)
      return false;
    if (globals_.reportID == 0) {
      // Report ID items cannot set 0, so this happens when a pop restores globals saved before the
      // first ID.
      if (result_.usesReportIDs_)
        return fail("field without report id among numbered reports");
      // Set ahead of the zero-bit return below, so even a field without bits rules out a later
      // report ID.
      unnumberedFields_ = true;
    }
    const uint32_t bits = globals_.reportSize * globals_.reportCount;
    if (bits == 0)
      return true;  // declares nothing
    // The running length in bits of this type and ID, created as 0 on first use. As a reference it
    // is both the new field's offset and the total to advance.
    uint32_t& length = result_.reportBits_[{type, globals_.reportID}];
    // Added in 64 bits, so the sum cannot wrap round and slip under the limit.
    if (length + uint64_t{bits} > ReportDescriptor::kMaxReportBytes * 8) {
      return fail("report too long");
    }
    ReportField entry;
    entry.type = type;
    entry.reportID = globals_.reportID;
    // Taken before the length grows: after fields of 8 and 16 bits the next one starts at bit 24.
    entry.bitOffset = length;
    entry.size = globals_.reportSize;
    entry.count = globals_.reportCount;
    entry.flags = flags;
    entry.logicalMinimum = globals_.logicalMinimum;
    entry.logicalMaximum = maximum;
    entry.usages = std::move(*usages);
    if (!open_.empty())
      entry.collection = open_.back();
    // Constant fields count as well, so padding moves the fields after it to their proper place.
    length += bits;
    result_.fields_.push_back(std::move(entry));
    return true;
  }

  std::span<const uint8_t> bytes_;
  std::size_t position_ = 0;
  std::string_view reason_;

  Globals globals_;
  std::vector<Globals> stack_;
  std::vector<PendingRange> usages_;
  // Held until the other end arrives; one still waiting at a field or a collection is an error.
  std::optional<PendingUsage> minimum_;
  std::optional<PendingUsage> maximum_;
  bool delimiterOpen_ = false;
  std::size_t delimitedUsages_ = 0;
  // Indices into the result's collections, outermost first; the last is the parent of whatever
  // comes next.
  std::vector<std::size_t> open_;
  // Together with the result's usesReportIDs_ this keeps numbered and unnumbered fields from
  // mixing, whichever came first.
  bool unnumberedFields_ = false;
  ReportDescriptor result_;
};

// Element `index` takes the usage at that place in the ranges laid end to end. With ranges of
// three and two usages, index 4 passes the first three and lands on the second usage of the second
// range.
std::optional<Usage> ReportField::variableUsage(uint32_t index) const {
  if (usages.empty())
    return std::nullopt;
  uint64_t remaining = index;
  for (const auto& range : usages) {
    if (remaining < range.count())
      return static_cast<Usage>(range.minimum + remaining);
    remaining -= range.count();
  }
  // With more elements than usages, the last usage applies to the remaining ones.
  return usages.back().maximum;
}

// An array element's value selects a usage, counted from the logical minimum: with a minimum of 1,
// the value 1 selects the first usage. Unlike variableUsage(), a value beyond the listed usages
// selects nothing.
std::optional<Usage> ReportField::arrayUsage(int64_t value) const {
  if (value < logicalMinimum || value > logicalMaximum)
    return std::nullopt;
  uint64_t remaining = static_cast<uint64_t>(value - logicalMinimum);
  for (const auto& range : usages) {
    if (remaining < range.count())
      return static_cast<Usage>(range.minimum + remaining);
    remaining -= range.count();
  }
  return std::nullopt;
}

std::optional<ReportDescriptor> ReportDescriptor::parse(std::span<const uint8_t> bytes,
                                                        Error* error) {
  return ReportDescriptorParser(bytes).run(error);
}

std::optional<std::size_t> ReportDescriptor::reportLength(ReportType type, uint8_t reportID) const {
  auto it = reportBits_.find({type, reportID});
  if (it == reportBits_.end())
    return std::nullopt;
  // Rounded up to whole bytes: 12 bits need (12 + 7) / 8 = 2.
  return (std::size_t{it->second} + 7) / 8;
}

namespace {

// Gathers bits with the lowest first, across byte boundaries: 4 bits at offset 6 are bits 6 and 7
// of byte 0, then bits 0 and 1 of byte 1. The payload must cover the range, which decode() ensures
// by checking its length, and `size` must not exceed the 32 bits of the result.
uint32_t readBits(std::span<const uint8_t> payload, uint32_t offset, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t bit = 0; bit < size; ++bit) {
    const uint32_t at = offset + bit;
    if ((payload[at / 8] >> (at % 8) & 1) != 0)
      value |= uint32_t{1} << bit;
  }
  return value;
}

// The mirror of readBits. It clears bits as well as setting them, so a second write to the same
// element replaces the first.
void writeBits(Bytes& payload, uint32_t offset, uint32_t size, uint32_t value) {
  for (uint32_t bit = 0; bit < size; ++bit) {
    const uint32_t at = offset + bit;
    const auto mask = static_cast<uint8_t>(1u << (at % 8));
    if ((value >> bit & 1) != 0) {
      payload[at / 8] |= mask;
    } else {
      payload[at / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

int64_t elementValue(const ReportField& field, uint32_t raw) {
  // The size test also keeps the shift below from a negative count.
  if (field.logicalMinimum >= 0 || field.size == 0)
    return raw;
  // A field whose range reaches below zero carries two's complement values.
  const uint64_t sign = uint64_t{1} << (field.size - 1);
  // For 8 bits, raw 0xFF gives (0xFF ^ 0x80) - 0x80 = 127 - 128 = -1.
  return static_cast<int64_t>(uint64_t{raw} ^ sign) - static_cast<int64_t>(sign);
}

}  // namespace

std::optional<DecodedReport> ReportDescriptor::decode(ReportType type,
                                                      uint8_t reportID,
                                                      std::span<const uint8_t> payload) const {
  const auto length = reportLength(type, reportID);
  // The length must match exactly; a shorter payload would let readBits run past its end.
  if (!length || payload.size() != *length)
    return std::nullopt;
  DecodedReport report;
  for (const auto& field : fields_) {
    if (field.type != type || field.reportID != reportID || field.isConstant())
      continue;
    for (uint32_t i = 0; i < field.count; ++i) {
      const int64_t value =
          elementValue(field, readBits(payload, field.bitOffset + i * field.size, field.size));
      if (field.isVariable()) {
        const auto usage = field.variableUsage(i);
        // An out-of-range value is left out and the rest of the report still counts.
        if (!usage || value < field.logicalMinimum || value > field.logicalMaximum)
          continue;
        // A variable element reports its value even when that is zero, whereas an array element
        // below contributes only the usage it selects.
        report.values.push_back({*usage, value, field.isRelative()});
      } else if (const auto usage = field.arrayUsage(value)) {
        report.selected.push_back(*usage);
      }
    }
  }
  return report;
}

// Builds a payload of the report's full length from usage and value pairs. Bits that no pair
// addresses stay zero, array fields are not filled, and a usage without a matching element is
// ignored.
std::optional<Bytes> ReportDescriptor::encode(ReportType type,
                                              uint8_t reportID,
                                              std::span<const UsageValue> values) const {
  const auto length = reportLength(type, reportID);
  if (!length)
    return std::nullopt;
  Bytes payload(*length, 0);
  for (const auto& field : fields_) {
    if (field.type != type || field.reportID != reportID || field.isConstant() ||
        !field.isVariable()) {
      continue;
    }
    for (uint32_t i = 0; i < field.count; ++i) {
      const auto usage = field.variableUsage(i);
      if (!usage)
        continue;
      // The search does not stop at a match, so when a usage is listed twice the later value is
      // the one that stays.
      for (const auto& wanted : values) {
        if (wanted.usage != *usage)
          continue;
        // One value outside its field's range refuses the whole report, in contrast to decode(),
        // which skips such an element.
        if (wanted.value < field.logicalMinimum || wanted.value > field.logicalMaximum) {
          return std::nullopt;
        }
        // The cast keeps the two's complement bits and writeBits takes the low ones: -1 in an
        // 8-bit field is written as 0xFF, which elementValue() reads back as -1.
        writeBits(payload, field.bitOffset + i * field.size, field.size,
                  static_cast<uint32_t>(wanted.value));
      }
    }
  }
  return payload;
}

}  // namespace korvane

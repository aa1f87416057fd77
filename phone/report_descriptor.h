#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace korvane {

enum class ReportType : uint8_t { input = 1, output = 2, feature = 3 };

// A usage with its page: page << 16 | id.
using Usage = uint32_t;
constexpr Usage makeUsage(uint16_t page, uint16_t id) {
  return uint32_t{page} << 16 | id;
}

namespace usage_page {
inline constexpr uint16_t kGenericDesktop = 0x01;
inline constexpr uint16_t kKeyboard = 0x07;
inline constexpr uint16_t kLEDs = 0x08;
inline constexpr uint16_t kButton = 0x09;
inline constexpr uint16_t kConsumer = 0x0C;
}  // namespace usage_page

// Usages minimum...maximum, both included; a single Usage item is a range of one.
struct UsageRange {
  Usage minimum = 0;
  Usage maximum = 0;

  [[nodiscard]] uint64_t count() const { return uint64_t{maximum} - minimum + 1; }
  friend bool operator==(const UsageRange&, const UsageRange&) = default;
};

// One Input, Output or Feature main item: `count` elements of `size` bits each, starting at
// `bitOffset` in the report's payload (the bits after the report id byte).
struct ReportField {
  // Bits of the main item's data.
  static constexpr uint32_t kConstant = 0x01;
  static constexpr uint32_t kVariable = 0x02;
  static constexpr uint32_t kRelative = 0x04;
  static constexpr uint32_t kNullState = 0x40;

  ReportType type = ReportType::input;
  uint8_t reportID = 0;  // 0 when the descriptor declares no report ids
  uint32_t bitOffset = 0;
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t flags = 0;
  int64_t logicalMinimum = 0;
  int64_t logicalMaximum = 0;
  // In the order the descriptor lists them.
  std::vector<UsageRange> usages;
  // Index of the innermost open collection in ReportDescriptor::collections(), if any.
  std::optional<std::size_t> collection;

  [[nodiscard]] bool isConstant() const { return (flags & kConstant) != 0; }
  [[nodiscard]] bool isVariable() const { return (flags & kVariable) != 0; }
  [[nodiscard]] bool isRelative() const { return (flags & kRelative) != 0; }

  // The usage of element `index` of a variable field; the last usage stands for the elements
  // beyond the list. None when the field lists no usages.
  [[nodiscard]] std::optional<Usage> variableUsage(uint32_t index) const;
  // The usage an array element's value selects, none when the value selects nothing.
  [[nodiscard]] std::optional<Usage> arrayUsage(int64_t value) const;

  friend bool operator==(const ReportField&, const ReportField&) = default;
};

struct ReportCollection {
  uint8_t kind = 0;  // 0 physical, 1 application, 2 logical, ...
  Usage usage = 0;
  std::optional<std::size_t> parent;

  friend bool operator==(const ReportCollection&, const ReportCollection&) = default;
};

// The value of one element of a variable field.
struct UsageValue {
  Usage usage = 0;
  int64_t value = 0;
  bool relative = false;

  friend bool operator==(const UsageValue&, const UsageValue&) = default;
};

// A report read by its descriptor: what a host's input layer passes on.
struct DecodedReport {
  // Variable data fields, element by element; values outside the logical range are left out.
  std::vector<UsageValue> values;
  // Usages named by the elements of array data fields, in element order.
  std::vector<Usage> selected;

  friend bool operator==(const DecodedReport&, const DecodedReport&) = default;
};

// A HID report descriptor read the way a host reads a report map: short items with the global
// state (and its push/pop stack), local usages, collections and report ids; long items are skipped.
// Parsing is linear in the input, bounded in memory and depth, and refuses what a host refuses.
class ReportDescriptor {
 public:
  // The largest report a GATT characteristic can carry.
  static constexpr std::size_t kMaxReportBytes = 512;
  static constexpr uint32_t kMaxReportSize = 32;  // bits of one element
  static constexpr std::size_t kMaxGlobalDepth = 16;
  static constexpr std::size_t kMaxCollectionDepth = 32;

  struct Error {
    std::size_t offset = 0;  // of the item that was refused
    std::string_view reason;
  };

  static std::optional<ReportDescriptor> parse(std::span<const uint8_t> bytes,
                                               Error* error = nullptr);

  [[nodiscard]] const std::vector<ReportField>& fields() const { return fields_; }
  [[nodiscard]] const std::vector<ReportCollection>& collections() const { return collections_; }
  [[nodiscard]] bool usesReportIDs() const { return usesReportIDs_; }
  // Payload bytes of a declared report (without the id byte); none for an undeclared one.
  [[nodiscard]] std::optional<std::size_t> reportLength(ReportType type, uint8_t reportID) const;

  // None when the report is not declared or `payload` is not exactly its length.
  [[nodiscard]] std::optional<DecodedReport> decode(ReportType type,
                                                    uint8_t reportID,
                                                    std::span<const uint8_t> payload) const;
  // The payload of a report with the given variable elements set (others zero). None when the
  // report is not declared or a value lies outside its field's logical range.
  [[nodiscard]] std::optional<Bytes> encode(ReportType type,
                                            uint8_t reportID,
                                            std::span<const UsageValue> values) const;

 private:
  std::vector<ReportField> fields_;
  std::vector<ReportCollection> collections_;
  std::map<std::pair<ReportType, uint8_t>, uint32_t> reportBits_;
  bool usesReportIDs_ = false;

  friend class ReportDescriptorParser;
};

}  // namespace korvane

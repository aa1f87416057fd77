// Arbitrary bytes as a report map, then arbitrary reports through the decoder, the encoder and the
// virtual phone. Input: a two-byte length (low byte first), that many descriptor bytes, then
// reports as [kind, report id, payload of the declared length]. Nothing may crash or hang, and
// every field must lie inside the report it belongs to.

#include "phone/report_descriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "phone/virtual_phone.h"

namespace {

using korvane::ReportDescriptor;
using korvane::ReportType;

void checkFieldsFit(const ReportDescriptor& map) {
  for (const auto& field : map.fields()) {
    const auto length = map.reportLength(field.type, field.reportID);
    if (!length)
      std::abort();
    if (uint64_t{field.bitOffset} + uint64_t{field.size} * field.count > *length * 8)
      std::abort();
    if (*length > ReportDescriptor::kMaxReportBytes)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  // The whole input as a descriptor first: most inputs are not framed.
  if (auto whole = ReportDescriptor::parse(input))
    checkFieldsFit(*whole);
  if (input.size() < 2)
    return 0;

  const std::size_t declared = input[0] | std::size_t{input[1]} << 8;
  const std::size_t length = std::min(declared, input.size() - 2);
  auto phone = korvane::VirtualPhone::make(input.subspan(2, length));
  if (!phone)
    return 0;
  const ReportDescriptor& map = phone->reportMap();
  checkFieldsFit(map);

  auto rest = input.subspan(2 + length);
  while (rest.size() >= 2) {
    const uint8_t kind = rest[0];
    const auto type = static_cast<ReportType>(kind % 3 + 1);
    const uint8_t reportID = rest[1];
    rest = rest.subspan(2);
    // Mostly the declared length; the kind byte's high bit asks for a wrong one.
    std::size_t take = map.reportLength(type, reportID).value_or(rest.size());
    if ((kind & 0x80) != 0)
      take = take / 2 + 1;
    take = std::min(take, rest.size());
    const auto payload = rest.first(take);
    rest = rest.subspan(take);

    if (const auto report = map.decode(type, reportID, payload)) {
      if (auto encoded = map.encode(type, reportID, report->values)) {
        if (encoded->size() != payload.size())
          std::abort();
      }
    }
    if (type == ReportType::input)
      phone->onNotification(reportID, payload);
    if (type == ReportType::feature)
      phone->onBootKeyboardNotification(payload);
  }
  (void)phone->ledReport();
  phone->disconnect();
  return 0;
}

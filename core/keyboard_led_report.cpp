#include "core/keyboard_led_report.h"

namespace korvane {

std::optional<uint8_t> KeyboardLEDReport::decode(std::span<const uint8_t> data,
                                                 KeyboardProtocol endpoint) {
  if (data.size() == 1)
    return data[0];
  // Some hosts prefix the report id; the boot output report has no id, so it never carries one.
  if (data.size() == 2 && endpoint == KeyboardProtocol::report && data[0] == kReportID) {
    return data[1];
  }
  return std::nullopt;
}

}  // namespace korvane

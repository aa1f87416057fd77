/*
 * Pure functions that turn a device name, a host id, an optional version and a speed into the icon
 * name or text shown for them.
 */
#include "ui/popover_logic.h"

#include <cmath>

namespace korvane::popover_logic {

std::string_view deviceSymbol(std::string_view name) {
  constexpr std::string_view pad = "ipad";
  if (name.size() < pad.size())
    return kPhoneSymbol;
  for (std::size_t start = 0; start + pad.size() <= name.size(); ++start) {
    bool match = true;
    for (std::size_t i = 0; i < pad.size() && match; ++i) {
      char c = name[start + i];
      // Only ASCII capitals are folded; the other bytes of a UTF-8 name are compared as they are.
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      match = c == pad[i];
    }
    if (match)
      return kPadSymbol;
  }
  return kPhoneSymbol;
}

std::string candidateLabel(const Uuid& host) {
  return "设备 " + host.uuidString().substr(0, 8);
}

std::string versionLine(const std::optional<std::string>& version) {
  return "Korvane " + (version ? *version : std::string(kFallbackVersion));
}

std::string percentLabel(double speed) {
  if (!std::isfinite(speed))
    return "0%";
  // Far below a step (0.001) and far above double rounding of steps of 0.1 or 0.25.
  constexpr double slack = 1e-7;
  // 0.9 held as 0.8999… gives 89.999…, which the slack lifts to 90; 1.239 gives 123.9 and is still
  // cut to 123.
  const auto percent = static_cast<long long>(std::trunc(speed * 100 + slack));
  return std::to_string(percent) + "%";
}

}  // namespace korvane::popover_logic

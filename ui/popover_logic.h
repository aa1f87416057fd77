#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/uuid.h"

namespace korvane {

// Small pieces of what the popover pages show, kept out of the views so that they can be tested.
namespace popover_logic {

inline constexpr std::string_view kPadSymbol = "ipad.landscape";
inline constexpr std::string_view kPhoneSymbol = "iphone.gen3";
inline constexpr std::string_view kFallbackVersion = "1.0.0";

// The device list's icon: a tablet when the name mentions an iPad in any letter case.
[[nodiscard]] std::string_view deviceSymbol(std::string_view name);

// "设备 " and the first 8 characters of the host's UUID string.
[[nodiscard]] std::string candidateLabel(const Uuid& host);

// "Korvane " and the build's version, or the fallback when the build has none.
[[nodiscard]] std::string versionLine(const std::optional<std::string>& version);

// A speed as a whole percentage, "110%". Truncated, but a slider step that lands a hair below its
// value (0.9 as 0.8999…) still shows as the step it is.
[[nodiscard]] std::string percentLabel(double speed);

}  // namespace popover_logic
}  // namespace korvane

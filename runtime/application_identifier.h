#pragma once

#include <string_view>

namespace korvane {

// Names the program to the system: queue labels, the log subsystem, the single-instance name.
inline constexpr std::string_view kApplicationIdentifier = "org.korvane.Korvane";

}  // namespace korvane

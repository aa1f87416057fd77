#pragma once

#include <string_view>

namespace korvane {

// True when `name` holds nothing but Unicode white space and line breaks (or nothing at all): such
// a rename would leave no name, so it changes nothing.
[[nodiscard]] bool isBlankName(std::string_view name);

}  // namespace korvane

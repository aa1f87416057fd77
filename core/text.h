#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Number of user-perceived characters (extended grapheme clusters) in UTF-8 text. A byte that is
// not part of valid UTF-8 counts as one character of its own.
[[nodiscard]] std::size_t characterCount(std::string_view text);

// The byte offset at which each user-perceived character of `text` starts, followed by
// text.size(): consecutive entries bound one character.
[[nodiscard]] std::vector<std::size_t> characterBoundaries(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it is shorter).
[[nodiscard]] std::string characterPrefix(std::string_view text, std::size_t count);

}  // namespace korvane

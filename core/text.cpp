#include "core/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace korvane {
namespace {

// Walks `text` cluster by cluster; calls `atBoundary(byteOffset)` before each cluster and stops
// when it answers false. Answers the byte length walked.
template <class AtBoundary>
std::size_t walkClusters(std::string_view text, AtBoundary atBoundary) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t offset = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  while (offset < length) {
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t step = utf8proc_iterate(bytes + offset, length - offset, &codePoint);
    if (step <= 0) {
      // Invalid byte: a cluster of its own, and the next code point starts afresh.
      if (!atBoundary(static_cast<std::size_t>(offset)))
        return static_cast<std::size_t>(offset);
      offset += 1;
      previous = -1;
      state = 0;
      continue;
    }
    const bool boundary =
        previous < 0 || utf8proc_grapheme_break_stateful(previous, codePoint, &state);
    if (boundary && !atBoundary(static_cast<std::size_t>(offset))) {
      return static_cast<std::size_t>(offset);
    }
    previous = codePoint;
    offset += step;
  }
  return static_cast<std::size_t>(offset);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  walkClusters(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  walkClusters(text, [&](std::size_t offset) {
    boundaries.push_back(offset);
    return true;
  });
  boundaries.push_back(text.size());
  return boundaries;
}

std::string characterPrefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  const std::size_t end = walkClusters(text, [&](std::size_t) { return seen++ < count; });
  return std::string(text.substr(0, end));
}

}  // namespace korvane

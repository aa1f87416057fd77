#include "runtime/wall_clock.h"

#include <array>
#include <ctime>

namespace korvane {

std::string iso8601(std::chrono::system_clock::time_point time) {
  // Floor, not truncate, so that instants before 1970 keep their second.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr)
    return {};
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), n);
}

}  // namespace korvane

#pragma once

#include <chrono>
#include <string>

namespace korvane {

// Calendar time, read only for log timestamps; everything else runs on Clock's uptime.
// Safe to call from any thread.
class WallClock {
 public:
  virtual ~WallClock() = default;
  [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  [[nodiscard]] std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

// ISO 8601 internet date-time in UTC to the second: "2026-12-20T11:54:08Z".
[[nodiscard]] std::string iso8601(std::chrono::system_clock::time_point time);

}  // namespace korvane

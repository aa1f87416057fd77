#pragma once

namespace korvane {

// Seconds since boot. Every timer, lease, cooldown and statistic reads this; only log timestamps
// read the wall clock. Safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual double uptime() const = 0;
};

// CLOCK_MONOTONIC.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] double uptime() const override;
};

}  // namespace korvane

#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

namespace korvane {

// Hands the pointer back after `timeout` seconds without input. Times are uptime seconds; a
// non-finite time is ignored.
class InputActivityLease {
 public:
  // `timeout` must be finite and positive.
  explicit InputActivityLease(double timeout) : timeout_(timeout) {
    assert(std::isfinite(timeout) && timeout > 0);
  }

  [[nodiscard]] double timeout() const { return timeout_; }

  void begin(double now) {
    if (std::isfinite(now))
      lastActivity_ = now;
  }
  // Keeps a running lease alive; an earlier time never moves it back.
  void touch(double now) {
    if (std::isfinite(now) && lastActivity_)
      lastActivity_ = std::max(*lastActivity_, now);
  }
  void end() { lastActivity_.reset(); }
  [[nodiscard]] bool expired(double now) const {
    if (!std::isfinite(now) || !lastActivity_)
      return false;
    return now - *lastActivity_ >= timeout_;
  }

 private:
  double timeout_;
  std::optional<double> lastActivity_;
};

}  // namespace korvane

#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "capture/process_activity.h"

namespace korvane {

// A Linux desktop does not throttle a process in the background, so an activity only needs a
// token; idle system sleep stays allowed, as the capture asks. Main executor only.
class DesktopProcessActivity final : public ProcessActivity {
 public:
  [[nodiscard]] std::optional<Token> begin(uint64_t /*options*/,
                                           std::string_view /*reason*/) override {
    held_.insert(++next_);
    return next_;
  }
  void end(Token token) override { held_.erase(token); }
  [[nodiscard]] std::size_t held() const { return held_.size(); }

 private:
  std::set<Token> held_;
  Token next_ = 0;
};

}  // namespace korvane

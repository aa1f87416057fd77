#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/process_activity.h"

namespace korvane {

// A Linux desktop does not throttle a process in the background, so an activity only needs a
// token and ending it has nothing to undo; idle system sleep stays allowed, as the capture asks.
// Main executor only.
class DesktopProcessActivity final : public ProcessActivity {
 public:
  [[nodiscard]] std::optional<Token> begin(uint64_t /*options*/,
                                           std::string_view /*reason*/) override {
    return ++next_;
  }
  void end(Token /*token*/) override {}

 private:
  Token next_ = 0;
};

}  // namespace korvane

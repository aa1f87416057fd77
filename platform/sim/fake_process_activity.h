/*
 * Hands out numbered tokens for activities and keeps the unfinished ones, so a test can check that
 * each begin was matched by an end.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "capture/process_activity.h"

namespace korvane {

// Records the activities begun and ended.
class FakeProcessActivity final : public ProcessActivity {
 public:
  std::set<Token> held;
  int begun = 0;
  uint64_t lastOptions = 0;
  std::string lastReason;

  [[nodiscard]] std::optional<Token> begin(uint64_t options, std::string_view reason) override {
    ++begun;
    lastOptions = options;
    lastReason = std::string(reason);
    // Incremented before use, so tokens start at 1 and are not reused; begun keeps its count when
    // activities end.
    held.insert(++next_);
    return next_;
  }
  void end(Token token) override { held.erase(token); }

 private:
  Token next_ = 0;
};

}  // namespace korvane

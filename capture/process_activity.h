#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// Keeps the process from being throttled while it forwards input. Main executor only.
class ProcessActivity {
 public:
  using Token = uint64_t;

  virtual ~ProcessActivity() = default;

  // Begins an activity with the given option mask; absent when none could be begun.
  [[nodiscard]] virtual std::optional<Token> begin(uint64_t options, std::string_view reason) = 0;
  // Ends an activity that begin() answered.
  virtual void end(Token token) = 0;
};

}  // namespace korvane

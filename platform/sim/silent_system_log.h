#pragma once

#include <string_view>

#include "runtime/system_log.h"

namespace korvane {

// Drops every entry: for long runs whose log nobody reads (benchmarks, fuzzing). Callable from any
// thread.
class SilentSystemLog final : public SystemLog {
 public:
  void write(std::string_view, LogLevel, std::string_view) override {}
};

}  // namespace korvane

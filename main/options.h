#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// What the command line asks for. Options choose backends only; every setting lives in the
// defaults store.
struct Options {
  enum class Mode { application, headless, version, help };

  Mode mode = Mode::application;
  // Simulated Bluetooth with this many virtual phones; absent means the real stack.
  std::optional<int> virtualPhones;

  friend bool operator==(const Options&, const Options&) = default;

  static constexpr int kMaxVirtualPhones = 8;

  // Absent, with `error` set to a line for the user, when the arguments are not understood.
  static std::optional<Options> parse(std::span<const std::string_view> arguments,
                                      std::string& error);
  static const char* usage();
};

}  // namespace korvane

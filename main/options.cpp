#include "main/options.h"

#include <charconv>

namespace korvane {
namespace {

constexpr std::string_view kVirtualPhone = "--virtual-phone";

std::optional<int> phoneCount(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end)
    return std::nullopt;
  if (value < 1 || value > Options::kMaxVirtualPhones)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<Options> Options::parse(std::span<const std::string_view> arguments,
                                      std::string& error) {
  Options options;
  for (const auto argument : arguments) {
    if (argument == "--headless") {
      options.mode = Mode::headless;
    } else if (argument == "--version") {
      return Options{Mode::version, std::nullopt};
    } else if (argument == "--help" || argument == "-h") {
      return Options{Mode::help, std::nullopt};
    } else if (argument == kVirtualPhone) {
      options.virtualPhones = 1;
    } else if (argument.starts_with(kVirtualPhone) && argument.size() > kVirtualPhone.size() &&
               argument[kVirtualPhone.size()] == '=') {
      options.virtualPhones = phoneCount(argument.substr(kVirtualPhone.size() + 1));
      if (!options.virtualPhones) {
        error = "--virtual-phone=N needs a number from 1 to " + std::to_string(kMaxVirtualPhones);
        return std::nullopt;
      }
    } else {
      error = "unknown option: " + std::string(argument);
      return std::nullopt;
    }
  }
  return options;
}

const char* Options::usage() {
  return "Usage: korvane [--virtual-phone[=N]] [--headless] [--version] [--help]\n"
         "\n"
         "  --virtual-phone[=N]  simulated Bluetooth with N virtual phones (default 1, at most 8)\n"
         "  --headless           run without the status item and popover: phones set up before\n"
         "                       work as usual, and the terminal says what happens\n"
         "  --version            print the version and exit\n"
         "  --help               print this text and exit\n";
}

}  // namespace korvane

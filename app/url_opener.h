#pragma once

#include <string_view>

namespace korvane {

// The settings panes the program opens, by the addresses the program has always used for them.
namespace settings_url {
inline constexpr std::string_view kAccessibility =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view kBluetoothPrivacy =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth";
inline constexpr std::string_view kBluetoothSettings =
    "x-apple.systempreferences:com.apple.BluetoothSettings";
}  // namespace settings_url

// Whether `text` reads as one absolute address (RFC 3986): a scheme, a colon, and nothing that
// would need quoting (no spaces, controls or non-ASCII bytes).
[[nodiscard]] bool isUrl(std::string_view text);

// Opens a system settings pane by its address. Main executor only; answers at once (the pane may
// appear later). Implementations open only the addresses they know, each by a fixed program of
// their own, and pass nothing of the address to a shell or a command line.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // False when the address is unknown or nothing could be started for it.
  [[nodiscard]] virtual bool open(std::string_view url) = 0;
};

}  // namespace korvane

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/url_opener.h"

namespace korvane {

// Opens the program's settings addresses with Linux desktop programs from a fixed list: the
// Bluetooth settings (both the Bluetooth addresses) by the first of GNOME's, KDE's, blueman's or
// Blueberry's tool that is installed, the desktop's own first. Nothing of the address or of the
// environment becomes part of a command: each program is a fixed absolute path with fixed
// arguments, started without a shell. The accessibility address has nothing to open on X11 (no
// permission to grant) and answers false. Main executor only.
class SettingsLauncher final : public UrlOpener {
 public:
  struct Program {
    std::vector<std::string> argv;  // argv[0] is the absolute path
    std::string desktop;            // the XDG_CURRENT_DESKTOP name it belongs to, or empty
  };
  using Launch = std::function<bool(const std::vector<std::string>& argv)>;

  // `launch` starts a program and answers whether it was started; by default it is spawned
  // detached. `installed` answers whether a path is an executable file.
  explicit SettingsLauncher(Launch launch = {},
                            std::function<bool(const std::string&)> installed = {},
                            std::string currentDesktop = currentDesktopName());

  [[nodiscard]] bool open(std::string_view url) override;

  [[nodiscard]] static const std::vector<Program>& bluetoothPrograms();
  [[nodiscard]] static std::string currentDesktopName();
  // Starts argv detached (its own session, reaped at once); true when it was started.
  [[nodiscard]] static bool spawnDetached(const std::vector<std::string>& argv);

 private:
  Launch launch_;
  std::function<bool(const std::string&)> installed_;
  std::string desktop_;
};

}  // namespace korvane

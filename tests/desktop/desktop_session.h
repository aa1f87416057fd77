#pragma once

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/xvfb_server.h"

namespace korvane::testing {

// A desktop session of the test's own, as a user has one: an Xvfb, a private session bus with its
// user folders in a fresh temporary home, and on request Debian's xfce4-panel with only its
// notification area (which hosts StatusNotifierItems and XEmbed icons). Programs started through
// it get the session's environment. The test process itself takes that environment too, for as
// long as the session lives, so that one session runs per process.
class DesktopSession {
 public:
  struct Window {
    std::string name;   // WM_NAME
    std::string klass;  // the class part of WM_CLASS
    QRect frame;        // in screen pixels
    bool viewable = false;
    bool overrideRedirect = false;    // left alone by window managers
    bool clickThrough = false;        // an empty input shape: clicks go to what lies below
    std::vector<std::string> states;  // _NET_WM_STATE, by name
  };

  explicit DesktopSession(const std::string& screen = "1280x800x24");
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Empty when the session is up; otherwise what failed.
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::filesystem::path& home() const { return home_; }

  // Starts the panel at the top of the screen and waits until its tray host is on the bus.
  [[nodiscard]] bool startPanel();
  // Ends the panel, as when a user restarts it (its host leaves the bus with it).
  void stopPanel();
  // The panel's height in pixels.
  static constexpr int kPanelHeight = 28;

  // Starts a program in the session with these extra NAME=value settings, its output going to
  // `log`. Answers its pid, or -1.
  pid_t start(const std::vector<std::string>& argv,
              const std::vector<std::string>& environment,
              const std::filesystem::path& log);
  // Waits for a program started here to end: its exit status, none on a timeout (it is killed).
  std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds patience);

  // The tray host's registered items (the watcher's RegisteredStatusNotifierItems).
  [[nodiscard]] static std::vector<std::string> registeredItems();

  [[nodiscard]] static QImage screenshot();
  // Writes the screen (or part of it) as a PNG.
  static bool saveScreenshot(const std::filesystem::path& path, std::optional<QRect> part = {});
  // The bounding box of the icons at the panel's left end (the pixels clearly darker than it),
  // none while the panel shows none there.
  [[nodiscard]] static std::optional<QRect> panelIcons();
  [[nodiscard]] static std::vector<Window> windows();
  // The program's popover, while it is shown.
  [[nodiscard]] static std::optional<Window> popover();
  // A file's whole text (the program's log), empty when it cannot be read.
  [[nodiscard]] static std::string readAll(const std::filesystem::path& path);

  // XTest input through xdotool: a click of `button` at a screen point, and key presses by name.
  static bool click(QPoint at, int button = 1);
  static bool keys(const std::vector<std::string>& names);

  // Polls `done` until it holds or `patience` runs out.
  static bool waitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds patience = std::chrono::seconds(20));

 private:
  static pid_t spawn(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment,
                     const std::optional<std::filesystem::path>& log);
  bool startBus();
  void writePanelConfiguration() const;

  std::unique_ptr<XvfbServer> xvfb_;
  std::filesystem::path home_;
  std::string error_;
  pid_t bus_ = -1;
  pid_t panel_ = -1;
  std::vector<pid_t> started_;
};

}  // namespace korvane::testing

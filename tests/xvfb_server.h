#pragma once

#include <sys/types.h>

#include <string>

namespace korvane {

// An Xvfb server of the test's own, on a display number the server picks itself (-displayfd), so
// that tests never depend on a display being there and never collide with each other. Stopped and
// reaped in the destructor.
class XvfbServer {
 public:
  // Waits up to `timeout` seconds for the server to come up; started() tells whether it did.
  explicit XvfbServer(const std::string& screen = "1920x1080x24", double timeout = 20);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Ends the server now (the destructor then has nothing to do).
  void stop();

  [[nodiscard]] bool started() const { return !display_.empty(); }
  // ":N"
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace korvane

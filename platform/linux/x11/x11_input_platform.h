#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "capture/input_platform.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_focus_windowing.h"

namespace korvane {

// Permission, secure input and the cursor on X11.
//
// Trust: X11 asks no permission to watch input, so the process is trusted exactly when it talks
// to an X server that can do the job: XInput 2.2 or later, XFixes 4 or later, and not Xwayland
// (which shows a client only the input of X windows). missingRequirement() names what is missing.
// Secure input: the session is locked, as sessionLocked says (logind, the desktop's screen saver).
// A keyboard grab of another client (an open menu or combo box, a drag, a password prompt, a
// locker that announces nothing) is no lock: it only means the keyboard cannot be taken now. X11
// has no query for it, so a keyboard grab is tried with the keyboard frozen meanwhile (no key is
// lost to the probe) and released at once; ask only when about to take the keyboard.
// The cursor: held by confining the pointer to a 1×1 window at its place (so it cannot drift and
// raw motion still flows), hidden with XFixes, warps checked by reading the pointer back.
// Main executor only.
class X11InputPlatform final : public InputPlatform {
 public:
  static constexpr std::string_view kNoX11Session =
      "需要 X11 会话才能共享键盘和鼠标（Wayland 会话不支持）。";
  static constexpr std::string_view kMissingExtensions =
      "X 服务器缺少 XInput 2.2 或 XFixes 扩展，无法共享键盘和鼠标。";

  X11InputPlatform(X11Connection& connection, X11FocusWindowing& windowing);
  ~X11InputPlatform() override;
  X11InputPlatform(const X11InputPlatform&) = delete;
  X11InputPlatform& operator=(const X11InputPlatform&) = delete;

  // Whether the session is locked; by default never (set it from the session's lock state).
  std::function<bool()> sessionLocked;

  [[nodiscard]] bool isAccessibilityTrusted() const override;
  [[nodiscard]] bool requestAccessibilityTrust() override { return isAccessibilityTrusted(); }
  [[nodiscard]] bool isSecureInputEnabled() const override;
  [[nodiscard]] bool isKeyboardGrabbedElsewhere() const override { return foreignKeyboardGrab(); }
  [[nodiscard]] std::optional<Point> cursorLocation() const override;
  [[nodiscard]] bool warpCursor(Point to) override;
  [[nodiscard]] bool associateMouseAndCursor(bool associated) override;
  [[nodiscard]] bool hideCursor() override;
  [[nodiscard]] bool showCursor() override;
  // The server keeps a confined pointer in place; only the confinement moving can move it.
  [[nodiscard]] bool reportsCursorMoves() const override { return true; }

  // What keeps the process from being trusted; empty when it is.
  [[nodiscard]] std::string_view missingRequirement() const;
  // Whether another client holds the keyboard, asked of the server now.
  [[nodiscard]] bool foreignKeyboardGrab() const;

 private:
  X11Connection& connection_;
  X11FocusWindowing& windowing_;
  bool hidden_ = false;
};

}  // namespace korvane

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry.h"

namespace korvane {

// Another application, as the windowing system names it (a process, a top-level window).
struct ApplicationRef {
  uint64_t id = 0;

  friend bool operator==(const ApplicationRef&, const ApplicationRef&) = default;
};

// Application focus and the focus window the cursor session shows while it holds the cursor. Lives
// on the main executor; every callback is called there, never from inside a call made on this seam
// unless the comment says so. Rectangles are in the desktop plane.
class FocusWindowing {
 public:
  virtual ~FocusWindowing() = default;

  // Another application became active.
  std::function<void(ApplicationRef)> onApplicationActivated;
  // This application became active / stopped being active.
  std::function<void()> onDidBecomeActive;
  std::function<void()> onDidResignActive;
  // Trackpad touches over the focus window: the touching, non-resting fingers in trackpad
  // coordinates (0…1, origin bottom-left, y upwards), and the event time in seconds.
  std::function<void(std::span<const Point> touches, double timestamp)> onTouches;
  std::function<void()> onTouchesCancelled;

  // The frontmost application unless it is this one; absent when there is none.
  [[nodiscard]] virtual std::optional<ApplicationRef> frontmostOtherApplication() const = 0;
  // Whether this application is the active one.
  [[nodiscard]] virtual bool isActive() const = 0;
  [[nodiscard]] virtual bool hasTerminated(ApplicationRef app) const = 0;
  // Asks for `app` to become active.
  virtual void activate(ApplicationRef app) = 0;
  // Asks for this application to become active; onDidBecomeActive follows when it does.
  virtual void activateSelf() = 0;

  // The screens' frames, the first one being the primary screen.
  [[nodiscard]] virtual std::vector<Rect> screens() const = 0;

  // Shows a nearly transparent, borderless, floating window over `frame` that takes the keyboard
  // focus and reports touches; replaces any earlier one.
  virtual void showFocusWindow(Rect frame) = 0;
  // Orders the focus window out and closes it; harmless without one.
  virtual void closeFocusWindow() = 0;
};

}  // namespace korvane

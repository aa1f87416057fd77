#pragma once

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "capture/focus_windowing.h"

namespace korvane {

// Application focus and a focus window that the test drives. Requests are only recorded; the
// test decides when the system answers (becomeActive, switchTo).
class FakeFocusWindowing final : public FocusWindowing {
 public:
  std::vector<Rect> screenFrames = {Rect{0, 0, 1920, 1080}};
  std::optional<ApplicationRef> frontmost = ApplicationRef{100};
  bool active = false;
  // activateSelf() makes this application active at once (the notification is not sent).
  bool grantsActivation = false;
  // Closing the focus window ends this application's activation (as on X11, where being active
  // means holding the focus window's grabs).
  bool activeOnlyWithWindow = false;
  std::set<uint64_t> terminated;

  // What the calls left behind.
  int activateSelfCount = 0;
  std::vector<ApplicationRef> activations;
  std::optional<Rect> window;
  int windowsShown = 0;

  [[nodiscard]] std::optional<ApplicationRef> frontmostOtherApplication() const override {
    if (active)
      return std::nullopt;
    return frontmost;
  }
  [[nodiscard]] bool isActive() const override { return active; }
  [[nodiscard]] bool hasTerminated(ApplicationRef app) const override {
    return terminated.contains(app.id);
  }
  void activate(ApplicationRef app) override {
    activations.push_back(app);
    active = false;
    frontmost = app;
  }
  void activateSelf() override {
    ++activateSelfCount;
    if (grantsActivation)
      active = true;
  }
  [[nodiscard]] std::vector<Rect> screens() const override { return screenFrames; }
  void showFocusWindow(Rect frame) override {
    window = frame;
    ++windowsShown;
  }
  void closeFocusWindow() override {
    window.reset();
    if (activeOnlyWithWindow)
      active = false;
  }

  // This application becomes active.
  void becomeActive() {
    active = true;
    if (onDidBecomeActive)
      onDidBecomeActive();
  }
  // Another application takes the focus.
  void switchTo(ApplicationRef app) {
    const bool wasActive = active;
    active = false;
    frontmost = app;
    if (wasActive && onDidResignActive)
      onDidResignActive();
    if (onApplicationActivated)
      onApplicationActivated(app);
  }
  void touch(std::span<const Point> points, double timestamp) {
    if (onTouches)
      onTouches(points, timestamp);
  }
  void cancelTouches() {
    if (onTouchesCancelled)
      onTouchesCancelled();
  }
};

}  // namespace korvane

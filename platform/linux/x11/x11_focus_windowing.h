#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/screen_service.h"
#include "capture/focus_windowing.h"
#include "platform/linux/x11/x11_connection.h"

namespace korvane {

// Focus and the capture window on X11. The capture window is a full-screen, input-only,
// override-redirect window (X11 draws nothing for it, so nothing shows); "this application is
// active" means that window has the input focus and our active keyboard and pointer grabs on it
// hold, which withholds all input from the desktop. Grabs another client holds are retried every
// kGrabRetryInterval while the window is shown. A focus change away from the window, a grab of
// another client, the window unmapped or a grab lost all count as resigning active. The
// application of X11 is a top-level window: the focus window remembered before and given back
// after; other windows becoming active are seen through the window manager's _NET_ACTIVE_WINDOW.
// X11 gives a client no trackpad fingers, so onTouches is never called. Main executor only.
class X11FocusWindowing final : public FocusWindowing {
 public:
  static constexpr double kGrabRetryInterval = 0.05;

  X11FocusWindowing(X11Connection& connection, const ScreenService& screens);
  ~X11FocusWindowing() override;
  X11FocusWindowing(const X11FocusWindowing&) = delete;
  X11FocusWindowing& operator=(const X11FocusWindowing&) = delete;

  [[nodiscard]] std::optional<ApplicationRef> frontmostOtherApplication() const override;
  // Closing the window leaves us active (nobody else has the focus yet) until another window is
  // given the focus, as an application stays active when its last window closes.
  [[nodiscard]] bool isActive() const override { return active_ || activeWithoutWindow_; }
  [[nodiscard]] bool hasTerminated(ApplicationRef app) const override;
  void activate(ApplicationRef app) override;
  void activateSelf() override;
  [[nodiscard]] std::vector<Rect> screens() const override;
  void showFocusWindow(Rect frame) override;
  void closeFocusWindow() override;

  // Keeps the pointer on `anchor` (desktop plane) while the grabs hold, or lets it move again
  // with none. False without our pointer grab or when the server refuses.
  [[nodiscard]] bool confinePointer(std::optional<Point> anchor);
  // Called when another client moved the window the pointer is confined to, taking the pointer
  // along (unmapping it ends the grab, which resigns active).
  std::function<void()> onConfinementMoved;
  [[nodiscard]] xcb_window_t window() const { return window_; }

 private:
  [[nodiscard]] bool grab(xcb_window_t confineTo);
  void tryActivate();
  void resign();
  void ungrab();
  void event(const xcb_generic_event_t& event);
  [[nodiscard]] bool ours(xcb_window_t window) const {
    return window != XCB_NONE && (window == window_ || window == anchor_);
  }

  X11Connection& connection_;
  const ScreenService& screens_;
  X11Connection::ListenerId listener_ = 0;
  xcb_window_t window_ = XCB_NONE;
  xcb_window_t anchor_ = XCB_NONE;  // 1×1 window the pointer is confined to
  bool shown_ = false;
  bool active_ = false;  // the window has the focus and our grabs hold
  bool activeWithoutWindow_ = false;
  bool confined_ = false;
  bool activationWanted_ = false;
  uint16_t activationSequence_ = 0;
  Executor::TimerId retry_ = Executor::kNoTimer;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

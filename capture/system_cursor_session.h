#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "capture/cursor_session.h"
#include "capture/focus_windowing.h"
#include "capture/input_platform.h"
#include "core/geometry.h"
#include "core/three_finger_swipe.h"
#include "runtime/executor.h"

namespace korvane {

// The cursor session over the windowing and input-platform seams: a focus window that takes the
// keyboard focus, the cursor hidden and decoupled from the mouse, kept on its anchor (on the
// platform's reports of a move where it makes them, otherwise by a watchdog that polls), and focus
// given back to the previously active application afterwards. Lives on the main
// executor. Preparations carry a generation so a late timeout of an earlier one does nothing.
class SystemCursorSession final : public CursorSession {
 public:
  static constexpr double kPreparationTimeout = 0.75;
  static constexpr double kWatchdogInterval = 1.0 / 60.0;
  // Drift from the anchor tolerated before the cursor is warped back.
  static constexpr double kContainmentSlack = 0.5;

  SystemCursorSession(InputPlatform& platform, FocusWindowing& windowing, Executor& main);
  ~SystemCursorSession() override;
  SystemCursorSession(const SystemCursorSession&) = delete;
  SystemCursorSession& operator=(const SystemCursorSession&) = delete;

  void prepare(std::function<void(bool ok)> completion) override;
  [[nodiscard]] bool lock() override;
  void end() override;
  void containPointer(Point at) override;

  [[nodiscard]] bool locked() const { return locked_; }
  [[nodiscard]] std::optional<Point> anchor() const { return anchor_; }
  [[nodiscard]] std::optional<ApplicationRef> previousApp() const { return previousApp_; }
  [[nodiscard]] std::optional<ApplicationRef> lastExternalApp() const { return lastExternalApp_; }

 private:
  void finishPreparation(bool ok);
  void scheduleWatchdog();
  void watchdogTick();
  void touches(std::span<const Point> points, double timestamp);
  void interrupted() const;

  InputPlatform& platform_;
  FocusWindowing& windowing_;
  Executor& main_;
  // Work queued on the main executor holds this weakly and is dropped once the session is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool window_ = false;
  std::optional<ApplicationRef> previousApp_;
  std::optional<ApplicationRef> lastExternalApp_;
  bool activationObserved_ = false;
  bool deactivationObserved_ = false;
  std::function<void(bool)> completion_;
  int64_t generation_ = 0;
  bool locked_ = false;
  std::optional<Point> anchor_;
  Executor::TimerId cursorWatchdog_ = Executor::kNoTimer;
  Executor::TimerId preparationTimeout_ = Executor::kNoTimer;
  ThreeFingerSwipe swipe_;
};

}  // namespace korvane

/*
 * Takes the keyboard focus with a focus window, then holds the cursor still until the session
 * ends. prepare() shows the window and asks for activation; its completion is answered by the
 * activation callback, directly when already active, or by the timeout. lock() needs that window
 * and an active application, then containPointer() corrects drift, driven by move reports or by
 * the watchdog. end() unwinds all of it and is also the first step of prepare() and of the
 * destructor.
 */
#include "capture/system_cursor_session.h"

#include <cmath>
#include <utility>

namespace korvane {

namespace {
constexpr double kWatchdogLeeway = 0.002;

// The far edges are excluded, so where one screen ends at x 1920 and the next begins there, a
// cursor at 1920 belongs to the second alone.
bool contains(const Rect& rect, Point p) {
  return p.x >= rect.minX() && p.x < rect.maxX() && p.y >= rect.minY() && p.y < rect.maxY();
}
}  // namespace

SystemCursorSession::SystemCursorSession(InputPlatform& platform,
                                         FocusWindowing& windowing,
                                         Executor& main)
    : platform_(platform), windowing_(windowing), main_(main) {
  // Seeded here because the callback below can report only later activations; prepare() falls back
  // on it when no other application is frontmost.
  lastExternalApp_ = windowing_.frontmostOtherApplication();
  windowing_.onApplicationActivated = [this](ApplicationRef app) { lastExternalApp_ = app; };
  windowing_.onDidBecomeActive = [this] {
    if (activationObserved_)
      finishPreparation(true);
  };
  windowing_.onDidResignActive = [this] {
    if (deactivationObserved_ && locked_)
      interrupted();
  };
  windowing_.onTouches = [this](std::span<const Point> points, double timestamp) {
    touches(points, timestamp);
  };
  windowing_.onTouchesCancelled = [this] { swipe_.reset(); };
}

SystemCursorSession::~SystemCursorSession() {
  end();
  windowing_.onApplicationActivated = nullptr;
  windowing_.onDidBecomeActive = nullptr;
  windowing_.onDidResignActive = nullptr;
  windowing_.onTouches = nullptr;
  windowing_.onTouchesCancelled = nullptr;
}

void SystemCursorSession::prepare(std::function<void(bool ok)> completion) {
  end();
  // end() has already raised the counter once, so on a new session the first prepare() captures 2
  // and the next one 4; a timer holding 2 then finds a mismatch and returns.
  const int64_t generation = ++generation_;
  completion_ = std::move(completion);
  previousApp_ = windowing_.frontmostOtherApplication();
  if (!previousApp_)
    previousApp_ = lastExternalApp_;

  const std::vector<Rect> screens = windowing_.screens();
  if (screens.empty()) {
    finishPreparation(false);
    return;
  }
  const Rect* screen = &screens.front();
  if (const std::optional<Point> mouse = platform_.cursorLocation()) {
    for (const Rect& candidate : screens) {
      if (contains(candidate, *mouse)) {
        screen = &candidate;
        break;
      }
    }
  }
  swipe_ = ThreeFingerSwipe();  // a new touch surface starts without a gesture
  windowing_.showFocusWindow(*screen);
  window_ = true;
  activationObserved_ = true;
  deactivationObserved_ = true;

  windowing_.activateSelf();
  // When the application was active already, no activation callback may follow, so the completion
  // runs here, before prepare() returns.
  if (windowing_.isActive())
    finishPreparation(true);

  preparationTimeout_ = main_.schedule(kPreparationTimeout, 0.0,
                                       [this, alive = std::weak_ptr<int>(alive_), generation] {
                                         if (alive.expired() || generation_ != generation)
                                           return;
                                         preparationTimeout_ = Executor::kNoTimer;
                                         if (completion_)
                                           finishPreparation(false);
                                       });
}

void SystemCursorSession::finishPreparation(bool ok) {
  if (!completion_)
    return;
  // Moved out first, so whichever of activation and timeout comes second finds it empty and
  // returns.
  std::function<void(bool)> completion = std::exchange(completion_, nullptr);
  activationObserved_ = false;
  completion(ok && windowing_.isActive());
}

bool SystemCursorSession::lock() {
  if (!windowing_.isActive() || !window_)
    return false;
  if (locked_)
    return true;
  if (!platform_.associateMouseAndCursor(false))
    return false;
  if (!platform_.hideCursor()) {
    (void)platform_.associateMouseAndCursor(true);
    return false;
  }
  // Set before the cursor is read, because end() restores the cursor and its link to the mouse
  // only when locked_ is true. Failure here therefore closes the window too, while the refusals
  // above leave it open.
  locked_ = true;
  const std::optional<Point> location = platform_.cursorLocation();
  if (!location) {
    anchor_.reset();
    end();
    return false;
  }
  anchor_ = location;
  if (platform_.reportsCursorMoves()) {
    platform_.onCursorMoved = [this] { watchdogTick(); };
  } else {
    scheduleWatchdog();
  }
  return true;
}

void SystemCursorSession::scheduleWatchdog() {
  cursorWatchdog_ = main_.schedule(kWatchdogInterval, kWatchdogLeeway,
                                   [this, alive = std::weak_ptr<int>(alive_)] {
                                     if (alive.expired())
                                       return;
                                     // Cleared before the tick, so that a timer id found
                                     // afterwards must belong to a new lock().
                                     cursorWatchdog_ = Executor::kNoTimer;
                                     watchdogTick();
                                     // The tick may have ended the session, or ended it and locked
                                     // a new one.
                                     if (locked_ && cursorWatchdog_ == Executor::kNoTimer)
                                       scheduleWatchdog();
                                   });
}

void SystemCursorSession::watchdogTick() {
  if (!locked_)
    return;
  if (!windowing_.isActive()) {
    interrupted();
    return;
  }
  if (const std::optional<Point> location = platform_.cursorLocation())
    containPointer(*location);
}

void SystemCursorSession::containPointer(Point at) {
  // Infinite and NaN positions are dropped here; NaN would fail both comparisons below and cause a
  // warp.
  if (!locked_ || !anchor_ || !std::isfinite(at.x) || !std::isfinite(at.y))
    return;
  if (std::abs(at.x - anchor_->x) <= kContainmentSlack &&
      std::abs(at.y - anchor_->y) <= kContainmentSlack) {
    return;
  }
  if (!platform_.warpCursor(*anchor_))
    interrupted();
}

void SystemCursorSession::end() {
  // Outdates the timeout of a running preparation; with completion_ dropped as well, an ended
  // preparation is never answered.
  ++generation_;
  completion_ = nullptr;
  if (preparationTimeout_ != Executor::kNoTimer) {
    main_.cancel(preparationTimeout_);
    preparationTimeout_ = Executor::kNoTimer;
  }
  if (cursorWatchdog_ != Executor::kNoTimer) {
    main_.cancel(cursorWatchdog_);
    cursorWatchdog_ = Executor::kNoTimer;
  }
  platform_.onCursorMoved = nullptr;
  activationObserved_ = false;
  deactivationObserved_ = false;
  if (locked_) {
    (void)platform_.associateMouseAndCursor(true);
    (void)platform_.showCursor();
    locked_ = false;
  }
  anchor_.reset();
  // Asked before the window goes: where activation lives in the focus window, closing it ends it.
  const bool active = windowing_.isActive();
  if (window_) {
    windowing_.closeFocusWindow();
    window_ = false;
  }
  // Focus is handed back only while this application holds it; if the user has moved to another
  // one, that choice stands.
  if (active && previousApp_ && !windowing_.hasTerminated(*previousApp_)) {
    windowing_.activate(*previousApp_);
  }
  previousApp_.reset();
}

void SystemCursorSession::touches(std::span<const Point> points, double timestamp) {
  if (!window_)
    return;
  if (swipe_.update(points, timestamp) && onSwipeUp)
    onSwipeUp();
}

void SystemCursorSession::interrupted() const {
  if (onInterrupted)
    onInterrupted();
}

}  // namespace korvane

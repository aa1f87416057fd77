#pragma once

#include <functional>

#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/scoped_timer.h"

namespace korvane {

// When the input-capture session may be made, by the session's lock. GNOME closes every
// remote-input session, input capture's included, when the screen locks, and refuses new ones
// until it is unlocked; a session asked for meanwhile would fail, or show its permission dialog
// behind the lock screen. So a session is made only while unlocked, and one the compositor closed
// because of the lock is made again once the user is back. `locked` is the program's own lock
// state (logind's LockedHint and Lock, the desktop's screen saver), read when needed and every
// kPollInterval while something waits for it. Main executor only; callbacks come from its timers
// or, where said, from inside the call.
class SessionLockGate {
 public:
  static constexpr double kPollInterval = 0.25;
  // The compositor may close the session a moment before the lock's own signal arrives.
  static constexpr double kLockGrace = 1.0;

  SessionLockGate(Executor& main, const Clock& clock, std::function<bool()> locked);
  SessionLockGate(const SessionLockGate&) = delete;
  SessionLockGate& operator=(const SessionLockGate&) = delete;

  // True: make the session now. False: the session is locked; `create` runs once it is not
  // (a later admit replaces it).
  [[nodiscard]] bool admit(std::function<void()> create);
  // The compositor closed the session unasked. `decided(true)` when that was the lock: at once
  // when locked now, or when a lock shows within kLockGrace; `decided(false)` after that time
  // otherwise (the session ended for another reason: say so, do not wait for an unlock).
  void closedUnasked(std::function<void(bool byLock)> decided);
  // Nothing waits any more.
  void cancel();

  [[nodiscard]] bool locked() const { return locked_(); }
  [[nodiscard]] bool waiting() const { return create_ != nullptr || decided_ != nullptr; }

 private:
  void poll();
  void arm();

  Executor& main_;
  const Clock& clock_;
  std::function<bool()> locked_;
  std::function<void()> create_;
  std::function<void(bool)> decided_;
  double closedAt_ = 0;
  ScopedTimer timer_;
};

}  // namespace korvane

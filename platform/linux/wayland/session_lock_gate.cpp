/*
 * Keeps up to two callbacks, one to make a session and one to judge a close, and settles both from
 * one shared timer that polls the lock. The timer is armed again only while a callback is left. A
 * newer request of either kind replaces the older one, which is never called.
 */
#include "platform/linux/wayland/session_lock_gate.h"

#include <utility>

namespace korvane {

SessionLockGate::SessionLockGate(Executor& main, const Clock& clock, std::function<bool()> locked)
    : main_(main), clock_(clock), locked_(std::move(locked)) {}

bool SessionLockGate::admit(std::function<void()> create) {
  if (!locked_()) {
    create_ = nullptr;
    return true;
  }
  create_ = std::move(create);
  arm();
  return false;
}

void SessionLockGate::closedUnasked(std::function<void(bool byLock)> decided) {
  if (locked_()) {
    decided_ = nullptr;
    decided(true);
    return;
  }
  decided_ = std::move(decided);
  closedAt_ = clock_.uptime();
  arm();
}

void SessionLockGate::cancel() {
  create_ = nullptr;
  decided_ = nullptr;
  timer_.cancel();
}

void SessionLockGate::arm() {
  if (!timer_.active())
    timer_.start(main_, kPollInterval, kPollInterval / 4, [this] { poll(); });
}

void SessionLockGate::poll() {
  const bool locked = locked_();
  // Taken out before the call: each may admit, close or cancel again.
  if (decided_ && (locked || clock_.uptime() - closedAt_ >= kLockGrace))
    std::exchange(decided_, nullptr)(locked);
  // The lock is read again here, because `decided` may just have run and called admit.
  if (create_ && !locked_())
    std::exchange(create_, nullptr)();
  if (waiting())
    arm();
}

}  // namespace korvane

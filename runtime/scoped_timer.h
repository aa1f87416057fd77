#pragma once

#include <memory>

#include "runtime/executor.h"

namespace korvane {

// A one-shot timer on an executor, cancelled when it is cancelled, started again, moved over or
// destroyed: as a member of its owner, the work never runs after the owner is gone. Used on the
// executor the timer runs on. Move-only.
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ~ScopedTimer() { cancel(); }
  ScopedTimer(ScopedTimer&& other) noexcept = default;
  ScopedTimer& operator=(ScopedTimer&& other) noexcept;
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  // Runs `work` once on `executor`, `delay` seconds from now (Executor::schedule); a timer still
  // pending is cancelled first.
  void start(Executor& executor, double delay, double leeway, Executor::Work work);
  void cancel();
  // Started and neither fired nor cancelled since.
  [[nodiscard]] bool active() const { return state_ && state_->pending; }

 private:
  struct State {
    Executor* executor = nullptr;
    Executor::TimerId id = Executor::kNoTimer;
    bool pending = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace korvane

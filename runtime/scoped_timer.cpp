/*
 * Runs one-shot work through an executor, with a small state block shared between the timer and
 * the scheduled closure. The closure holds it weakly, so it does nothing once cancel() has
 * released it.
 */
#include "runtime/scoped_timer.h"

#include <utility>

namespace korvane {

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ScopedTimer::start(Executor& executor, double delay, double leeway, Executor::Work work) {
  cancel();
  auto state = std::make_shared<State>();
  state->executor = &executor;
  state->pending = true;
  state->id = executor.schedule(delay, leeway,
                                [weak = std::weak_ptr<State>(state), work = std::move(work)] {
                                  auto fired = weak.lock();
                                  if (!fired || !fired->pending)
                                    return;
                                  // Cleared before the work runs, so that the work may start this
                                  // timer again without cancelling an id that has already fired.
                                  fired->pending = false;
                                  work();
                                });
  state_ = std::move(state);
}

void ScopedTimer::cancel() {
  if (!state_)
    return;
  if (state_->pending)
    state_->executor->cancel(state_->id);
  state_.reset();
}

}  // namespace korvane

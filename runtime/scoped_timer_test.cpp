/*
 * Exercises one-shot timers and guarded work on a virtual timeline, where time moves only through
 * advance() and posted work runs when the test asks. Counters show whether the work ran.
 */
#include "runtime/scoped_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "runtime/lifetime_guard.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

class ScopedTimerTest : public ::testing::Test {
 protected:
  VirtualTimeline timeline;
  // Declared after the timeline that makes it, so it is destroyed first.
  std::unique_ptr<VirtualExecutor> executor = timeline.makeExecutor("timers");
  int fired = 0;
};

TEST_F(ScopedTimerTest, FiresOnceAndIsInactiveAfterwards) {
  ScopedTimer timer;
  timer.start(*executor, 0.5, 0, [this] { ++fired; });
  EXPECT_TRUE(timer.active());
  timeline.advance(0.4);
  EXPECT_EQ(fired, 0);
  // 0.4 + 0.2 = 0.6 seconds, past the due time of 0.5.
  timeline.advance(0.2);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.active());
}

// Every way of ending a timer before it is due keeps its work from running.
TEST_F(ScopedTimerTest, CancelRestartMoveAndDestructionEachEndTheTimer) {
  const struct {
    const char* name;
    // Takes the owning pointer by reference so that one row can destroy the timer itself.
    void (*end)(std::unique_ptr<ScopedTimer>&, Executor&);
    bool activeAfter;  // a timer is still there and pending
  } cases[] = {
      {"cancel", [](auto& t, Executor&) { t->cancel(); }, false},
      {"destroyed", [](auto& t, Executor&) { t.reset(); }, false},
      {"started again", [](auto& t, Executor& e) { t->start(e, 10, 0, [] {}); }, true},
      {"moved over", [](auto& t, Executor&) { *t = ScopedTimer(); }, false},
  };
  for (const auto& c : cases) {
    fired = 0;
    auto timer = std::make_unique<ScopedTimer>();
    timer->start(*executor, 0.5, 0, [this] { ++fired; });
    c.end(timer, *executor);
    // One second passes the first due time of 0.5 but not the restarted timer's 10, which is why
    // that row alone stays active.
    timeline.advance(1);
    EXPECT_EQ(fired, 0) << c.name;
    EXPECT_EQ(timer && timer->active(), c.activeAfter) << c.name;
  }
}

TEST_F(ScopedTimerTest, AMovedTimerStillFiresFromItsNewPlace) {
  ScopedTimer first;
  first.start(*executor, 0.5, 0, [this] { ++fired; });
  // The scheduled closure refers to the shared state and not to `first`, so the move hands over
  // the pending timer without rescheduling it.
  ScopedTimer second = std::move(first);
  EXPECT_TRUE(second.active());
  timeline.advance(1);
  EXPECT_EQ(fired, 1);
}

TEST(LifetimeGuardTest, WrappedWorkRunsOnlyWhileTheGuardLives) {
  VirtualTimeline timeline;
  auto executor = timeline.makeExecutor("guarded");
  int ran = 0;
  auto guard = std::make_unique<LifetimeGuard>();
  executor->post(guard->wrap([&] { ++ran; }));
  timeline.runReady();
  // Queued while the guard lives but run after it is gone: the check is made when the work runs,
  // so `ran` stays at 1.
  executor->post(guard->wrap([&] { ++ran; }));
  guard.reset();
  timeline.runReady();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace korvane

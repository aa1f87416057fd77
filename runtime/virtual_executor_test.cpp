/*
 * Drives two executors on one shared timeline and reads back a log of what ran. Work made by note
 * writes its name and the virtual time at which it runs, so the order of entries shows the order
 * of execution and the suffix shows where the clock stood.
 */
#include "runtime/virtual_executor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

struct VirtualExecutorTest : ::testing::Test {
  // Declared before the executors so that it outlives them: their destructors call stop(), which
  // walks its agenda.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::unique_ptr<VirtualExecutor> bluetooth = timeline.makeExecutor("bluetooth");
  std::vector<std::string> log;

  Executor::Work note(std::string s) {
    return [this, s = std::move(s)] { log.push_back(s + "@" + std::to_string(timeline.uptime())); };
  }
};

TEST_F(VirtualExecutorTest, RunsByDueTimeThenSchedulingOrderAcrossExecutors) {
  const double t0 = timeline.uptime();
  // Sequence numbers run drain 1, a 2, b 3, tick 4, early 5. At 0.008 drain therefore comes before
  // tick, while early, scheduled last, runs first of the three timers.
  bluetooth->schedule(0.008, 0, note("drain"));
  main->post(note("a"));
  bluetooth->post(note("b"));
  main->schedule(0.008, 0, note("tick"));
  main->schedule(0.004, 0, note("early"));
  EXPECT_EQ(timeline.runReady(), 2u);
  EXPECT_EQ(timeline.advance(0.010), 3u);
  const auto at = [&](double d) { return std::to_string(t0 + d); };
  EXPECT_EQ(log, (std::vector<std::string>{"a@" + at(0), "b@" + at(0), "early@" + at(0.004),
                                           "drain@" + at(0.008), "tick@" + at(0.008)}));
  EXPECT_DOUBLE_EQ(timeline.uptime(), t0 + 0.010);
}

TEST_F(VirtualExecutorTest, CancelStopsOnlyUnfiredTimersOfItsOwnExecutor) {
  const auto id = main->schedule(1, 0, note("x"));
  EXPECT_FALSE(bluetooth->cancel(id));
  EXPECT_TRUE(main->cancel(id));
  EXPECT_FALSE(main->cancel(id));
  const auto fired = main->schedule(0, 0, note("y"));
  timeline.runReady();
  // An item leaves the id map before its work is called, so a fired timer is as unknown as a
  // cancelled one.
  EXPECT_FALSE(main->cancel(fired));
  EXPECT_FALSE(main->cancel(Executor::kNoTimer));
  timeline.advance(5);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(VirtualExecutorTest, WorkPostedWhileRunningRunsInTheSamePass) {
  main->post([&] {
    log.push_back("outer");
    bluetooth->post([&] {
      EXPECT_TRUE(bluetooth->isCurrent());
      EXPECT_FALSE(main->isCurrent());
      log.push_back("inner");
    });
  });
  // The inner item is due at the same time with a later sequence number, so the running loop picks
  // it up and counts it.
  EXPECT_EQ(timeline.runReady(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(VirtualExecutorTest, SyncRunsAfterPendingWorkAndIsRefusedFromItself) {
  bluetooth->post(note("queued"));
  EXPECT_TRUE(bluetooth->sync(note("sync")));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].substr(0, 6), "queued");
  bool refused = false;
  // While this work runs, bluetooth is the current executor, which is the case sync turns down.
  bluetooth->post([&] { refused = !bluetooth->sync([] {}); });
  timeline.runReady();
  EXPECT_TRUE(refused);
}

TEST_F(VirtualExecutorTest, StoppedExecutorDropsPendingAndNewWork) {
  bluetooth->post(note("lost"));
  bluetooth->schedule(1, 0, note("lost timer"));
  main->post(note("kept"));
  bluetooth->stop();
  bluetooth->post(note("late"));
  EXPECT_EQ(bluetooth->schedule(1, 0, note("late timer")), Executor::kNoTimer);
  EXPECT_FALSE(bluetooth->sync(note("late sync")));
  timeline.advance(2);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 4), "kept");
}

TEST_F(VirtualExecutorTest, AdvanceToNextJumpsToTheEarliestTimer) {
  EXPECT_FALSE(timeline.advanceToNext());
  const double t0 = timeline.uptime();
  main->schedule(0.75, 0, note("timeout"));
  EXPECT_TRUE(timeline.advanceToNext());
  EXPECT_DOUBLE_EQ(timeline.uptime(), t0 + 0.75);
  // The jump also ran the timer; no runReady() is needed after it.
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace korvane

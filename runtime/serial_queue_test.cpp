/*
 * Drives the queue by hand on one thread: the wake callback only counts, and the tests call
 * drain() and fireDue() themselves, with times measured from a fixed t0 instead of a clock. Work
 * made by record() appends its number to `ran`, which so shows both what ran and in which order.
 */
#include "runtime/serial_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvane::detail {
namespace {

using std::chrono::milliseconds;

class SerialQueueTest : public ::testing::Test {
 protected:
  int wakes = 0;
  SerialQueue queue{[this] { ++wakes; }};
  std::vector<int> ran;
  const SerialQueue::TimePoint t0{};
  Task record(int n) {
    return [this, n] { ran.push_back(n); };
  }
};

TEST_F(SerialQueueTest, PostsKeepTheirOrderWhileTheRingWrapsAndGrows) {
  for (int i = 0; i < 50; ++i)
    queue.post(record(i));
  EXPECT_EQ(wakes, 1);  // one drain asked for, however many posts
  queue.drain();
  // The ring's start is now in its middle; growing must unroll it in order.
  for (int i = 50; i < 300; ++i)
    queue.post(record(i));
  // The first 50 left head_ at 50 in a ring of 64, so 14 posts fill its end and 50 wrap to its
  // start; the 65th doubles it to 128 and the 129th to 256, enough for all 250.
  queue.drain();
  ASSERT_EQ(ran.size(), 300u);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST_F(SerialQueueTest, ADrainRunsOnlyWhatWasQueuedWhenItBegan) {
  queue.post([this] {
    ran.push_back(1);
    queue.post(record(2));
  });
  queue.drain();
  EXPECT_EQ(ran, std::vector<int>{1});
  // The nested post wakes nobody, as drainWanted_ is still set; the second wake comes from the end
  // of drain(), which finds one entry left.
  EXPECT_EQ(wakes, 2);  // asked again for the rest
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(SerialQueueTest, TimersFireByDueTimeThenSchedulingOrder) {
  const auto late = queue.schedule(t0 + milliseconds(20), record(3));
  EXPECT_TRUE(late.earliest);
  EXPECT_TRUE(queue.schedule(t0 + milliseconds(10), record(1)).earliest);
  // Equal due times fall back to the scheduling order, so this one queues behind the first.
  EXPECT_FALSE(queue.schedule(t0 + milliseconds(10), record(2)).earliest);
  EXPECT_EQ(queue.earliest(), t0 + milliseconds(10));
  queue.fireDue(t0 + milliseconds(15));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  queue.fireDue(t0 + milliseconds(20));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(queue.earliest());
}

TEST_F(SerialQueueTest, CancellingSaysWhetherItWasPendingAndFirst) {
  const auto first = queue.schedule(t0 + milliseconds(10), record(1));
  const auto second = queue.schedule(t0 + milliseconds(20), record(2));
  const auto cancelled = queue.cancel(second.id);
  EXPECT_TRUE(cancelled.found);
  EXPECT_FALSE(cancelled.earliest);
  EXPECT_FALSE(queue.cancel(second.id).found);
  EXPECT_TRUE(queue.cancel(first.id).earliest);
  EXPECT_FALSE(queue.cancel(Executor::kNoTimer).found);
  // The low half names a slot far beyond the two in use, so the bounds check turns it away before
  // slots_ is indexed.
  EXPECT_FALSE(queue.cancel(12345678).found);
  queue.fireDue(t0 + milliseconds(30));
  EXPECT_TRUE(ran.empty());
}

TEST_F(SerialQueueTest, AnIdThatFiredNeverCancelsTheTimerReusingItsSlot) {
  const auto fired = queue.schedule(t0, record(1));
  queue.fireDue(t0);
  const auto reused = queue.schedule(t0 + milliseconds(5), record(2));
  // Both use slot 0, but firing raised its generation from 0 to 1: the ids are 1 and 4294967297
  // (2^32 + 1).
  EXPECT_NE(fired.id, reused.id);
  EXPECT_FALSE(queue.cancel(fired.id).found);
  queue.fireDue(t0 + milliseconds(5));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(SerialQueueTest, ManyCancelledTimersBehindALiveOneLeaveTheOthersInOrder) {
  (void)queue.schedule(t0 + milliseconds(1), record(1));
  // The live timer at 1 ms keeps the cancelled entries from reaching the top, so only the sweep
  // removes them here: it first runs at the 34th cancel, when 34 exceeds 35 / 2 + 16 = 33.
  for (int i = 0; i < 1000; ++i)
    (void)queue.cancel(queue.schedule(t0 + milliseconds(100 + i), record(-1)).id);
  (void)queue.schedule(t0 + milliseconds(50), record(2));
  (void)queue.schedule(t0 + milliseconds(2000), record(3));
  queue.fireDue(t0 + milliseconds(1000));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.earliest(), t0 + milliseconds(2000));
}

TEST_F(SerialQueueTest, StopDropsEverythingAndEveryLaterCall) {
  // Each closure below holds a copy, so the count returns to 1 only once both the posted and the
  // timed work are destroyed.
  auto alive = std::make_shared<int>(0);
  queue.post([alive] {});
  (void)queue.schedule(t0, [alive] {});
  queue.stop();
  EXPECT_EQ(alive.use_count(), 1);  // the dropped work is gone
  queue.post(record(1));
  EXPECT_EQ(queue.schedule(t0, record(2)).id, Executor::kNoTimer);
  queue.drain();
  queue.fireDue(t0);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(queue.earliest());
}

}  // namespace
}  // namespace korvane::detail

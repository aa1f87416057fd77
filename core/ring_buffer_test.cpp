/*
 * Checks the ring buffer in two ways. A short scripted sequence covers popping while empty,
 * filling up, wrapping round and clearing; a long pseudo-random run then compares size, fullness
 * and front element at each step with a std::deque that gets the same operations.
 */
#include "core/ring_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <random>
#include <vector>

namespace korvane {
namespace {

static_assert(std::forward_iterator<RingBuffer<int>::const_iterator>);

std::vector<int> contents(const RingBuffer<int>& ring) {
  return {ring.begin(), ring.end()};
}

TEST(RingBufferTest, WrapsAroundInOrder) {
  RingBuffer<int> ring(3);
  ring.pop_front();  // empty: nothing happens
  EXPECT_TRUE(ring.empty());
  for (int i = 1; i <= 3; ++i)
    ring.push_back(i);
  EXPECT_TRUE(ring.full());
  ring.pop_front();
  ring.pop_front();
  ring.push_back(4);
  ring.push_back(5);
  EXPECT_EQ(contents(ring), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(ring.front(), 3);
  EXPECT_EQ(ring.back(), 5);
  ring.back() = 6;
  EXPECT_EQ(ring[2], 6);
  ring.clear();
  EXPECT_TRUE(ring.empty());
  ring.push_back(7);
  EXPECT_EQ(contents(ring), std::vector<int>{7});
}

// Limits beyond the reserved slots grow on demand; growing must keep the order of a wrapped ring.
TEST(RingBufferTest, MatchesADequeAcrossGrowth) {
  const std::size_t limit = RingBuffer<int>::kReservedSlots * 3;
  RingBuffer<int> ring(limit);
  std::deque<int> model;
  // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    // Two draws in three ask for a push, so the queue drifts up to the limit. There a push draw
    // falls through to the pop branch, which keeps the test off pushing into a full ring.
    if (random() % 3 != 0 && model.size() < limit) {
      ring.push_back(step);
      model.push_back(step);
    } else if (!model.empty()) {
      ring.pop_front();
      model.pop_front();
    }
    ASSERT_EQ(ring.size(), model.size());
    ASSERT_EQ(ring.full(), model.size() == limit);
    if (!model.empty()) {
      ASSERT_EQ(ring.front(), model.front());
    }
  }
  EXPECT_EQ(contents(ring), std::vector<int>(model.begin(), model.end()));
}

}  // namespace
}  // namespace korvane

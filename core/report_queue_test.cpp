/*
 * Tests the queue's minimum capacity, its dropping of repeats, its overflow and its release, first
 * with short fixed sequences and then with random ones. The random test applies each operation to
 * the queue and to a plain deque, and compares the full contents after every step.
 */
#include "core/report_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "core/keyboard_report.h"

namespace korvane {
namespace {

std::vector<Bytes> contents(const ReportQueue& queue) {
  return {queue.pending().begin(), queue.pending().end()};
}

// An eight-byte report with one key in its third byte and no modifiers.
Bytes keys(uint8_t usage) {
  return {0, 0, usage, 0, 0, 0, 0, 0};
}

const Bytes kA = keys(0x04);
const Bytes kB = keys(0x05);
const Bytes kC = keys(0x06);

TEST(ReportQueueTest, CapacityIsAtLeastTwo) {
  const struct {
    int requested;
    int expected;
  } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {64, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReportQueue(c.requested).capacity(), c.expected) << c.requested;
  }
}

TEST(ReportQueueTest, OverflowLeavesOnlyTheRelease) {
  // The requested 1 is raised to 2, so the third append is the one that overflows.
  ReportQueue queue(1);
  EXPECT_TRUE(queue.append(kA));
  EXPECT_TRUE(queue.append(kB));
  EXPECT_EQ(contents(queue), (std::vector<Bytes>{kA, kB}));
  EXPECT_FALSE(queue.append(kC));
  EXPECT_EQ(contents(queue), std::vector<Bytes>{KeyboardReport::released()});
}

TEST(ReportQueueTest, DropsOnlyARepeatOfTheNewest) {
  ReportQueue queue(8);
  EXPECT_TRUE(queue.append(kA));
  EXPECT_TRUE(queue.append(kA));
  EXPECT_EQ(contents(queue), std::vector<Bytes>{kA});
  EXPECT_TRUE(queue.append(kB));
  // kA is accepted again because only the newest entry, now kB, is compared.
  EXPECT_TRUE(queue.append(kA));
  EXPECT_EQ(contents(queue), (std::vector<Bytes>{kA, kB, kA}));
}

TEST(ReportQueueTest, ARepeatIntoAFullQueueIsNotAnOverflow) {
  ReportQueue queue(2);
  ASSERT_TRUE(queue.append(kA));
  ASSERT_TRUE(queue.append(kB));
  EXPECT_TRUE(queue.append(kB));
  EXPECT_EQ(contents(queue), (std::vector<Bytes>{kA, kB}));
}

TEST(ReportQueueTest, PopClearAndReleaseAll) {
  ReportQueue queue(4);
  // Popping an empty queue must do nothing.
  queue.pop();
  EXPECT_TRUE(queue.pending().empty());
  ASSERT_TRUE(queue.append(kA));
  ASSERT_TRUE(queue.append(kB));
  queue.pop();
  EXPECT_EQ(contents(queue), std::vector<Bytes>{kB});
  queue.releaseAll();
  EXPECT_EQ(contents(queue), std::vector<Bytes>{KeyboardReport::released()});
  queue.clear();
  EXPECT_TRUE(queue.pending().empty());
}

// Random appends, pops and releases against a plain list that follows the queue's rules.
TEST(ReportQueueTest, FollowsItsRulesUnderRandomUse) {
  // The fixed seed repeats the same sequence on each run, so a failing step number can be
  // reproduced.
  std::mt19937 random(20261221);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  // Four values make repeats frequent. The released report is among them so that an append can
  // also repeat the entry left by an overflow.
  const Bytes alphabet[] = {kA, kB, kC, KeyboardReport::released()};
  for (int capacity : {2, 3, 8}) {
    ReportQueue queue(capacity);
    std::deque<Bytes> model;
    for (int step = 0; step < 4000; ++step) {
      // Six in ten steps append, three pop and one releases, so the queue tends to fill up and
      // overflow.
      const unsigned op = pick(10);
      if (op < 6) {
        const Bytes& report = alphabet[pick(4)];
        const bool repeat = !model.empty() && model.back() == report;
        // Worked out before the model changes, since the outcome depends on the state before the
        // append.
        const bool expected = repeat || model.size() < static_cast<std::size_t>(capacity);
        if (!expected) {
          model = {KeyboardReport::released()};
        } else if (!repeat) {
          model.push_back(report);
        }
        ASSERT_EQ(queue.append(report), expected) << "step " << step;
        if (!expected) {
          ASSERT_EQ(contents(queue), std::vector<Bytes>{KeyboardReport::released()});
        }
      } else if (op < 9) {
        queue.pop();
        // Unlike the queue's pop, pop_front on an empty deque is undefined.
        if (!model.empty())
          model.pop_front();
      } else {
        queue.releaseAll();
        model = {KeyboardReport::released()};
      }
      ASSERT_LE(queue.pending().size(), static_cast<std::size_t>(capacity));
      ASSERT_EQ(contents(queue), std::vector<Bytes>(model.begin(), model.end())) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace korvane

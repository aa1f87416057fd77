/*
 * Tests the queue first with short fixed sequences, one for each rule, and then with random
 * operations mirrored in a plain model. Both kinds compare the whole content together with
 * lastButtons and mergeable, because those two decide what the next append does and a wrong value
 * would otherwise show only later.
 */
#include "core/absolute_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace korvane {
namespace {

// Copies the entries out oldest first, so a whole queue can be compared in one expectation.
std::vector<Bytes> contents(const AbsoluteQueue& queue) {
  return {queue.pending().begin(), queue.pending().end()};
}

// Builds a report in the wire layout, low byte first: x = 900 is 0x0384 and becomes 0x84, 0x03.
Bytes at(uint8_t buttons, uint16_t x, uint16_t y) {
  return {buttons, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8),
          static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(y >> 8)};
}

TEST(AbsoluteQueueTest, RefusesReportsThatAreNotFiveBytes) {
  AbsoluteQueue queue;
  ASSERT_TRUE(queue.append(at(1, 10, 10)));
  // Empty, one byte short and one byte long; the entry made before must survive each of them.
  const Bytes wrong[] = {{}, {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}};
  for (const auto& report : wrong) {
    EXPECT_FALSE(queue.append(report)) << report.size();
    EXPECT_EQ(contents(queue), std::vector<Bytes>{at(1, 10, 10)});
    EXPECT_EQ(queue.lastButtons(), 1);
    // Still false from the first append, whose buttons 1 differed from the initial 0.
    EXPECT_FALSE(queue.mergeable());
  }
}

TEST(AbsoluteQueueTest, APositionSupersedesOnlyAnEntryOfUnchangedButtons) {
  AbsoluteQueue queue;
  ASSERT_TRUE(queue.append(at(0, 1, 1)));
  EXPECT_TRUE(queue.mergeable());  // buttons 0 equal the initial ones
  ASSERT_TRUE(queue.append(at(0, 2, 2)));
  EXPECT_EQ(contents(queue), std::vector<Bytes>{at(0, 2, 2)});

  ASSERT_TRUE(queue.append(at(1, 3, 3)));  // press: its own entry, never replaced
  EXPECT_FALSE(queue.mergeable());
  // Equal buttons, but the press before it may not be replaced, so this gets its own entry. The
  // next position then replaces this one, which is why (4, 4) is absent below.
  ASSERT_TRUE(queue.append(at(1, 4, 4)));
  ASSERT_TRUE(queue.append(at(1, 5, 5)));
  ASSERT_TRUE(queue.append(at(0, 6, 6)));  // release: its own entry
  ASSERT_TRUE(queue.append(at(0, 7, 7)));
  EXPECT_EQ(contents(queue),
            (std::vector<Bytes>{at(0, 2, 2), at(1, 3, 3), at(1, 5, 5), at(0, 6, 6), at(0, 7, 7)}));
  EXPECT_EQ(queue.lastButtons(), 0);
}

TEST(AbsoluteQueueTest, OverflowKeepsTheNewPositionWithButtonsUp) {
  AbsoluteQueue queue;
  // Alternating buttons prevent merging, so 64 appends really fill all 64 places.
  for (uint16_t i = 0; i < AbsoluteQueue::kCapacity; ++i) {
    ASSERT_TRUE(queue.append(at(static_cast<uint8_t>(i % 2), i, i)));
  }
  // Buttons 3 differ from the last entry's 1, so this report cannot merge and has to overflow.
  EXPECT_FALSE(queue.append(at(0x03, 900, 901)));
  EXPECT_EQ(contents(queue), std::vector<Bytes>{at(0, 900, 901)});
  EXPECT_EQ(queue.lastButtons(), 0);
  EXPECT_FALSE(queue.mergeable());
  ASSERT_TRUE(queue.append(at(0, 1, 1)));  // the release is not replaced
  EXPECT_EQ(queue.pending().size(), 2u);
}

TEST(AbsoluteQueueTest, ReleaseAndClear) {
  AbsoluteQueue queue;
  ASSERT_TRUE(queue.append(at(1, 5, 5)));
  ASSERT_TRUE(queue.append(at(1, 6, 6)));
  queue.release(at(3, 100, 200));
  EXPECT_EQ(contents(queue), std::vector<Bytes>{at(0, 100, 200)});
  EXPECT_EQ(queue.lastButtons(), 0);
  EXPECT_FALSE(queue.mergeable());

  queue.pop();
  queue.pop();  // empty: nothing happens
  EXPECT_TRUE(queue.pending().empty());

  ASSERT_TRUE(queue.append(at(1, 5, 5)));
  queue.clear();
  EXPECT_TRUE(queue.pending().empty());
  EXPECT_EQ(queue.lastButtons(), 0);
  EXPECT_FALSE(queue.mergeable());
}

// Without a usable position the buttons still go up, at the centre of the phone.
TEST(AbsoluteQueueTest, ReleaseWithoutAPositionReleasesAtTheCentre) {
  // Covers an empty report and a short one. Half of the 32767 scale is 16383.5, which rounds to
  // 16384 on both axes.
  for (const Bytes& report : {Bytes{}, Bytes{1, 2, 3}}) {
    AbsoluteQueue queue;
    ASSERT_TRUE(queue.append(at(1, 5, 5)));
    queue.release(report);
    EXPECT_EQ(contents(queue), std::vector<Bytes>{at(0, 16384, 16384)}) << report.size();
  }
}

// Random traffic against a plain list that follows the queue's rules: the capacity holds, every
// entry is a 5-byte report, an overflow leaves only the new position with its buttons up, the
// newest entry always holds the newest position, and an entry made by a button change is never
// replaced.
TEST(AbsoluteQueueTest, FollowsItsRulesUnderRandomUse) {
  // buttonChange marks entries that must never be replaced, which the queue itself does not record
  // per entry.
  struct Entry {
    Bytes report;
    bool buttonChange = false;
  };
  std::mt19937 random(5150);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  AbsoluteQueue queue;
  std::deque<Entry> model;
  uint8_t lastButtons = 0;
  bool mergeable = false;
  // Kept between steps and redrawn in about one append out of five, so runs of equal buttons occur
  // and merging gets exercised.
  uint8_t buttons = 0;
  for (int step = 0; step < 6000; ++step) {
    // Out of 40 draws, 24 append, 14 pop, one releases and one clears.
    const unsigned op = pick(40);
    if (op < 24) {
      if (pick(5) == 0)
        buttons = static_cast<uint8_t>(pick(4));
      Bytes report =
          at(buttons, static_cast<uint16_t>(pick(32768)), static_cast<uint16_t>(pick(32768)));
      if (pick(50) == 0)
        report.resize(pick(2) == 0 ? 4 : 6);
      bool expected = true;
      if (report.size() != 5) {
        expected = false;
      } else if (report[0] == lastButtons && mergeable && !model.empty()) {
        // Checks the model's own reasoning: whenever merging is allowed, the newest entry must not
        // come from a button change.
        ASSERT_FALSE(model.back().buttonChange) << "step " << step;
        model.back().report = report;
      } else if (model.size() < AbsoluteQueue::kCapacity) {
        // The comparison needs the previous lastButtons, so that is updated last.
        model.push_back({report, report[0] != lastButtons});
        mergeable = report[0] == lastButtons;
        lastButtons = report[0];
      } else {
        expected = false;
        Bytes up = report;
        up[0] = 0;
        model = {{up, true}};
        lastButtons = 0;
        mergeable = false;
      }
      ASSERT_EQ(queue.append(report), expected) << "step " << step;
      // A refused report of the wrong size changes nothing, and the queue may then be empty, so
      // back() is read only after a well-formed one.
      if (report.size() == 5) {
        Bytes newest = report;
        if (!expected)
          newest[0] = 0;
        ASSERT_EQ(queue.pending().back(), newest) << "step " << step;
      }
    } else if (op < 38) {
      // The queue is popped even when empty, which it must ignore; std::deque does not allow that,
      // so the model checks first.
      queue.pop();
      if (!model.empty())
        model.pop_front();
    } else if (op < 39) {
      const Bytes position = at(3, static_cast<uint16_t>(pick(32768)), 7);
      queue.release(position);
      Bytes up = position;
      up[0] = 0;
      model = {{up, true}};
      lastButtons = 0;
      mergeable = false;
    } else {
      queue.clear();
      model.clear();
      lastButtons = 0;
      mergeable = false;
    }
    ASSERT_LE(queue.pending().size(), AbsoluteQueue::kCapacity);
    ASSERT_EQ(queue.lastButtons(), lastButtons);
    ASSERT_EQ(queue.mergeable(), mergeable);
    std::vector<Bytes> expected;
    for (const auto& e : model)
      expected.push_back(e.report);
    ASSERT_EQ(contents(queue), expected) << "step " << step;
  }
}

}  // namespace
}  // namespace korvane

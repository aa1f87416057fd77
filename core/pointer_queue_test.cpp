/*
 * Checks how the queue merges, splits, overflows and resets, first with small fixed cases and then
 * with random operations against a simple model. The helpers build reports, copy out the waiting
 * entries and turn report bytes back into signed numbers, so that a test can compare both what is
 * queued and what is sent. The random test keeps running totals since the last reset and requires
 * that sent plus waiting motion equals what was appended.
 */
#include "core/pointer_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace korvane {
namespace {

std::vector<PointerReport> contents(const PointerQueue& queue) {
  return {queue.pending().begin(), queue.pending().end()};
}

PointerReport move(uint8_t buttons, int64_t x, int64_t y = 0, int64_t wheel = 0, int64_t pan = 0) {
  return PointerReport(buttons, x, y, wheel, pan);
}

// The four deltas a report's byte form carries.
struct Sent {
  int64_t x = 0;
  int64_t y = 0;
  int64_t wheel = 0;
  int64_t pan = 0;
  friend bool operator==(const Sent&, const Sent&) = default;
};

Sent decode(const Bytes& data) {
  const auto word = [&](std::size_t at) {
    // The two bytes are combined as an int, so the cast to 16 bits is what restores the sign: 0x01
    // and 0x80 give 0x8001, read as -32767.
    return int64_t{static_cast<int16_t>(data[at] | (data[at + 1] << 8))};
  };
  return {word(1), word(3), int64_t{static_cast<int8_t>(data[5])},
          int64_t{static_cast<int8_t>(data[6])}};
}

TEST(PointerQueueTest, CapacityIsAtLeastTwo) {
  EXPECT_EQ(PointerQueue(0).capacity(), 2);
  EXPECT_EQ(PointerQueue(1).capacity(), 2);
  EXPECT_EQ(PointerQueue(32).capacity(), 32);
}

// Each case appends reports with x = 1, 2, 4, 8, ... so that every entry's x shows which reports it
// summed.
TEST(PointerQueueTest, MergesOnlyBehindAnEntryOfUnchangedButtons) {
  // A button change takes two entries before merging resumes: in 0, 0, 1, 1, 1 the third report is
  // the press, the fourth opens a new entry and the fifth joins it.
  const struct {
    const char* name;
    std::vector<uint8_t> buttons;
    std::vector<PointerReport> expected;
  } cases[] = {
      {"buttons 0 from the start all sum", {0, 0, 0, 0}, {move(0, 15)}},
      {"a press and a release stand alone",
       {0, 0, 1, 1, 1},
       {move(0, 1 + 2), move(1, 4), move(1, 8 + 16)}},
      {"a first press stands alone", {1, 1, 1}, {move(1, 1), move(1, 2 + 4)}},
      {"alternating buttons never merge",
       {0, 1, 0, 1},
       {move(0, 1), move(1, 2), move(0, 4), move(1, 8)}},
      {"a release after motion",
       {1, 1, 1, 0, 0, 0},
       {move(1, 1), move(1, 2 + 4), move(0, 8), move(0, 16 + 32)}},
  };
  for (const auto& c : cases) {
    PointerQueue queue(32);
    int64_t x = 1;
    for (uint8_t b : c.buttons) {
      ASSERT_TRUE(queue.append(move(b, x))) << c.name;
      // Doubling gives each report a bit of its own, so a sum of 24 can only be 8 + 16.
      x *= 2;
    }
    EXPECT_EQ(contents(queue), c.expected) << c.name;
  }
}

TEST(PointerQueueTest, MergingSumsEveryAxis) {
  PointerQueue queue(4);
  ASSERT_TRUE(queue.append(move(0, 3, -4, 1, -1)));
  // A new queue starts with lastButtons 0, so the first entry with buttons 0 already accepts
  // merges.
  ASSERT_TRUE(queue.append(move(0, -5, 10, 2, -2)));
  EXPECT_EQ(contents(queue), std::vector<PointerReport>{move(0, -2, 6, 3, -3)});
}

TEST(PointerQueueTest, LargeEntriesLeaveInReportSizedParts) {
  // Each axis is split on its own: 40000 leaves as 32767 and 7233 while -200 leaves as -127 and
  // -73. An axis that is done early, such as y = -5, sends 0 in the later parts.
  const struct {
    PointerReport entry;
    std::vector<Sent> sent;
  } cases[] = {
      {move(0, 100000), {{32767}, {32767}, {32767}, {1699}}},
      {move(0, -40000), {{-32767}, {-7233}}},
      {move(0, 0, 0, 300), {{0, 0, 127}, {0, 0, 127}, {0, 0, 46}}},
      {move(2, 40000, -5, -200, 130), {{32767, -5, -127, 127}, {7233, 0, -73, 3}}},
      {move(1, 0), {{}}},  // a click without motion is sent once
  };
  for (const auto& c : cases) {
    PointerQueue queue(4);
    ASSERT_TRUE(queue.append(c.entry));
    std::vector<Sent> sent;
    while (const auto first = queue.first()) {
      // Every part repeats the entry's buttons, so a drag split over several reports stays pressed
      // throughout.
      EXPECT_EQ((*first)[0], c.entry.buttons);
      sent.push_back(decode(*first));
      queue.pop();
      // Ends the test if the entry does not drain in the expected number of parts; otherwise the
      // loop might not stop.
      ASSERT_LE(sent.size(), c.sent.size()) << c.entry.x;
    }
    EXPECT_EQ(sent, c.sent) << c.entry.x;
  }
}

TEST(PointerQueueTest, OverflowLeavesOneAllZeroReportThatIsNeverMergedInto) {
  PointerQueue queue(32);
  // Alternating buttons prevent merging, so 32 reports take all 32 slots. The next report changes
  // the buttons again and finds neither a tail to join nor a free slot.
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(queue.append(move(static_cast<uint8_t>(i % 2), 1)));
  EXPECT_FALSE(queue.append(move(0, 5)));
  EXPECT_EQ(contents(queue), std::vector<PointerReport>{PointerReport{}});
  EXPECT_EQ(queue.lastButtons(), 0);
  EXPECT_FALSE(queue.canMergeTail());

  ASSERT_TRUE(queue.append(move(0, 7)));
  EXPECT_EQ(contents(queue), (std::vector<PointerReport>{PointerReport{}, move(0, 7)}));
}

TEST(PointerQueueTest, ReleaseAllAndClearForgetTheTail) {
  PointerQueue queue(8);
  ASSERT_TRUE(queue.append(move(1, 1)));
  ASSERT_TRUE(queue.append(move(1, 1)));
  queue.releaseAll();
  EXPECT_EQ(contents(queue), std::vector<PointerReport>{PointerReport{}});
  EXPECT_EQ(queue.lastButtons(), 0);
  EXPECT_FALSE(queue.canMergeTail());
  // The buttons match the release report, yet the motion must get its own entry, or the release
  // would carry a move.
  ASSERT_TRUE(queue.append(move(0, 3)));
  EXPECT_EQ(queue.pending().size(), 2u);

  queue.clear();
  EXPECT_TRUE(queue.pending().empty());
  EXPECT_FALSE(queue.first());
  queue.pop();  // empty: nothing happens
  EXPECT_TRUE(queue.pending().empty());
}

// Sums that would pass the 64-bit range stop at its end instead of wrapping to the other sign.
TEST(PointerQueueTest, MergedSumsSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  PointerQueue queue(4);
  ASSERT_TRUE(queue.append(move(0, kMax, kMin, kMax, kMin)));
  // x and y pass their limits by one, wheel and pan by a whole range; each sum must stop at its
  // own end.
  ASSERT_TRUE(queue.append(move(0, 1, -1, kMax, kMin)));
  EXPECT_EQ(contents(queue), std::vector<PointerReport>{move(0, kMax, kMin, kMax, kMin)});
  EXPECT_EQ(decode(*queue.first()), (Sent{32767, -32767, 127, -127}));
}

// Random traffic against a plain list that follows the queue's rules, checking on the way that
// the capacity holds, an overflow leaves only the all-zero report, nothing is merged into an entry
// made by a button change, and what leaves the queue adds up to what went in.
TEST(PointerQueueTest, FollowsItsRulesUnderRandomUse) {
  // buttonChange marks entries made by a button change or a release, so the merge branch below can
  // assert that it never adds to one.
  struct Entry {
    PointerReport report;
    bool buttonChange = false;
  };
  // The fixed seed repeats the same sequence on each run, so the step number in a failure message
  // can be reached again.
  std::mt19937 random(424242);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (int capacity : {2, 5, 32}) {
    PointerQueue queue(capacity);
    std::deque<Entry> model;
    uint8_t lastButtons = 0;
    bool canMerge = false;
    uint8_t buttons = 0;
    Sent in;
    Sent out;
    // An overflow, a release and a clear all discard what was waiting, so both totals restart from
    // zero. The zero report left by a release adds nothing to them.
    const auto reset = [&](bool released) {
      model.clear();
      if (released)
        model.push_back({PointerReport{}, true});
      lastButtons = 0;
      canMerge = false;
      in = {};
      out = {};
    };
    for (int step = 0; step < 5000; ++step) {
      // Of the 20 values, 11 append, 7 send, 1 releases and 1 clears.
      const unsigned op = pick(20);
      if (op < 11) {
        // Buttons are drawn again for only about one append in six, so runs of equal buttons occur
        // and merging is exercised.
        if (pick(6) == 0)
          buttons = static_cast<uint8_t>(pick(4));
        // A limit of 3 draws 0 to 6 and yields -3 to 3. The limits 50000 and 300 exceed what one
        // report carries, so some entries need several parts.
        const auto delta = [&](int limit) {
          return static_cast<int64_t>(pick(static_cast<unsigned>(2 * limit + 1))) - limit;
        };
        const PointerReport report =
            move(buttons, delta(50000), delta(50000), delta(300), delta(3));
        const bool same = report.buttons == lastButtons;
        bool expected = true;
        if (same && canMerge && !model.empty()) {
          ASSERT_FALSE(model.back().buttonChange) << "step " << step;
          PointerReport& tail = model.back().report;
          // Plain addition is enough here: 5000 steps of at most 50000 stay below 250 million, far
          // from where the queue saturates.
          tail.x += report.x;
          tail.y += report.y;
          tail.wheel += report.wheel;
          tail.pan += report.pan;
        } else if (model.size() < static_cast<std::size_t>(capacity)) {
          model.push_back({report, !same});
          lastButtons = report.buttons;
          canMerge = same;
        } else {
          expected = false;
        }
        ASSERT_EQ(queue.append(report), expected) << "step " << step;
        if (expected) {
          in = {in.x + report.x, in.y + report.y, in.wheel + report.wheel, in.pan + report.pan};
        } else {
          // The rejected report is not counted in the total, and everything queued before it is
          // gone too.
          reset(true);
          ASSERT_EQ(contents(queue), std::vector<PointerReport>{PointerReport{}});
        }
      } else if (op < 18) {
        const auto first = queue.first();
        ASSERT_EQ(first.has_value(), !model.empty());
        if (first) {
          ASSERT_EQ(*first, model.front().report.data());
          const Sent sent = decode(*first);
          out = {out.x + sent.x, out.y + sent.y, out.wheel + sent.wheel, out.pan + sent.pan};
          PointerReport& head = model.front().report;
          // Subtracts what the bytes say was sent instead of clamping again, which ties the effect
          // of pop() to the output of first().
          head = move(head.buttons, head.x - sent.x, head.y - sent.y, head.wheel - sent.wheel,
                      head.pan - sent.pan);
          if (head == move(head.buttons, 0))
            model.pop_front();
        }
        // Also runs when the queue is empty, which must change nothing.
        queue.pop();
      } else if (op < 19) {
        queue.releaseAll();
        reset(true);
      } else {
        queue.clear();
        reset(false);
      }
      ASSERT_LE(queue.pending().size(), static_cast<std::size_t>(capacity));
      ASSERT_EQ(queue.lastButtons(), lastButtons);
      ASSERT_EQ(queue.canMergeTail(), canMerge);
      std::vector<PointerReport> expected;
      Sent waiting;
      for (const auto& e : model) {
        expected.push_back(e.report);
        waiting = {waiting.x + e.report.x, waiting.y + e.report.y, waiting.wheel + e.report.wheel,
                   waiting.pan + e.report.pan};
      }
      ASSERT_EQ(contents(queue), expected) << "step " << step;
      // For one entry with x = 40000 that was sent once, out holds 32767 and waiting 7233.
      ASSERT_EQ((Sent{out.x + waiting.x, out.y + waiting.y, out.wheel + waiting.wheel,
                      out.pan + waiting.pan}),
                in)
          << "step " << step;
    }
  }
}

}  // namespace
}  // namespace korvane

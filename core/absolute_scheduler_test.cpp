/*
 * Runs AbsoluteScheduler on hand-picked timestamps instead of a real clock, so due times can be
 * checked to a fraction of a microsecond. Reports built by at() go in through enqueue() or
 * release() and leave through accept(), which pairs next() with accepted(): next() only shows a
 * due head, while accepted() removes it and records the time that paces the following one. The
 * first tests pin down one rule each with a few steps. The last one drives a long random sequence
 * and compares the scheduler with a small model after every step.
 */
#include "core/absolute_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace korvane {
namespace {

// Copies the waiting reports in queue order, so one comparison covers both their number and their
// contents.
std::vector<Bytes> contents(const AbsoluteScheduler& scheduler) {
  return {scheduler.pending().begin(), scheduler.pending().end()};
}

// Builds the 5-byte form that enqueue() takes: buttons, then x and y with the low byte first. For
// example at(0, 500, 600) is {0, 0xF4, 0x01, 0x58, 0x02}.
Bytes at(uint8_t buttons, uint16_t x, uint16_t y) {
  return {buttons, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8),
          static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(y >> 8)};
}

// Sends the head at `now` as the stack would; false when nothing is due.
bool accept(AbsoluteScheduler& scheduler, double now) {
  // accepted() records a time even when nothing waits, so a call that is too early must stop here
  // or it would shift the pacing of later reports.
  if (!scheduler.next(now))
    return false;
  scheduler.accepted(now);
  return true;
}

TEST(AbsoluteSchedulerTest, IntervalFromRate) {
  // Rates 0.5, 0 and -3 all lie below 1 and so share the interval of 1 second; having no rate is a
  // separate case with interval 0.
  const struct {
    std::optional<double> rate;
    double interval;
  } cases[] = {{std::nullopt, 0}, {100, 0.01}, {1, 1}, {0.5, 1}, {0, 1}, {-3, 1}};
  for (const auto& c : cases) {
    // value_or(-1) only labels a failure message; it plays no part in the check.
    EXPECT_DOUBLE_EQ(AbsoluteScheduler(c.rate).interval(), c.interval) << c.rate.value_or(-1);
  }
}

TEST(AbsoluteSchedulerTest, RefusesReportsThatAreNotFiveBytes) {
  AbsoluteScheduler scheduler;
  ASSERT_TRUE(scheduler.enqueue(at(0, 1, 1), false));
  // Passing immediate as true rules out the repeat check as the cause of the false result. Unlike
  // an overflow, which also returns false, a refusal leaves the queue and requested() as they
  // were.
  for (const Bytes& report : {Bytes{}, Bytes{0, 1, 2, 3}, Bytes{0, 1, 2, 3, 4, 5}}) {
    EXPECT_FALSE(scheduler.enqueue(report, true)) << report.size();
    EXPECT_EQ(scheduler.requested(), at(0, 1, 1));
    EXPECT_EQ(contents(scheduler), std::vector<Bytes>{at(0, 1, 1)});
  }
}

TEST(AbsoluteSchedulerTest, DropsARepeatUnlessImmediate) {
  AbsoluteScheduler scheduler(100);
  ASSERT_TRUE(scheduler.enqueue(at(0, 1, 1), false));
  // Empties the queue first, so the repeat that follows can only be recognised through
  // requested(), not by a report still waiting.
  ASSERT_TRUE(accept(scheduler, 1.0));
  // A dropped repeat still returns true, because the stack has or will get that state; false is
  // kept for refusals and overflow.
  EXPECT_TRUE(scheduler.enqueue(at(0, 1, 1), false));
  EXPECT_TRUE(scheduler.pending().empty());
  EXPECT_FALSE(scheduler.urgent());

  EXPECT_TRUE(scheduler.enqueue(at(0, 1, 1), true));
  EXPECT_EQ(contents(scheduler), std::vector<Bytes>{at(0, 1, 1)});
  EXPECT_TRUE(scheduler.urgent());
  EXPECT_TRUE(scheduler.next(1.0));  // immediate: not held back by the interval
}

TEST(AbsoluteSchedulerTest, PacesByTheLastAcceptance) {
  AbsoluteScheduler scheduler(100);
  EXPECT_EQ(scheduler.delay(5.0), std::nullopt);
  EXPECT_EQ(scheduler.next(5.0), std::nullopt);
  ASSERT_TRUE(scheduler.enqueue(at(0, 1, 1), false));
  EXPECT_EQ(scheduler.delay(5.0), 0.0);  // nothing accepted yet: due now
  ASSERT_TRUE(accept(scheduler, 5.0));

  ASSERT_TRUE(scheduler.enqueue(at(0, 2, 2), false));
  EXPECT_FALSE(scheduler.urgent());
  // The interval is 0.01 s and the last acceptance was at 5.0, so this head is due at 5.01 and
  // half the wait remains at 5.005.
  EXPECT_EQ(scheduler.next(5.005), std::nullopt);
  EXPECT_NEAR(*scheduler.delay(5.005), 0.005, 1e-9);
  EXPECT_EQ(scheduler.next(5.0099995), at(0, 2, 2));  // within a microsecond of due
  // Once the due time has passed, the delay stays at 0 and does not turn negative.
  EXPECT_EQ(scheduler.delay(5.02), 0.0);
  EXPECT_EQ(scheduler.pending().size(), 1u);  // next() leaves the head queued
}

TEST(AbsoluteSchedulerTest, WithoutRateTheHeadIsAlwaysDue) {
  AbsoluteScheduler scheduler;
  ASSERT_TRUE(scheduler.enqueue(at(0, 1, 1), false));
  ASSERT_TRUE(accept(scheduler, 5.0));
  ASSERT_TRUE(scheduler.enqueue(at(0, 2, 2), false));
  // With interval 0 the head is due at the very instant of the previous acceptance, 5.0, as well
  // as later.
  for (double now : {5.0, 5.0000001, 100.0}) {
    EXPECT_EQ(scheduler.next(now), at(0, 2, 2)) << now;
    EXPECT_EQ(scheduler.delay(now), 0.0) << now;
  }
}

TEST(AbsoluteSchedulerTest, UrgentUntilTheQueueEmpties) {
  const struct {
    const char* name;
    Bytes report;
    bool immediate;
    bool urgent;
  } cases[] = {
      {"motion", at(0, 9, 9), false, false},
      {"press", at(1, 9, 9), false, true},
      {"secondary press", at(2, 9, 9), false, true},
      {"immediate motion", at(0, 9, 9), true, true},
  };
  for (const auto& c : cases) {
    // The interval is 0.1 s, so after the acceptance at 1.0 an ordinary head waits until 1.1. At
    // 1.01 only urgency can let one through.
    AbsoluteScheduler scheduler(10);
    // This accepted report has no button down, which makes buttons 1 and 2 in the table a change
    // and 0 plain motion.
    ASSERT_TRUE(scheduler.enqueue(at(0, 1, 1), false));
    ASSERT_TRUE(accept(scheduler, 1.0));
    ASSERT_TRUE(scheduler.enqueue(c.report, c.immediate));
    ASSERT_TRUE(scheduler.enqueue(at(c.report[0], 10, 10), false));  // motion behind it
    EXPECT_EQ(scheduler.urgent(), c.urgent) << c.name;
    EXPECT_EQ(scheduler.next(1.01).has_value(), c.urgent) << c.name;
    if (!c.urgent)
      continue;
    ASSERT_TRUE(accept(scheduler, 1.01));
    // Compared with what is left rather than with a fixed count, so the check holds whether or not
    // the trailing motion was merged into the head.
    EXPECT_EQ(scheduler.urgent(), !scheduler.pending().empty()) << c.name;
    // Every report still waiting must go at 1.02, well inside the interval, since urgency covers
    // the whole queue and not just the report that caused it.
    while (!scheduler.pending().empty()) {
      ASSERT_TRUE(accept(scheduler, 1.02));
    }
    EXPECT_FALSE(scheduler.urgent()) << c.name;
  }
}

TEST(AbsoluteSchedulerTest, OverflowLeavesAnUrgentRelease) {
  AbsoluteScheduler scheduler(1);
  for (uint16_t i = 0; i < AbsoluteQueue::kCapacity; ++i) {
    // All kCapacity reports have to stay queued for the next enqueue to overflow, so neighbours
    // alternate the button, which keeps them from being merged.
    ASSERT_TRUE(scheduler.enqueue(at(static_cast<uint8_t>(i % 2), i, i), false));
  }
  EXPECT_FALSE(scheduler.enqueue(at(0, 500, 600), false));
  EXPECT_EQ(contents(scheduler), std::vector<Bytes>{at(0, 500, 600)});
  EXPECT_EQ(scheduler.requested(), at(0, 500, 600));
  EXPECT_TRUE(scheduler.urgent());
  EXPECT_EQ(scheduler.next(0.0), at(0, 500, 600));
}

TEST(AbsoluteSchedulerTest, AcceptedOnAnEmptySchedulerOnlyRecordsTheTime) {
  AbsoluteScheduler scheduler(100);
  scheduler.accepted(3.0);
  EXPECT_EQ(scheduler.lastAccepted(), 3.0);
  EXPECT_TRUE(scheduler.pending().empty());
  EXPECT_FALSE(scheduler.urgent());
  EXPECT_EQ(scheduler.requested(), std::nullopt);
}

TEST(AbsoluteSchedulerTest, ReleaseIsUrgentAndRemembered) {
  AbsoluteScheduler scheduler(100);
  ASSERT_TRUE(scheduler.enqueue(at(1, 1, 1), false));
  ASSERT_TRUE(accept(scheduler, 1.0));
  // Leaves a report with the button down in the queue, so that release() has something to discard.
  ASSERT_TRUE(scheduler.enqueue(at(1, 2, 2), false));
  scheduler.release(at(1, 300, 400));
  EXPECT_TRUE(scheduler.urgent());
  // The button byte 1 passed to release() has become 0 while the position 300, 400 is kept.
  // requested() holds this changed form too, which is why the enqueue below counts as a repeat.
  EXPECT_EQ(contents(scheduler), std::vector<Bytes>{at(0, 300, 400)});
  EXPECT_EQ(scheduler.requested(), at(0, 300, 400));
  EXPECT_TRUE(scheduler.next(1.0));

  EXPECT_TRUE(scheduler.enqueue(at(0, 300, 400), false));  // a duplicate of the release
  EXPECT_EQ(scheduler.pending().size(), 1u);
}

TEST(AbsoluteSchedulerTest, ClearForgetsEverything) {
  AbsoluteScheduler scheduler(100);
  ASSERT_TRUE(scheduler.enqueue(at(1, 1, 1), false));
  ASSERT_TRUE(accept(scheduler, 1.0));
  ASSERT_TRUE(scheduler.enqueue(at(0, 2, 2), false));
  scheduler.clear();
  EXPECT_TRUE(scheduler.pending().empty());
  EXPECT_EQ(scheduler.requested(), std::nullopt);
  EXPECT_EQ(scheduler.lastAccepted(), std::nullopt);
  EXPECT_FALSE(scheduler.urgent());
  // The queue keeps button and merge state of its own, which has to be reset together with the
  // scheduler's fields.
  EXPECT_EQ(scheduler.queue().lastButtons(), 0);
  EXPECT_FALSE(scheduler.queue().mergeable());
  ASSERT_TRUE(scheduler.enqueue(at(0, 2, 2), false));  // no longer a repeat
  EXPECT_EQ(scheduler.next(1.0), at(0, 2, 2));         // nothing accepted: due at once
}

// A sender on virtual time: random motion with occasional presses, immediates, releases and clears;
// a stack that accepts what is due most of the time. Checks that delay() and next() agree, that
// nothing is sent before its interval unless urgent, that a button change is due at once, that
// urgency lasts until the queue is empty, and that repeats are dropped.
TEST(AbsoluteSchedulerTest, KeepsItsPacingRulesUnderRandomUse) {
  // The seed is fixed and pick() uses a plain remainder, because the results of the standard
  // distributions differ between library implementations. A failing step number can therefore be
  // reproduced.
  std::mt19937 random(8086);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (std::optional<double> rate : {std::optional<double>{}, std::optional<double>{125}}) {
    AbsoluteScheduler scheduler(rate);
    const double interval = scheduler.interval();
    double now = 100;
    // These variables model what the scheduler should remember. Each operation updates them by the
    // rules, and the checks at the end of the step compare them with the real state.
    std::optional<double> lastAccepted;
    std::optional<Bytes> requested;
    bool urgent = false;
    uint8_t buttons = 0;
    for (int step = 0; step < 6000; ++step) {
      // Of 40 outcomes, 16 enqueue, 14 move the clock, 8 try to send, 1 releases and 1 clears.
      const unsigned op = pick(40);
      if (op < 16) {
        if (pick(8) == 0)
          buttons = static_cast<uint8_t>(pick(4));
        const bool immediate = pick(20) == 0;
        // A quarter of the time the last requested report is sent again, since random positions
        // alone would seldom exercise the repeat rule.
        const Bytes report = pick(4) == 0 && requested
                                 ? *requested
                                 : at(buttons, static_cast<uint16_t>(pick(64)), 3);
        const auto before = scheduler.pending().size();
        const bool ok = scheduler.enqueue(report, immediate);
        if (!immediate && requested == report) {
          ASSERT_TRUE(ok);
          ASSERT_EQ(scheduler.pending().size(), before) << "step " << step;
        } else {
          // A button change is judged against the last requested report, not the last accepted
          // one; with none requested, all buttons count as up.
          const uint8_t previous = requested ? requested->front() : 0;
          urgent = urgent || immediate || !ok || report[0] != previous;
          requested = report;
          if (urgent) {
            ASSERT_EQ(scheduler.next(now).has_value(), true) << "step " << step;
          }
        }
      } else if (op < 30) {
        // Half of these steps leave the clock alone, so operations often share one instant. The
        // others add up to 11.999 ms, which falls on both sides of the 8 ms interval of rate 125.
        now += pick(2) == 0 ? 0.0 : static_cast<double>(pick(12000)) / 1e6;
      } else if (op < 38) {
        const auto head = scheduler.next(now);
        // One due head in five is left unsent, as if the stack were busy, and must still be
        // offered later.
        if (head && pick(5) != 0) {
          if (!urgent && lastAccepted) {
            ASSERT_GE(now - *lastAccepted, interval - AbsoluteScheduler::kDueTolerance)
                << "step " << step;
          }
          scheduler.accepted(now);
          lastAccepted = now;
          // Sending an urgent report does not end urgency by itself; only an empty queue does.
          if (scheduler.pending().empty())
            urgent = false;
        }
      } else if (op < 39) {
        scheduler.release(at(3, static_cast<uint16_t>(pick(64)), 3));
        // The expected report is read back from the queue, so the next check makes sure that the
        // pressed buttons passed in were cleared.
        requested = scheduler.pending().front();
        ASSERT_EQ(requested->front(), 0);
        urgent = true;
      } else {
        scheduler.clear();
        lastAccepted.reset();
        requested.reset();
        urgent = false;
      }
      ASSERT_EQ(scheduler.urgent(), urgent) << "step " << step;
      ASSERT_EQ(scheduler.requested(), requested) << "step " << step;
      ASSERT_EQ(scheduler.lastAccepted(), lastAccepted) << "step " << step;
      ASSERT_LE(scheduler.pending().size(), AbsoluteQueue::kCapacity);
      const auto delay = scheduler.delay(now);
      ASSERT_EQ(delay.has_value(), !scheduler.pending().empty());
      if (delay) {
        ASSERT_GE(*delay, 0.0);
        // next() must offer the head exactly when delay() is within the tolerance; otherwise a
        // timer armed from delay() could wake up and find nothing to send.
        ASSERT_EQ(scheduler.next(now).has_value(), *delay <= AbsoluteScheduler::kDueTolerance)
            << "step " << step;
        if (urgent) {
          ASSERT_EQ(*delay, 0.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane

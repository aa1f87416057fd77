/*
 * Checks the rendered line, the clamping of negative delays and the reset after finish(), feeding
 * times by hand so that each figure can be worked out.
 */
#include "bluetooth/motion_timing.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(MotionTimingTest, FinishRendersTheStatisticsOfOneForwardingSession) {
  MotionTiming timing = MotionTiming::started();
  // Gaps of 10, 20 and 5 ms, so the largest is 20; every delay is 2 ms.
  for (const double at : {0.000, 0.010, 0.030, 0.035})
    timing.submitted(at, at + 0.002);
  // Gaps of 10 and 28 ms.
  for (const double at : {0.003, 0.013, 0.041})
    timing.accepted(at);
  EXPECT_EQ(timing.finish(),
            "MOTION reports=4 accepted=3 inputMaxGapMs=20.00 sendMaxGapMs=28.00 queueMaxMs=2.00 "
            "queueMeanMs=2.000");
  EXPECT_EQ(timing, MotionTiming());
}

TEST(MotionTimingTest, ReceptionBeforeSubmissionCountsNoQueueDelay) {
  MotionTiming timing = MotionTiming::started();
  // Received half a second early, this counts as zero delay but still as a report, so the mean is
  // 0.5 ms / 2 = 0.25 ms.
  timing.submitted(5.0, 4.5);
  timing.submitted(5.1, 5.1005);
  EXPECT_NEAR(timing.maxQueueDelay(), 0.0005, 1e-9);
  EXPECT_NEAR(timing.sumQueueDelay(), 0.0005, 1e-9);
  EXPECT_EQ(timing.finish(),
            "MOTION reports=2 accepted=0 inputMaxGapMs=100.00 sendMaxGapMs=0.00 queueMaxMs=0.50 "
            "queueMeanMs=0.250");
}

TEST(MotionTimingTest, NothingSubmittedGivesNoLineButStillDeactivates) {
  MotionTiming timing = MotionTiming::started();
  // An accepted report alone gives no line: only submissions count for that.
  timing.accepted(1.0);
  EXPECT_EQ(timing.finish(), std::nullopt);
  EXPECT_FALSE(timing.active());
  // Inactive: nothing is collected until the next start.
  timing.submitted(2.0, 2.001);
  timing.accepted(2.002);
  EXPECT_EQ(timing, MotionTiming());
  EXPECT_EQ(timing.finish(), std::nullopt);
}

}  // namespace
}  // namespace korvane

/*
 * Pins the script from steps() in two ways: fixed values for its ends and general shape, then
 * every drag step against the formula. It also covers what a player relies on, namely ordered
 * delays, points that are valid on the phone and a last step unlike the others.
 */
#include "core/app_switcher_gesture.h"

#include <gtest/gtest.h>

#include "core/absolute_pointer_report.h"

namespace korvane {
namespace {

using Step = AppSwitcherGesture::Step;

TEST(AppSwitcherGestureTest, ScriptShape) {
  const auto& steps = AppSwitcherGesture::steps();
  ASSERT_EQ(steps.size(), 21u);
  EXPECT_EQ(steps.front(), (Step{0, {0.5, 0.995}, 0}));
  EXPECT_EQ(steps[1], (Step{0.06, {0.5, 0.995}, 1}));
  EXPECT_EQ(steps[2].delay, 0.07999999999999999);  // the rule's own double arithmetic
  EXPECT_EQ(steps[19], (Step{0.42, {0.5, 0.515}, 1}));
  EXPECT_EQ(steps.back(), (Step{0.90, {0.5, 0.515}, 0}));

  for (std::size_t k = 1; k < steps.size(); ++k) {
    EXPECT_GE(steps[k].delay, steps[k - 1].delay) << k;
    EXPECT_LE(steps[k].point.y, steps[k - 1].point.y) << k;  // never drags back down
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(steps[k].buttons, (k == 0 || k == 20) ? 0 : 1) << k;
    EXPECT_EQ(steps[k].point.x, 0.5) << k;
    EXPECT_TRUE(AbsolutePointerReport::data(steps[k].point.x, steps[k].point.y, steps[k].buttons))
        << "step " << k << " must be on the phone";
    // The player stops at the step equal to the last one: no earlier step may match it.
    if (k + 1 < steps.size()) {
      EXPECT_NE(steps[k], steps.back()) << k;
    }
  }
}

TEST(AppSwitcherGestureTest, DragStepsFollowTheRule) {
  const auto& steps = AppSwitcherGesture::steps();
  // Steps 1 to 19 span 18 equal gaps: k = 1 is the press at t = 0, and k = 19 gives t = 1, so 0.42
  // s and y = 0.515.
  for (int k = 1; k <= 19; ++k) {
    const double t = (k - 1) / 18.0;
    const auto& s = steps[static_cast<std::size_t>(k)];
    // Exact equality works only while both sides multiply and add in the same order.
    EXPECT_EQ(s.delay, 0.06 + 0.36 * t) << k;
    EXPECT_EQ(s.point.y, 0.995 - 0.48 * t) << k;
  }
  EXPECT_NEAR(steps[5].point.y, 0.888333, 1e-6);
  EXPECT_NEAR(steps[14].point.y, 0.648333, 1e-6);
}

}  // namespace
}  // namespace korvane

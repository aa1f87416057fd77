/*
 * Plays timed touch sequences to the recogniser and compares its answer after every update.
 * Helpers place two, three or four fingers around a chosen mean, so a case reads as the path of
 * one point. Each case gets a new recogniser, and its updates build on the ones before them, so
 * their order matters.
 */
#include "core/three_finger_swipe.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

// The expected answer belongs to this update alone; it does not say whether the swipe has fired so
// far.
struct Update {
  std::vector<Point> points;
  double at;
  bool fires;
};

// Three fingers spread around a mean of (x, y).
std::vector<Point> three(double x, double y) {
  // The offsets cancel out, -0.1, 0 and 0.1 across and -0.02, 0.04 and -0.02 upwards, so the mean
  // is (x, y) up to rounding.
  return {{x - 0.1, y - 0.02}, {x, y + 0.04}, {x + 0.1, y - 0.02}};
}
std::vector<Point> two(double x, double y) {
  return {{x - 0.05, y}, {x + 0.05, y}};
}
std::vector<Point> four(double x, double y) {
  return {{x - 0.1, y}, {x - 0.05, y}, {x + 0.05, y}, {x + 0.1, y}};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ThreeFingerSwipeTest, Sequences) {
  struct Case {
    std::string name;
    std::vector<Update> updates;
  };
  // With a drift of 0.11 the rise must exceed 0.165, so 0.15 waits and 0.17 fires. The
  // three-finger updates at 1.8 and 2.7 are 0.9 seconds apart and still count, since the
  // two-finger updates before them do not start the clock. In both non-finite cases a drop of 0.1
  // first rules the placement out, so the later fire proves a reset and not merely a skipped
  // update.
  const std::vector<Case> cases = {
      {"quick rise fires once",
       {{three(0.5, 0.30), 10.0, false},
        {three(0.5, 0.35), 10.2, false},
        {three(0.5, 0.41), 10.4, true},
        {three(0.5, 0.60), 10.5, false},
        {three(0.5, 0.70), 10.6, false}}},
      {"lifting all fingers starts afresh",
       {{three(0.5, 0.3), 1, false},
        {three(0.5, 0.45), 1.1, true},
        {{}, 1.2, false},
        {three(0.5, 0.3), 1.3, false},
        {three(0.5, 0.45), 1.4, true}}},
      {"sideways drift rules the placement out",
       {{three(0.5, 0.3), 1, false},
        {three(0.65, 0.5), 1.1, false},
        {three(0.5, 0.5), 1.2, false}}},
      {"rise must exceed 1.5 times the drift",
       {{three(0.5, 0.3), 1, false},
        {three(0.61, 0.45), 1.1, false},
        {three(0.61, 0.47), 1.2, true}}},
      {"a downward move rules it out",
       {{three(0.5, 0.3), 1, false},
        {three(0.5, 0.23), 1.1, false},
        {three(0.5, 0.5), 1.2, false}}},
      {"a small downward move does not",
       {{three(0.5, 0.3), 1, false},
        {three(0.5, 0.25), 1.1, false},
        {three(0.5, 0.45), 1.2, true}}},
      {"too slow",
       {{three(0.5, 0.3), 1, false},
        {three(0.5, 0.35), 1.5, false},
        {three(0.5, 0.5), 2.2, false}}},
      {"exactly one second still counts",
       {{three(0.5, 0.3), 1, false}, {three(0.5, 0.5), 2.0, true}}},
      {"time going back rules it out",
       {{three(0.5, 0.3), 5, false}, {three(0.5, 0.5), 4.9, false}, {three(0.5, 0.6), 5.1, false}}},
      {"two fingers then a third: begins at the three-finger update",
       {{two(0.5, 0.1), 1, false},
        {two(0.5, 0.2), 1.5, false},
        {three(0.5, 0.3), 1.8, false},
        {three(0.5, 0.45), 2.7, true}}},
      {"a fourth finger rules it out",
       {{three(0.5, 0.3), 1, false}, {four(0.5, 0.35), 1.1, false}, {three(0.5, 0.5), 1.2, false}}},
      {"non-finite touch resets",
       {{three(0.5, 0.3), 1, false},
        {three(0.5, 0.2), 1.1, false},
        {{{kNaN, 0}, {0, 0}, {0, 0}}, 1.2, false},
        {three(0.5, 0.3), 1.3, false},
        {three(0.5, 0.45), 1.4, true}}},
      {"non-finite time resets",
       {{three(0.5, 0.3), 1, false},
        {three(0.5, 0.2), 1.1, false},
        {three(0.5, 0.3), kNaN, false},
        {three(0.5, 0.3), 1.3, false},
        {three(0.5, 0.45), 1.4, true}}},
  };
  for (const auto& c : cases) {
    ThreeFingerSwipe swipe;
    for (std::size_t i = 0; i < c.updates.size(); ++i) {
      const Update& u = c.updates[i];
      EXPECT_EQ(swipe.update(u.points, u.at), u.fires) << c.name << " #" << i;
    }
  }
}

TEST(ThreeFingerSwipeTest, ResetForgetsARuledOutPlacement) {
  ThreeFingerSwipe swipe;
  EXPECT_FALSE(swipe.update(three(0.5, 0.3), 1));
  EXPECT_FALSE(swipe.update(three(0.8, 0.3), 1.1));  // ruled out
  // No empty update is sent in between, so it is reset() that lets the next update set a new
  // origin and start time; the rise of 0.15 counts from there.
  swipe.reset();
  EXPECT_FALSE(swipe.update(three(0.5, 0.3), 1.2));
  EXPECT_TRUE(swipe.update(three(0.5, 0.45), 1.3));
}

}  // namespace
}  // namespace korvane

#include "core/edge_router.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

using Result = EdgeRouter::Result;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr Rect kMac{0, 0, 1920, 1080};
constexpr Rect kPhoneBelow{600, 1080, 720, 720};

void expectPointNear(std::optional<Point> actual, Point expected, const char* name = "") {
  ASSERT_TRUE(actual) << name;
  EXPECT_NEAR(actual->x, expected.x, 1e-5) << name;
  EXPECT_NEAR(actual->y, expected.y, 1e-5) << name;
}

class EdgeRouterTest : public ::testing::Test {
 protected:
  // On the phone at (900, 1082), entered by pressing against the bottom edge.
  void enterBelow() {
    ASSERT_TRUE(router.enter({900, 1079.5}, {0, 3}, false));
    ASSERT_EQ(router.position(), (Point{900, 1082}));
  }

  EdgeRouter router = *EdgeRouter::make(kMac, kPhoneBelow);
};

TEST_F(EdgeRouterTest, StartsOnTheMacAtThePhoneCentre) {
  EXPECT_FALSE(router.onPhone());
  EXPECT_EQ(router.position(), (Point{960, 1440}));
  EXPECT_FALSE(EdgeRouter::make(kMac, {1920, 1080, 720, 720}));
}

TEST_F(EdgeRouterTest, EntersWhenPressedAgainstTheDoorway) {
  expectPointNear(router.enter({900, 1079.5}, {0, 3}, false), {0.41667, 0.0027778});
  EXPECT_TRUE(router.onPhone());
  EXPECT_EQ(router.position(), (Point{900, 1082}));
}

TEST_F(EdgeRouterTest, EntersOnADirectCrossing) {
  ASSERT_FALSE(router.enter({1000, 1070}, {0, 0}, false));
  // From the remembered (1000, 1070) through the edge at (1005, 1080); lands 2 points inside.
  expectPointNear(router.enter({1010, 1090}, {10, 20}, false), {405.0 / 720, 2.0 / 720});
}

TEST_F(EdgeRouterTest, ProbeUsesTheLocationChangeForAZeroDeltaComponent) {
  ASSERT_FALSE(router.enter({900, 1076}, {0, 0}, false));
  // No delta reported, but the location moved down towards the edge.
  expectPointNear(router.enter({900, 1079}, {0, 0}, false), {300.0 / 720, 2.0 / 720});
}

TEST_F(EdgeRouterTest, DoesNotEnter) {
  const struct {
    const char* name;
    Point location, delta;
    bool dragging;
  } cases[] = {
      {"outside the shared segment", {500, 1079.5}, {0, 3}, false},
      {"dragging", {900, 1079.5}, {0, 3}, true},
      {"moving along the edge", {900, 1079.5}, {3, 0}, false},
      {"moving away from the edge", {900, 1079.5}, {0, -3}, false},
      {"too far from the edge", {900, 1078}, {0, 1}, false},
      {"NaN location", {kNaN, 1079.5}, {0, 3}, false},
      {"infinite delta", {900, 1079.5}, {0, kInfinity}, false},
  };
  for (const auto& c : cases) {
    EdgeRouter fresh = *EdgeRouter::make(kMac, kPhoneBelow);
    EXPECT_FALSE(fresh.enter(c.location, c.delta, c.dragging)) << c.name;
    EXPECT_FALSE(fresh.onPhone()) << c.name;
  }
}

TEST_F(EdgeRouterTest, DragNeverEntersButIsRemembered) {
  // The drag crosses the edge: no entry, and its end becomes the previous location.
  EXPECT_FALSE(router.enter({900, 1070}, {0, 0}, true));
  EXPECT_FALSE(router.enter({900, 1079}, {0, 9}, true));
  // Released: the next move from (900, 1079) with a zero delta still presses downwards.
  expectPointNear(router.enter({900, 1079.5}, {0, 0}, false), {300.0 / 720, 2.0 / 720});
}

TEST_F(EdgeRouterTest, NonFiniteInputKeepsThePreviousLocation) {
  ASSERT_FALSE(router.enter({900, 1070}, {0, 0}, false));
  ASSERT_FALSE(router.enter({kNaN, kNaN}, {0, 0}, false));
  // Crossing from the remembered (900, 1070), not from NaN.
  expectPointNear(router.enter({900, 1090}, {0, 20}, false), {300.0 / 720, 2.0 / 720});
}

TEST_F(EdgeRouterTest, ReturnsThroughTheDoorwayThreePointsInside) {
  enterBelow();
  EXPECT_EQ(router.move(10, -5, 0), Result::returned({904, 1077}));
  EXPECT_FALSE(router.onPhone());
  EXPECT_EQ(router.position(), (Point{900, 1082}));
  // The return point is the previous location: a small move down from it does not re-enter.
  EXPECT_FALSE(router.enter({904, 1078}, {0, 1}, false));
}

TEST_F(EdgeRouterTest, HeldButtonKeepsThePointerOnThePhone) {
  enterBelow();
  const auto result = router.move(10, -5, 1);
  EXPECT_EQ(result.kind, Result::Kind::position);
  EXPECT_NEAR(result.point.x, 0.43056, 1e-5);
  EXPECT_EQ(result.point.y, 0);
  EXPECT_TRUE(router.onPhone());
  EXPECT_EQ(router.move(5000, 5000, 0), Result::position({1, 1}));
}

TEST_F(EdgeRouterTest, NonFiniteMotionLeavesThePointerWhereItWas) {
  enterBelow();
  const auto result = router.move(kNaN, 3, 0);
  EXPECT_EQ(result, Result::position({300.0 / 720, 2.0 / 720}));
  EXPECT_EQ(router.position(), (Point{900, 1082}));
  EXPECT_EQ(router.move(0, 10, 0), Result::position({300.0 / 720, 12.0 / 720}));
}

TEST_F(EdgeRouterTest, ResetReturnsTheNearestPointOfTheDoorway) {
  enterBelow();
  router.reposition({0.5, 0.5});  // (960, 1440)
  EXPECT_EQ(router.reset(), (Point{960, 1077}));
  EXPECT_FALSE(router.onPhone());

  // A phone hanging past the display's right end: the point is clamped to the segment's end,
  // then 3 points inside the display.
  EdgeRouter overhanging = *EdgeRouter::make(kMac, {1464, 1080, 720, 720});
  ASSERT_TRUE(overhanging.enter({1900, 1079.5}, {0, 3}, false));
  overhanging.reposition({1, 0.5});  // (2184, 1440)
  EXPECT_EQ(overhanging.reset(), (Point{1917, 1077}));
}

TEST_F(EdgeRouterTest, RepositionOnlyOnThePhoneAndInsideIt) {
  router.reposition({0.1, 0.1});
  EXPECT_EQ(router.position(), (Point{960, 1440}));
  enterBelow();
  for (const Point n : {Point{1.2, 0.5}, Point{-0.1, 0.5}, Point{0.5, kNaN}}) {
    router.reposition(n);
    EXPECT_EQ(router.position(), (Point{900, 1082}));
  }
  router.reposition({0, 1});
  EXPECT_EQ(router.position(), (Point{600, 1800}));
}

}  // namespace
}  // namespace korvane

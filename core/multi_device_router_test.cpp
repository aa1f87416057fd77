#include "core/multi_device_router.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace korvane {
namespace {

using Result = EdgeRouter::Result;

const DisplayGeometry kDisplay{"A", "Built-in", {0, 0, 1920, 1080}};
const Uuid kFirst = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kSecond = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// Both phones meet at the display's bottom-right corner: (1920, 864, 216, 216) on the right edge
// and (1704, 1080, 216, 216) on the bottom edge.
const DeviceLayout kRightNearCorner("A", DeviceSide::right, 0.9, 0.2, 0.2);
const DeviceLayout kBottomNearCorner("A", DeviceSide::bottom, 1812.0 / 1920, 0.2, 0.2);
const DeviceLayout kBottomCentre("A", DeviceSide::bottom, 0.5, 0.2, 0.2);  // (852, 1080, 216, 216)

constexpr Point kCorner{1919.5, 1079.5};
constexpr Point kDiagonal{3, 3};

RememberedDevice device(const Uuid& id, const DeviceLayout& layout, bool enabled = true) {
  return RememberedDevice(id, "iPhone", enabled, layout);
}

TEST(MultiDeviceRouterTest, EmptyRouterDoesNothing) {
  const std::vector<RememberedDevice> two = {device(kFirst, kBottomCentre),
                                             device(kSecond, kRightNearCorner)};
  const struct {
    const char* name;
    std::vector<RememberedDevice> devices;
    std::set<Uuid> ready;
    std::vector<DisplayGeometry> displays;
  } cases[] = {
      {"no devices", {}, {kFirst}, {kDisplay}},
      {"only disabled", {device(kFirst, kBottomCentre, false)}, {kFirst}, {kDisplay}},
      {"none ready", two, {}, {kDisplay}},
      {"overlapping each other",
       {device(kFirst, kBottomCentre),
        device(kSecond, DeviceLayout("A", DeviceSide::bottom, 0.52, 0.2, 0.2))},
       {kFirst, kSecond},
       {kDisplay}},
      {"display gone", two, {kFirst, kSecond}, {}},
  };
  for (const auto& c : cases) {
    MultiDeviceRouter router(c.devices, c.displays, c.ready);
    EXPECT_TRUE(router.isEmpty()) << c.name;
    EXPECT_TRUE(router.portals().empty()) << c.name;
    EXPECT_FALSE(router.enter({960, 1079.5}, {0, 3}, false)) << c.name;
    EXPECT_FALSE(router.move(0, 1, 0)) << c.name;
    EXPECT_FALSE(router.reset()) << c.name;
  }
}

TEST(MultiDeviceRouterTest, FirstDeviceWinsAtACorner) {
  for (const bool rightFirst : {true, false}) {
    const auto right = device(rightFirst ? kFirst : kSecond, kRightNearCorner);
    const auto bottom = device(rightFirst ? kSecond : kFirst, kBottomNearCorner);
    const std::vector devices =
        rightFirst ? std::vector{right, bottom} : std::vector{bottom, right};
    MultiDeviceRouter router(devices, {kDisplay}, {kFirst, kSecond});
    ASSERT_EQ(router.portals().size(), 2u);
    const auto entry = router.enter(kCorner, kDiagonal, false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, kFirst);
    EXPECT_EQ(router.activeID(), kFirst);
  }
}

class TwoPhonesTest : public ::testing::Test {
 protected:
  MultiDeviceRouter router{{device(kFirst, kBottomCentre), device(kSecond, kRightNearCorner)},
                           {kDisplay},
                           {kFirst, kSecond}};
};

TEST_F(TwoPhonesTest, InterestLiesAlongTheSharedEdgeLines) {
  EXPECT_TRUE(MultiDeviceRouter().interest().isNowhere());
  const PointerInterest interest = router.interest();
  const struct {
    Point at;
    double distance;
    bool reaches;
  } cases[] = {
      {{960, 1077.5}, 0, true},   // pressed against the bottom phone
      {{960, 1076}, 0, false},    // short of the press distance
      {{960, 1076}, 2, true},     // but two points away from it
      {{100, 1078}, 0, true},     // the whole edge line, also beside the phone
      {{1919, 10}, 0, true},      // the right phone's edge line
      {{1800, 900}, 100, false},  // well inside the display
      {{NAN, 500}, 0, true},      // unknown
  };
  for (const auto& c : cases)
    EXPECT_EQ(interest.reaches(c.at, c.distance), c.reaches) << c.at.x << ", " << c.at.y;
}

TEST_F(TwoPhonesTest, EntersOncePerStayOnTheMac) {
  ASSERT_TRUE(router.enter({960, 1079.5}, {0, 3}, false));
  EXPECT_EQ(router.activeID(), kFirst);
  // At the second phone's doorway while the first is active.
  EXPECT_FALSE(router.enter({1919.5, 1000}, {3, 0}, false));
  EXPECT_EQ(router.activeID(), kFirst);
}

TEST_F(TwoPhonesTest, ReturnEndsTheStayAndAnotherPhoneMayBeEntered) {
  ASSERT_TRUE(router.enter({960, 1079.5}, {0, 3}, false));
  const auto result = router.move(0, -10, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Result::returned({960, 1077}));
  EXPECT_FALSE(router.activeID());
  EXPECT_FALSE(router.move(0, 1, 0));
  const auto entry = router.enter({1919.5, 1000}, {3, 0}, false);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, kSecond);
}

TEST_F(TwoPhonesTest, MoveAndRepositionActOnTheActivePhone) {
  ASSERT_TRUE(router.enter({1919.5, 1000}, {3, 0}, false));
  router.reposition({0.5, 0.5});
  EXPECT_EQ(router.move(0, 0, 0), Result::position({0.5, 0.5}));
}

TEST_F(TwoPhonesTest, ResetAnswersOnlyWhenAPhoneWasActive) {
  EXPECT_FALSE(router.reset());
  ASSERT_TRUE(router.enter({960, 1079.5}, {0, 3}, false));
  EXPECT_EQ(router.reset(), (Point{960, 1077}));
  EXPECT_FALSE(router.activeID());
  EXPECT_FALSE(router.reset());
  EXPECT_TRUE(router.enter({960, 1079.5}, {0, 3}, false));
}

TEST(MultiDeviceRouterTest, RepeatedIdMovesTheRouteThatEntered) {
  // Two entries with one id skip each other in validation and both route; the motion must go to
  // the one the pointer entered, not to the first with that id.
  MultiDeviceRouter router({device(kFirst, kBottomCentre), device(kFirst, kRightNearCorner)},
                           {kDisplay}, {kFirst});
  ASSERT_EQ(router.portals().size(), 2u);
  ASSERT_TRUE(router.enter({1919.5, 1000}, {3, 0}, false));
  const auto result = router.move(-10, 0, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Result::returned({1917, 1000}));
}

// The router skips routes that cannot be entered and keeps their remembered location for them;
// it must answer exactly what asking every route in order answers. A second display lies beyond
// the right edge, below the phone there, so that moves can cross a doorway onto it, and the walk
// mixes small steps, presses against the edges, jumps, drags, zero deltas and non-finite input.
TEST(MultiDeviceRouterTest, AnswersAsAskingEveryRouteInOrder) {
  const DisplayGeometry beyond{"B", "Right", {1920, 540, 1920, 1080}};
  const Uuid third = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  const std::vector<RememberedDevice> devices = {
      device(kFirst, DeviceLayout("A", DeviceSide::right, 0.2, 0.2, 0.2)),
      device(kSecond, kBottomCentre),
      device(third, DeviceLayout("B", DeviceSide::bottom, 0.5, 0.2, 0.2)),
  };
  MultiDeviceRouter router(devices, {kDisplay, beyond}, {kFirst, kSecond, third});
  const std::vector<ScreenPortal> portals = router.portals();
  ASSERT_EQ(portals.size(), 3u);
  std::vector<std::pair<Uuid, EdgeRouter>> every;
  for (std::size_t i = 0; i < portals.size(); ++i)
    every.emplace_back(devices[i].id, *EdgeRouter::make(portals[i].mac(), portals[i].phone()));
  bool everyActive = false;
  const PointerInterest interest = router.interest();

  uint64_t seed = 12345;
  const auto next = [&seed](int range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed >> 33) % static_cast<uint64_t>(range));
  };
  Point at{960, 540};
  int entries = 0;
  for (int step = 0; step < 200000; ++step) {
    Point delta{static_cast<double>(next(9) - 4), static_cast<double>(next(9) - 4)};
    switch (next(12)) {
      case 0:  // a jump anywhere, also onto the display beyond
        delta = {static_cast<double>(next(3000) - 500), static_cast<double>(next(1400) - 200)};
        break;
      case 1:  // pressed against an edge
        at = next(2) ? Point{1919.5, at.y} : Point{at.x, 1079.5};
        break;
      case 2:
        delta = {0, delta.y};
        break;
      default:
        break;
    }
    at = at + delta;
    if (!kDisplay.frame.insetBy(-2).contains(at) && !beyond.frame.contains(at))
      at = {static_cast<double>(next(1920)), static_cast<double>(next(1080))};
    const Point location = next(500) == 0 ? Point{NAN, at.y} : at;
    const bool dragging = next(20) == 0;

    std::optional<MultiDeviceRouter::Entry> expected;
    if (!everyActive) {
      for (auto& [id, route] : every) {
        if (const auto point = route.enter(location, delta, dragging)) {
          expected = MultiDeviceRouter::Entry{id, *point};
          everyActive = true;
          break;
        }
      }
    }
    ASSERT_EQ(router.enter(location, delta, dragging), expected) << "step " << step;
    if (expected) {
      EXPECT_TRUE(interest.reaches(location, 0)) << "step " << step;
      ++entries;
      (void)router.reset();
      everyActive = false;
      for (auto& route : every)
        (void)route.second.reset();
    }
  }
  EXPECT_GT(entries, 100);
}

}  // namespace
}  // namespace korvane

/*
 * Checks DeviceLayout with worked rectangles, out-of-range values and dragged positions, mostly on
 * a 1920 by 1080 display at the origin. Two short tests at the end cover the vertical flip of
 * DesktopCoordinates and the text form of DeviceSide.
 */
#include "core/device_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/display_geometry.h"

namespace korvane {
namespace {

constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr Rect kDisplay{0, 0, 1920, 1080};

// Sizes come from fractions such as 2/3, which doubles cannot hold exactly, so the sides are
// compared within a small tolerance.
void expectRectNear(const Rect& actual, const Rect& expected, const char* name) {
  constexpr double kTolerance = 1e-9;
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << name;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << name;
  EXPECT_NEAR(actual.width, expected.width, kTolerance) << name;
  EXPECT_NEAR(actual.height, expected.height, kTolerance) << name;
}

struct RectCase {
  const char* name;
  Rect display;
  DeviceSide side;
  double offset;
  double width;
  double height;
  Rect expected;
};

TEST(DeviceLayoutTest, RectangleTouchesTheEdgeAndKeepsItsContact) {
  // In the left case the height is 0.2 * 1080 = 216 and the centre falls at -270, which would put
  // the top at -378. The overhang limit of 0.85 * 216 raises it to -183.6. In the right case the
  // top would be 1242 and is pulled back to 1080 - 32.4 = 1047.6.
  const RectCase cases[] = {
      {"centred under",
       kDisplay,
       DeviceSide::bottom,
       0.5,
       kTwoThirds,
       kTwoThirds,
       {600, 1080, 720, 720}},
      {"right, pushed past the bottom end",
       kDisplay,
       DeviceSide::right,
       1.25,
       0.2,
       0.2,
       {1920, 1047.6, 216, 216}},
      {"left, lower bound wins",
       kDisplay,
       DeviceSide::left,
       -0.25,
       1.3,
       0.2,
       {-1404, -183.6, 1404, 216}},
      {"top of a display above the origin",
       {1920, -200, 1440, 900},
       DeviceSide::top,
       0.05,
       0.4,
       0.4,
       {1812, -560, 360, 360}},
      {"bottom, pushed past the right end",
       kDisplay,
       DeviceSide::bottom,
       1.25,
       0.2,
       0.2,
       {1887.6, 1080, 216, 216}},
  };
  for (const auto& c : cases) {
    DeviceLayout layout("D", c.side, c.offset, c.width, c.height);
    expectRectNear(layout.rect(c.display), c.expected, c.name);
  }
}

TEST(DeviceLayoutTest, RectSanitizesACopyOfAnUnsanitizedLayout) {
  DeviceLayout layout;
  // Writing the fields directly skips the constructor's sanitizing, which is how a layout gets to
  // hold such values.
  layout.side = DeviceSide::bottom;
  layout.offset = kNaN;
  layout.width = 5;
  layout.height = kInfinity;
  const DeviceLayout before = layout;
  // Width 5 is clamped to 1.3, giving 1404, while the infinite height and the NaN offset fall back
  // to 2/3 and 0.5.
  expectRectNear(layout.rect(kDisplay), {960 - 0.5 * 1404, 1080, 1404, 720}, "repaired copy");
  // NaN is not equal to itself, so neither the offset nor the whole layout could be compared with
  // ==.
  EXPECT_TRUE(std::isnan(layout.offset));
  EXPECT_EQ(layout.width, before.width);
}

struct SanitizeCase {
  const char* name;
  double offset, width, height;
  double expectedOffset, expectedWidth, expectedHeight;
};

TEST(DeviceLayoutTest, ConstructorSanitizes) {
  // Infinite sizes become the default 2/3, while finite ones such as 1.31 and 0.19 move to the
  // nearest limit.
  const SanitizeCase cases[] = {
      {"non-finite", kNaN, kInfinity, -kInfinity, 0.5, kTwoThirds, kTwoThirds},
      {"above range", 3, 2, 1.31, 1.25, 1.3, 1.3},
      {"below range", -1, 0.01, 0.19, -0.25, 0.2, 0.2},
      {"inside range kept", 0.3, 0.5, 1.0, 0.3, 0.5, 1.0},
  };
  for (const auto& c : cases) {
    const DeviceLayout layout("ID", DeviceSide::top, c.offset, c.width, c.height);
    EXPECT_EQ(layout.offset, c.expectedOffset) << c.name;
    EXPECT_EQ(layout.width, c.expectedWidth) << c.name;
    EXPECT_EQ(layout.height, c.expectedHeight) << c.name;
    EXPECT_EQ(layout.displayID, "ID") << c.name;
    EXPECT_EQ(layout.side, DeviceSide::top) << c.name;
  }
}

struct SnapCase {
  const char* name;
  Point center;
  DeviceSide expectedSide;
  double expectedOffset;
};

TEST(DeviceLayoutTest, SnapChoosesSideAndOffset) {
  // The phone is 720 square here, so distances from the display's centre are divided by 1320
  // across and 900 down. The point far below and right measures 3 on both axes, and a tie goes to
  // top or bottom; its raw offset of 2.5625 is cut to 1.25. The far left point measures about -4.5
  // against -2.8, so left wins.
  const SnapCase cases[] = {
      {"display centre is a tie, goes to bottom", {960, 540}, DeviceSide::bottom, 0.5},
      {"just right of the display", {2300, 500}, DeviceSide::right, 500.0 / 1080},
      {"left", {-400, 300}, DeviceSide::left, 300.0 / 1080},
      {"above", {1000, -500}, DeviceSide::top, 1000.0 / 1920},
      {"far below and right, equal measures, offset clamped",
       {960 + 3 * 1320, 540 + 3 * 900},
       DeviceSide::bottom,
       1.25},
      {"far left along the top", {-5000, -2000}, DeviceSide::left, -0.25},
  };
  for (const auto& c : cases) {
    DeviceLayout layout("D", DeviceSide::bottom, 0.5, kTwoThirds, kTwoThirds);
    layout.snap(c.center, kDisplay);
    EXPECT_EQ(layout.side, c.expectedSide) << c.name;
    EXPECT_NEAR(layout.offset, c.expectedOffset, 1e-12) << c.name;
    // Snapping changes the side and the offset alone; size and display must survive the drag.
    EXPECT_EQ(layout.width, kTwoThirds) << c.name;
    EXPECT_EQ(layout.displayID, "D") << c.name;
  }
}

TEST(DeviceLayoutTest, SnappedFarOutsideStillKeepsContact) {
  DeviceLayout layout("D", DeviceSide::bottom, 0.5, kTwoThirds, kTwoThirds);
  layout.snap({960 + 3 * 1320, 540 + 3 * 900}, kDisplay);
  const Rect phone = layout.rect(kDisplay);
  EXPECT_EQ(phone.minY(), kDisplay.maxY());
  // The clamped offset 1.25 would put the phone's left edge at 2040. It is pulled back to 1812, so
  // 108 of its 720 units still face the display.
  EXPECT_NEAR(kDisplay.maxX() - phone.minX(), 0.15 * phone.width, 1e-9);
}

TEST(DeviceLayoutTest, SnapOnADegenerateDisplayStaysSanitized) {
  DeviceLayout layout("D", DeviceSide::left, 0.5, kTwoThirds, kTwoThirds);
  // Dividing by the zero-sized edge gives infinity, which must be replaced before it is stored as
  // the offset.
  layout.snap({10, 10}, {0, 0, 0, 0});
  EXPECT_TRUE(std::isfinite(layout.offset));
  // Comparisons with NaN are false, so a side is still chosen, and the NaN offset falls back to
  // the default.
  layout.snap({kNaN, 10}, kDisplay);
  EXPECT_EQ(layout.offset, 0.5);
}

TEST(DesktopCoordinatesTest, FlipIsItsOwnInverse) {
  const DesktopCoordinates coordinates{1080};
  const Rect rect{100, 0, 200, 50};
  // Flipping a rectangle also subtracts its height, 1080 - 0 - 50 = 1030, because its origin moves
  // to the opposite edge; a point at 80 simply becomes 1000.
  EXPECT_EQ(coordinates.flipped(rect), (Rect{100, 1030, 200, 50}));
  EXPECT_EQ(coordinates.flipped(coordinates.flipped(rect)), rect);
  EXPECT_EQ(coordinates.flipped(Point{5, 80}), (Point{5, 1000}));
}

TEST(DeviceSideTest, RawValuesAreExactLowerCase) {
  for (const DeviceSide side : allCases<DeviceSide>) {
    EXPECT_EQ(fromRaw<DeviceSide>(rawValue(side)), side);
  }
  EXPECT_EQ(fromRaw<DeviceSide>(std::string_view("bottom")), DeviceSide::bottom);
  // Matching is by exact case, and unknown or empty text yields no value instead of a default
  // side.
  EXPECT_FALSE(fromRaw<DeviceSide>(std::string_view("Left")));
  EXPECT_FALSE(fromRaw<DeviceSide>(std::string_view("")));
}

}  // namespace
}  // namespace korvane

/*
 * Pins down the shared-edge geometry with tables of named cases, where the name is printed when a
 * case fails. The common display is 1920 by 1080 at the origin. One table covers portals that
 * form, one the rectangles that are refused and one the moves that do or do not cross; a last test
 * covers phone-relative coordinates.
 */
#include "core/screen_portal.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

using Side = ScreenPortal::Side;
using Owner = ScreenPortal::Owner;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr Rect kMac{0, 0, 1920, 1080};

// One phone position against kMac, with the values make() is expected to derive from it. hint is
// the expected hintRect().
struct FormCase {
  const char* name;
  Rect phone;
  Side side;
  double axis, normal, start, end;
  bool vertical;
  Rect hint;
};

TEST(ScreenPortalTest, FormsOnTheTouchingEdge) {
  // The top case by numbers: the phone spans x from 1700 to 2100 and the display ends at 1920, so
  // the segment runs from 1700 to 1920 and the strip is 220 long.
  const FormCase cases[] = {
      {"bottom",
       {600, 1080, 720, 720},
       Side::bottom,
       1080,
       1,
       600,
       1320,
       false,
       {600, 1077, 720, 3}},
      {"right", {1920, 900, 300, 400}, Side::right, 1920, 1, 900, 1080, true, {1917, 900, 3, 180}},
      {"left", {-300, -100, 300, 400}, Side::left, 0, -1, 0, 300, true, {0, 0, 3, 300}},
      {"top", {1700, -500, 400, 500}, Side::top, 0, -1, 1700, 1920, false, {1700, 0, 220, 3}},
      {"right within tolerance",
       {1920.00005, 100, 300, 300},
       Side::right,
       1920,
       1,
       100,
       400,
       true,
       {1917, 100, 3, 300}},
  };
  for (const auto& c : cases) {
    const auto portal = ScreenPortal::make(kMac, c.phone);
    // ASSERT ends the test here, because the checks below dereference the portal.
    ASSERT_TRUE(portal) << c.name;
    EXPECT_EQ(portal->side(), c.side) << c.name;
    EXPECT_EQ(portal->axis(), c.axis) << c.name;
    EXPECT_EQ(portal->normal(), c.normal) << c.name;
    EXPECT_EQ(portal->start(), c.start) << c.name;
    EXPECT_EQ(portal->end(), c.end) << c.name;
    EXPECT_EQ(portal->vertical(), c.vertical) << c.name;
    EXPECT_EQ(portal->hintRect(), c.hint) << c.name;
  }
}

TEST(ScreenPortalTest, RefusesRectanglesWithoutASharedSegment) {
  // Corner contact passes the right-edge test, but the shared segment then runs from 1080 to 1080
  // and has no length. The gap of 0.001 is ten times kContactTolerance, so no edge touches at all.
  const struct {
    const char* name;
    Rect mac;
    Rect phone;
  } cases[] = {
      {"corner contact", kMac, {1920, 1080, 720, 720}},
      {"gap of 0.001", kMac, {1920.001, 100, 300, 300}},
      {"segment of 0.0001", kMac, {1920, 1079.9999, 300, 300}},
      {"apart", kMac, {3000, 0, 300, 300}},
      {"zero-width phone", kMac, {1920, 0, 0, 300}},
      {"negative-height display", {0, 0, 1920, -1080}, {1920, -500, 300, 300}},
      {"NaN display", {0, 0, kNaN, 1080}, {1920, 0, 300, 300}},
      {"infinite phone", kMac, {1920, 0, kInfinity, 300}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(ScreenPortal::make(c.mac, c.phone)) << c.name;
}

TEST(ScreenPortalTest, Crossing) {
  // The line is y = 1080 and the segment runs from x = 600 to 1320; the cases below are placed
  // around those values.
  const auto portal = ScreenPortal::make(kMac, {600, 1080, 720, 720});
  ASSERT_TRUE(portal);
  const struct {
    const char* name;
    Point a, b;
    Owner owner;
    std::optional<Point> expected;
  } cases[] = {
      {"straight down", {900, 1070}, {900, 1090}, Owner::mac, Point{900, 1080}},
      {"diagonal", {890, 1070}, {910, 1090}, Owner::mac, Point{900, 1080}},
      {"starts on the line", {900, 1080}, {900, 1081}, Owner::mac, Point{900, 1080}},
      {"ends on the line", {900, 1070}, {900, 1080}, Owner::mac, std::nullopt},
      {"wrong direction for the owner", {900, 1090}, {900, 1070}, Owner::mac, std::nullopt},
      {"from the phone", {900, 1090}, {900, 1070}, Owner::phone, Point{900, 1080}},
      {"segment end is inclusive", {1320, 1070}, {1320, 1090}, Owner::mac, Point{1320, 1080}},
      {"outside the segment", {1321, 1070}, {1321, 1090}, Owner::mac, std::nullopt},
      {"NaN", {kNaN, 1070}, {900, 1090}, Owner::mac, std::nullopt},
      {"infinite", {900, 1070}, {900, kInfinity}, Owner::mac, std::nullopt},
      // Finite, but the span overflows: no crossing rather than a NaN point.
      {"overflowing span", {-1.5e308, -1.5e308}, {1.5e308, 1.5e308}, Owner::mac, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portal->crossing(c.a, c.b, c.owner), c.expected) << c.name;
}

TEST(ScreenPortalTest, NormalizedPhonePointIsNotClamped) {
  const auto portal = ScreenPortal::make(kMac, {600, 1080, 720, 720});
  ASSERT_TRUE(portal);
  // (960 - 600) / 720 and (1440 - 1080) / 720 are both 0.5. In the next check, x = 240 lies 360 to
  // the left of the phone, which gives -0.5.
  EXPECT_EQ(portal->normalizedPhonePoint({960, 1440}), (Point{0.5, 0.5}));
  EXPECT_EQ(portal->normalizedPhonePoint({240, 1080}), (Point{-0.5, 0}));
}

}  // namespace
}  // namespace korvane

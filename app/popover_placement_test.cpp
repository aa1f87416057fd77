/*
 * Compares whole window frames against one fixed available area, for clicks near its edges, a
 * click inside it, no click at all, and a window taller than the area.
 */
#include "app/popover_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane {
namespace {

// A 1920×1080 screen whose top 28 points are a panel.
constexpr Rect kAvailable{0, 28, 1920, 1052};
constexpr Point kSize{340, 500};

TEST(PopoverPlacementTest, OpensAtTheClickAndStaysOnTheScreen) {
  struct Case {
    std::string name;
    std::optional<Point> anchor;
    Rect frame;
  };
  // The area spans y 28 to 1080 with its middle at 554: a click at y 14 gives 18, raised to 28,
  // while one at 1070 gives 1070 - 4 - 500 = 566.
  const Case cases[] = {
      {"centred under a click in a top panel", Point{960, 14}, {790, 28, 340, 500}},
      {"below the click when it is inside the area", Point{960, 100}, {790, 104, 340, 500}},
      {"right edge: pulled back inside", Point{1910, 14}, {1580, 28, 340, 500}},
      {"left edge: pulled back inside", Point{5, 14}, {0, 28, 340, 500}},
      {"bottom panel: above the click", Point{960, 1070}, {790, 566, 340, 500}},
      {"no anchor: the top-right corner", std::nullopt, {1576, 32, 340, 500}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PopoverPlacement::frame(c.anchor, kSize, kAvailable), c.frame) << c.name;
}

TEST(PopoverPlacementTest, ATallerWindowThanTheScreenStartsAtItsTop) {
  // The click is in the lower half, so y starts at 900 - 4 - 2000 = -1104; the lower bound is
  // applied last and wins, giving 28.
  const Rect frame = PopoverPlacement::frame(Point{960, 900}, {340, 2000}, kAvailable);
  EXPECT_EQ(frame.y, kAvailable.minY());
}

}  // namespace
}  // namespace korvane

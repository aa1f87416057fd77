/*
 * Checks how platform screens become arrangement displays and how those are labelled, using a
 * simulated screen service and hand-made geometries.
 */
#include "app/display_list.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_screen_service.h"

namespace korvane {
namespace {

TEST(DisplayListTest, ScreensWithoutAnIdentityAreLeftOut) {
  const Uuid primary = *Uuid::parse("11111111-2222-3333-4444-555555555555");
  const Uuid side = *Uuid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  // The unidentified screen sits between two identified ones, so the result also shows that their
  // order survives the gap.
  SimScreenService screens({
      {primary, "Built-in", {0, 0, 1920, 1080}},
      {std::nullopt, "Projector", {0, -768, 1024, 768}},
      {side, "", {1920, 0, 1440, 900}},
  });
  // The second id is parsed from lower case but expected in upper case, the form `uuidString()`
  // gives. Its empty name passes through unchanged; the placeholder is added only by
  // `displayLabel`.
  EXPECT_EQ(currentDisplays(screens),
            (std::vector<DisplayGeometry>{
                {"11111111-2222-3333-4444-555555555555", "Built-in", {0, 0, 1920, 1080}},
                {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "", {1920, 0, 1440, 900}},
            }));
}

TEST(DisplayListTest, Labels) {
  const DisplayGeometry a{"A", "Built-in", {0, 0, 1920, 1080}};
  const DisplayGeometry b{"B", "DELL U2720Q", {1920, 0, 2560, 1440}};
  const DisplayGeometry unnamed{"C", "", {0, 1080, 800, 600}};
  const DisplayGeometry gone{"Z", "Gone", {}};
  struct Case {
    DisplayGeometry display;
    std::vector<DisplayGeometry> displays;
    std::string expected;
  };
  // The label follows the list, not the display: `a` is "Mac" alone but "1 · Built-in" beside `b`.
  const Case cases[] = {
      {a, {a}, "Mac"},
      {a, {}, "Mac"},
      {a, {a, b}, "1 · Built-in"},
      {b, {a, b}, "2 · DELL U2720Q"},
      {unnamed, {a, b, unnamed}, "3 · 显示器"},
      // A display no longer in the list counts as the first.
      {gone, {a, b}, "1 · Gone"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(displayLabel(c.display, c.displays), c.expected);
}

}  // namespace
}  // namespace korvane

/*
 * Feeds BarrierPlan small desktop layouts and compares what it plans and how it reads an
 * activation. A case gives display frames, phone frames, the portal's zones and a rule set;
 * displaysOf and portalsOf turn the frames into the planner's input, and BarrierPlan::make joins
 * them with the zones. Barriers are compared in zone coordinates, while an entered point comes
 * back in desktop coordinates. The last test checks separately how a rule set is picked from the
 * desktop's name.
 */
#include "platform/linux/wayland/barrier_planner.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

using Kind = BarrierActivation::Kind;

// The two displays meet at x = 1920, so that line is an inner edge of the desktop; the outer right
// edge is x = 3840.
constexpr Rect kLeft{0, 0, 1920, 1080};
constexpr Rect kRight{1920, 0, 1920, 1080};

// The id is the size of the list before the push, so displays are called "0", "1" and so on in the
// order given.
std::vector<DisplayGeometry> displaysOf(const std::vector<Rect>& frames) {
  std::vector<DisplayGeometry> displays;
  for (const Rect& frame : frames)
    displays.push_back({std::to_string(displays.size()), "Display", frame});
  return displays;
}

// The result of make is dereferenced unchecked, so a pair must be one that make accepts: here each
// phone touches an edge of its display.
std::vector<ScreenPortal> portalsOf(const std::vector<std::pair<Rect, Rect>>& pairs) {
  std::vector<ScreenPortal> portals;
  for (const auto& [mac, phone] : pairs)
    portals.push_back(*ScreenPortal::make(mac, phone));
  return portals;
}

struct PlanCase {
  const char* name;
  std::vector<Rect> displays;
  // The display's frame comes first, then the phone's, both in desktop coordinates.
  std::vector<std::pair<Rect, Rect>> portals;
  // Written as width, height, x, y, unlike Rect, which starts with the position.
  std::vector<PortalZone> zones;
  CompositorRules rules;
  // Written as id, then both ends of the line. Ends are inclusive: a phone at x 600 and 720 wide
  // ends at 600 + 720 - 1 = 1319.
  std::vector<PointerBarrier> barriers;
  // Indices into the portals, counted from 0, whereas barrier ids count from 1.
  std::vector<std::size_t> unreachable;
};

// A barrier may only lie where no other zone continues past the edge. With a phone at y 980 to
// 1380 and the neighbour reaching down to 1080, a segment from 1080 to 1379 remains; under
// whole-edge rules nothing does, and the portal is listed as unreachable. On a zone of scale 2 the
// numbers halve: y 400 to 1200 becomes 200 to 599.
TEST(BarrierPlanTest, PlansBarriersOnTheOutsideOfTheZones) {
  const PlanCase cases[] = {
      {"phone under one display, segment",
       {kLeft},
       {{kLeft, {600, 1080, 720, 720}}},
       {{1920, 1080, 0, 0}},
       CompositorRules::gnome(),
       {{1, 600, 1080, 1319, 1080}},
       {}},
      {"phone under one display, whole edge",
       {kLeft},
       {{kLeft, {600, 1080, 720, 720}}},
       {{1920, 1080, 0, 0}},
       CompositorRules::kde(),
       {{1, 0, 1080, 1919, 1080}},
       {}},
      {"phone on the outer edge of the second display",
       {kLeft, kRight},
       {{kRight, {3840, 200, 400, 400}}},
       {{1920, 1080, 0, 0}, {1920, 1080, 1920, 0}},
       CompositorRules::gnome(),
       {{1, 3840, 200, 3840, 599}},
       {}},
      {"phone hanging past the display's end is cut at the zone",
       {kLeft},
       {{kLeft, {1920, 900, 400, 400}}},
       {{1920, 1080, 0, 0}},
       CompositorRules::gnome(),
       {{1, 1920, 900, 1920, 1079}},
       {}},
      // The taller display's left edge is shared with the other display down to y = 1080.
      {"edge partly shared: only the outside part, as a segment",
       {kLeft, {1920, 0, 1920, 1440}},
       {{{1920, 0, 1920, 1440}, {1520, 980, 400, 400}}},
       {{1920, 1080, 0, 0}, {1920, 1440, 1920, 0}},
       CompositorRules::gnome(),
       {{1, 1920, 1080, 1920, 1379}},
       {}},
      {"edge partly shared: no whole edge exists",
       {kLeft, {1920, 0, 1920, 1440}},
       {{{1920, 0, 1920, 1440}, {1520, 980, 400, 400}}},
       {{1920, 1080, 0, 0}, {1920, 1440, 1920, 0}},
       CompositorRules::kde(),
       {},
       {0}},
      {"segment wholly on a shared edge",
       {kLeft, {1920, 0, 1920, 1440}},
       {{{1920, 0, 1920, 1440}, {1520, 100, 400, 400}}},
       {{1920, 1080, 0, 0}, {1920, 1440, 1920, 0}},
       CompositorRules::gnome(),
       {},
       {0}},
      {"device pixels onto a zone of scale 2",
       {{0, 0, 3840, 2160}},
       {{{0, 0, 3840, 2160}, {3840, 400, 800, 800}}},
       {{1920, 1080, 0, 0}},
       CompositorRules::gnome(),
       {{1, 1920, 200, 1920, 599}},
       {}},
      {"ids follow the portals",
       {kLeft, kRight},
       {{kLeft, {-400, 100, 400, 400}}, {kRight, {2000, 1080, 400, 400}}},
       {{1920, 1080, 0, 0}, {1920, 1080, 1920, 0}},
       CompositorRules::gnome(),
       {{1, 0, 100, 0, 499}, {2, 2000, 1080, 2399, 1080}},
       {}},
      {"a display without a zone plans nothing",
       {kLeft, kRight},
       {{kRight, {3840, 200, 400, 400}}},
       {{1920, 1080, 0, 0}},
       CompositorRules::gnome(),
       {},
       {0}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The 7 is an arbitrary zone set number; it has to come out of the plan unchanged.
    const BarrierPlan plan =
        BarrierPlan::make(portalsOf(c.portals), displaysOf(c.displays), {c.zones, 7}, c.rules);
    EXPECT_EQ(plan.zoneSet(), 7U);
    EXPECT_EQ(plan.barriers(), c.barriers);
    EXPECT_EQ(plan.unreachable(), c.unreachable);
  }
}

struct ActivationCase {
  const char* name;
  CompositorRules rules;
  // Empty when the compositor does not report an id, so the plan must go by the cursor.
  std::optional<uint32_t> barrierID;
  Point cursor;
  // Either enter with the portal's index and a point on the edge, or release with a point inside
  // the zone.
  BarrierActivation expected;
};

// Phone A under the left display at x 600..1320, phone B right of the right display at y 200..600.
TEST(BarrierPlanTest, ReadsAnActivationAgainstTheRealSegment) {
  // With whole edges the barrier is longer than the phone, so a hit beside the phone gives the
  // pointer back one pixel inside the zone: (300, 1090) becomes (300, 1079). Past a corner both
  // coordinates are clamped, (1930, 1090) to (1919, 1079).
  const ActivationCase cases[] = {
      {"by id, on the line",
       CompositorRules::gnome(),
       1,
       {700, 1080},
       BarrierActivation::enter(0, {700, 1080})},
      {"by id, the second portal",
       CompositorRules::gnome(),
       2,
       {3840, 300},
       BarrierActivation::enter(1, {3840, 300})},
      {"whole edge, inside the segment, beyond the line",
       CompositorRules::kde(),
       std::nullopt,
       {700, 1090},
       BarrierActivation::enter(0, {700, 1080})},
      {"whole edge, left of the segment",
       CompositorRules::kde(),
       std::nullopt,
       {300, 1090},
       BarrierActivation::release({300, 1079})},
      {"whole edge, above the segment",
       CompositorRules::kde(),
       std::nullopt,
       {3849, 100},
       BarrierActivation::release({3839, 100})},
      {"whole edge, the corner is kept inside the zone",
       CompositorRules::kde(),
       std::nullopt,
       {1930, 1090},
       BarrierActivation::release({1919, 1079})},
      {"unknown id falls back to the nearest",
       CompositorRules::gnome(),
       0,
       {3840, 500},
       BarrierActivation::enter(1, {3840, 500})},
  };
  // The layout is the same for each case; only the rules and the activation differ.
  const std::vector<Rect> displays{kLeft, kRight};
  const auto portals = portalsOf({{kLeft, {600, 1080, 720, 720}}, {kRight, {3840, 200, 400, 400}}});
  const PortalZones zones{{{1920, 1080, 0, 0}, {1920, 1080, 1920, 0}}, 0};
  for (const ActivationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BarrierPlan plan = BarrierPlan::make(portals, displaysOf(displays), zones, c.rules);
    EXPECT_EQ(plan.activate(c.barrierID, c.cursor), c.expected);
  }
}

// The phone's edge at x 1200 to 2200 is 600 to 1100 in the zone. A cursor at 700 lies within it
// and enters at 700 * 2 = 1400 on the desktop; one at 500 misses it, and its release point stays
// in zone coordinates.
TEST(BarrierPlanTest, MapsAScaledActivationBackToTheDesktop) {
  const Rect display{0, 0, 3840, 2160};
  const BarrierPlan plan =
      BarrierPlan::make(portalsOf({{display, {1200, 2160, 1000, 1000}}}), displaysOf({display}),
                        {{{1920, 1080, 0, 0}}, 0}, CompositorRules::kde());
  EXPECT_EQ(plan.activate(std::nullopt, {700, 1090}), BarrierActivation::enter(0, {1400, 2160}));
  EXPECT_EQ(plan.activate(std::nullopt, {500, 1090}), BarrierActivation::release({500, 1079}));
}

// Portals and displays stay the same while the zone shrinks from 1920 to 960 wide, so a plan must
// be made anew for each zone set. The segment 600 to 1319 becomes 300 to 659, and an activation at
// 400 maps back to 800.
TEST(BarrierPlanTest, FollowsChangedZones) {
  const auto portals = portalsOf({{kLeft, {600, 1080, 720, 720}}});
  const auto displays = displaysOf({kLeft});
  const BarrierPlan before =
      BarrierPlan::make(portals, displays, {{{1920, 1080, 0, 0}}, 3}, CompositorRules::gnome());
  // The same monitor switched to scale 2: the zone halves, the barrier follows.
  const BarrierPlan after =
      BarrierPlan::make(portals, displays, {{{960, 540, 0, 0}}, 4}, CompositorRules::gnome());
  EXPECT_EQ(before.barriers(), (std::vector<PointerBarrier>{{1, 600, 1080, 1319, 1080}}));
  EXPECT_EQ(after.zoneSet(), 4U);
  EXPECT_EQ(after.barriers(), (std::vector<PointerBarrier>{{1, 300, 540, 659, 540}}));
  EXPECT_EQ(after.activate(1, {400, 540}), BarrierActivation::enter(0, {800, 1080}));
}

TEST(CompositorRulesTest, ChoosesByDesktop) {
  // The name may stand behind another entry of the list, and a desktop that is not known gets the
  // conservative rules.
  const std::pair<const char*, CompositorRules> cases[] = {
      {"GNOME", CompositorRules::gnome()},   {"ubuntu:GNOME", CompositorRules::gnome()},
      {"KDE", CompositorRules::kde()},       {"XFCE", CompositorRules::conservative()},
      {"", CompositorRules::conservative()},
  };
  for (const auto& [desktop, rules] : cases) {
    SCOPED_TRACE(desktop);
    // Compares each field; kde and conservative differ in reenableWorks alone.
    EXPECT_EQ(CompositorRules::forDesktop(desktop), rules);
  }
}

}  // namespace
}  // namespace korvane

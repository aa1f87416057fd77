/*
 * Pins the arrangement map's geometry and gesture rules with hand-computed numbers. A test fills
 * the map through setUp, drives it with drags, nudges or size steps, and then reads the draft, the
 * tiles and the bounds. Ending a drag goes through a fake store that counts calls and writes
 * accepted layouts back into the map, so later reads see them as they would in the application.
 * Desktop distances are converted to view points before a drag reaches the map. Geometry is
 * compared within a tolerance, while layouts that must survive untouched are compared exactly.
 */
#include "ui/arrangement_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvane {
namespace {

// As a phone size this is a fraction of its display's shorter side: 1080 x 2/3 = 720 points on
// kPrimary and 900 x 2/3 = 600 on kSide.
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kTolerance = 1e-9;
const std::string kA = "11111111-2222-3333-4444-555555555555";
const std::string kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const DisplayGeometry kPrimary{kA, "Built-in", {0, 0, 1920, 1080}};
// Touches kPrimary along x = 1920. Its shorter side is 900, so the same size fraction gives a
// smaller phone here.
const DisplayGeometry kSide{kB, "DELL", {1920, 0, 1440, 900}};
const Uuid kPhone = *Uuid::parse("0A000000-0000-4000-8000-000000000001");
const Uuid kOther = *Uuid::parse("0B000000-0000-4000-8000-000000000002");

void expectRectNear(const Rect& actual, const Rect& expected, const std::string& name) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << name;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << name;
  EXPECT_NEAR(actual.width, expected.width, kTolerance) << name;
  EXPECT_NEAR(actual.height, expected.height, kTolerance) << name;
}

// Gives width and height the same fraction, so the phone is square; a case that needs unequal
// sides builds its layout itself.
RememberedDevice phone(const Uuid& id,
                       const std::string& display,
                       DeviceSide side,
                       double offset,
                       double size = kTwoThirds,
                       bool enabled = true) {
  return {id, "iPhone", enabled, DeviceLayout(display, side, offset, size, size)};
}

// The map over a store that keeps what it accepts, as the application model does.
class ArrangementMapTest : public ::testing::Test {
 protected:
  // Not the framework's SetUp hook, so it runs only when a test calls it. It replaces the inputs
  // and nothing else: a selection, draft, gesture, notice or store count carries over, so a loop
  // must end its drag before the next case.
  void setUp(std::vector<DisplayGeometry> displays, std::vector<RememberedDevice> devices) {
    map.setAreaWidth(300);
    map.setDisplays(std::move(displays));
    stored = std::move(devices);
    map.setDevices(stored);
  }

  // Counts the call before looking at accept, so refused layouts count too. Accepted ones go into
  // stored and then back into the map, without which the map would show the old layout again once
  // its draft is gone. The lambda holds the fixture's address and reads accept at the time of the
  // call.
  ArrangementMap::Store store() {
    return [this](const Uuid& id, const DeviceLayout& layout) {
      ++stores;
      if (!accept)
        return false;
      for (auto& d : stored) {
        if (d.id == id)
          d.layout = layout;
      }
      map.setDevices(stored);
      return true;
    };
  }

  // A drag of `id` by a desktop distance, in view points at the gesture's scale.
  void dragBy(const Uuid& id, double dx, double dy, bool resize = false) {
    // Once a drag runs, its own scale must be used, as the map converts back with it. The distance
    // is the total since the drag began, so a second call replaces the first and does not add to
    // it.
    const double s = map.gesture() ? map.gesture()->scale : map.scale();
    map.change(id, {dx * s, dy * s}, resize);
  }

  // Needs a draft for the id, which exists only between a change and the end of its drag; at()
  // throws otherwise.
  [[nodiscard]] const DeviceLayout& draftOf(const Uuid& id) const { return map.draft().at(id); }
  [[nodiscard]] const DeviceLayout& storedOf(const Uuid& id) const {
    return std::find_if(stored.begin(), stored.end(),
                        [&](const RememberedDevice& d) { return d.id == id; })
        ->layout;
  }

  ArrangementMap map;
  std::vector<RememberedDevice> stored;
  int stores = 0;
  bool accept = true;
};

// The displays' bounding box grows on each side by the largest phone side plus 60, but by at least
// 360, or by 720 when no phones are remembered. With no displays the box is 1920 x 1080 at the
// origin.
TEST_F(ArrangementMapTest, BoundsGrowTheDisplaysByTheLargestPhoneMargin) {
  struct Case {
    const char* name;
    std::vector<DisplayGeometry> displays;
    std::vector<RememberedDevice> devices;
    Rect expected;
  };
  // Growth counts twice in the size: 780 on each side turns 1920 x 1080 into 3480 x 2640. A side
  // of 1.3 is 1404 points on A and gives 1464; on B it is 900 x 1.3 = 1170, giving 1230 around the
  // joint 3360 x 1080 box.
  const Case cases[] = {
      {"no displays", {}, {}, {-720, -720, 3360, 2520}},
      {"no displays, a phone without its display",
       {},
       {phone(kPhone, kA, DeviceSide::bottom, 0.5)},
       {-360, -360, 2640, 1800}},
      {"one display, no phones", {kPrimary}, {}, {-720, -720, 3360, 2520}},
      // 1080 x 2/3 + 60 = 780.
      {"a 2/3 phone",
       {kPrimary},
       {phone(kPhone, kA, DeviceSide::bottom, 0.5)},
       {-780, -780, 3480, 2640}},
      // 1080 x 0.2 + 60 = 276, below the least expansion.
      {"a small phone",
       {kPrimary},
       {phone(kPhone, kA, DeviceSide::bottom, 0.5, 0.2)},
       {-360, -360, 2640, 1800}},
      {"the larger side counts",
       {kPrimary},
       {{kPhone, "iPhone", true, DeviceLayout(kA, DeviceSide::left, 0.5, 1.3, 0.2)}},
       {-1464, -1464, 4848, 4008}},
      {"two displays, margin of B's short side",
       {kPrimary, kSide},
       {phone(kPhone, kB, DeviceSide::bottom, 0.5, 1.3)},
       {-1230, -1230, 5820, 3540}},
  };
  for (const auto& c : cases) {
    setUp(c.displays, c.devices);
    expectRectNear(map.bounds(), c.expected, c.name);
  }
}

TEST_F(ArrangementMapTest, ScaleAndOriginCentreTheBoundsInTheArea) {
  setUp({kPrimary}, {});
  // The bounds are 3360 x 2520 here. The width would allow 300 / 3360 = 0.0893 and the height 218
  // / 2520 = 0.0865, so the smaller keeps both inside the area.
  const double s = std::min(300.0 / 3360, 218.0 / 2520);
  EXPECT_NEAR(map.scale(), 0.0865, 1e-4);
  EXPECT_NEAR(map.scale(), s, kTolerance);
  // The bounds fill the height and sit centred across the width.
  const Rect drawn = map.viewRect(map.bounds());
  // About 300 - 290.7 = 9.3 view points of width are left over and split evenly between the two
  // sides.
  expectRectNear(drawn, {(300 - 3360 * s) / 2, 0, 3360 * s, 218}, "bounds");
  // The bounds start 720 desktop points left of and above the display, so its tile is inset by
  // that much at scale.
  expectRectNear(map.displayTiles().at(0).frame, {drawn.x + 720 * s, 720 * s, 1920 * s, 1080 * s},
                 "display");
  // The display's own name, Built-in, does not appear on its tile.
  EXPECT_EQ(map.displayTiles().at(0).label, "Mac");
}

TEST_F(ArrangementMapTest, NoDisplaysDrawNoTiles) {
  setUp({}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  map.selected = kPhone;
  EXPECT_TRUE(map.displayTiles().empty());
  EXPECT_TRUE(map.deviceTiles().empty());
  EXPECT_FALSE(map.handle());
  // A phone whose display is absent has no rectangle to start from, so neither a drag nor a nudge
  // has any effect.
  map.change(kPhone, {50, 0}, false);
  EXPECT_FALSE(map.gesture());
  map.nudge(kPhone, 40, 0, store());
  EXPECT_EQ(stores, 0);
}

TEST_F(ArrangementMapTest, AreaWithoutWidthStartsNoDrag) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  map.setAreaWidth(0);
  // With no width the scale comes to zero, and a view distance could not be turned back into
  // desktop points.
  map.change(kPhone, {30, 0}, false);
  EXPECT_FALSE(map.gesture());
  EXPECT_TRUE(map.draft().empty());
}

TEST_F(ArrangementMapTest, TilesCarryTheirColourState) {
  // Two phones sharing a stretch of the bottom edge are both invalid.
  setUp({kPrimary, kSide}, {phone(kPhone, kA, DeviceSide::bottom, 0.5),
                            phone(kOther, kA, DeviceSide::bottom, 0.6, kTwoThirds, false),
                            phone(Uuid::random(), kB, DeviceSide::bottom, 0.5),
                            phone(Uuid::random(), "gone", DeviceSide::bottom, 0.5)});
  map.selected = stored[2].id;
  const auto tiles = map.deviceTiles();
  // The fourth phone names a display that is not in the list and gets no tile.
  ASSERT_EQ(tiles.size(), 3u);
  // Centres at 960 and 1152 with a width of 720 give the stretches 600 to 1320 and 792 to 1512,
  // which overlap from 792 to 1320. Being disabled does not take the second phone out of this
  // check, so both turn red.
  EXPECT_FALSE(tiles[0].valid);
  EXPECT_EQ(tiles[0].color, TileColor::red);
  EXPECT_TRUE(tiles[0].marker) << "an invalid enabled phone keeps its (red) marker";
  EXPECT_FALSE(tiles[1].enabled);
  EXPECT_EQ(tiles[1].color, TileColor::red);
  EXPECT_FALSE(tiles[1].marker) << "a disabled phone has no marker";
  EXPECT_TRUE(tiles[2].valid);
  EXPECT_TRUE(tiles[2].selected);
  EXPECT_EQ(tiles[2].color, TileColor::accent);

  map.selected.reset();
  EXPECT_EQ(map.deviceTiles()[2].color, TileColor::secondary);
  EXPECT_EQ(map.displayTiles()[1].label, "2 · DELL");
}

TEST_F(ArrangementMapTest, MarkerLiesAlongTheSharedEdge) {
  struct Case {
    const char* name;
    DeviceSide side;
    // In the desktop plane, before scaling: (along start, across position, length).
    double start;
    double across;
    double length;
  };
  // 2/3 phones (720 points) centred on each side of (0, 0, 1920, 1080).
  const Case cases[] = {
      {"bottom", DeviceSide::bottom, 600, 1080, 720},
      {"top", DeviceSide::top, 600, 0, 720},
      // A 720-point phone centred on the 1080-point edge faces it over its whole height.
      {"left", DeviceSide::left, 180, 0, 720},
      {"right", DeviceSide::right, 180, 1920, 720},
  };
  for (const auto& c : cases) {
    setUp({kPrimary}, {phone(kPhone, kA, c.side, 0.5)});
    const double s = map.scale();
    const Point o = map.origin();
    const bool horizontal = c.side == DeviceSide::bottom || c.side == DeviceSide::top;
    // The strip is 3 view points thick at whatever scale and straddles the edge, hence the 1.5
    // taken off; its start and length do scale with the map. For the bottom the start is 1920 x
    // 0.5 - 360 = 600, for the left 1080 x 0.5 - 360 = 180.
    const Rect expected = horizontal
                              ? Rect{o.x + c.start * s, o.y + c.across * s - 1.5, c.length * s, 3}
                              : Rect{o.x + c.across * s - 1.5, o.y + c.start * s, 3, c.length * s};
    const auto tiles = map.deviceTiles();
    ASSERT_EQ(tiles.size(), 1u);
    ASSERT_TRUE(tiles[0].marker) << c.name;
    expectRectNear(*tiles[0].marker, expected, c.name);
  }
}

TEST_F(ArrangementMapTest, HandleSitsOnTheSelectedTilesCorner) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  EXPECT_FALSE(map.handle());
  map.selected = kPhone;
  const auto handle = map.handle();
  ASSERT_TRUE(handle);
  const Rect tile = map.deviceTiles()[0].frame;
  // The 32-point area reaches 15 past the tile's corner, so it starts 32 - 15 = 17 before it. Its
  // centre is then 1 before the corner, and the 9-point square around that centre starts 1 + 4.5 =
  // 5.5 before it.
  expectRectNear(handle->hitArea, {tile.maxX() - 17, tile.maxY() - 17, 32, 32}, "hit area");
  expectRectNear(handle->square, {tile.maxX() - 5.5, tile.maxY() - 5.5, 9, 9}, "square");
  EXPECT_EQ(handle->color, TileColor::accent);
}

TEST_F(ArrangementMapTest, MoveFollowsThePointerAndStoresOnceAtTheEnd) {
  // (600, 1080, 720, 720), centre (960, 1440).
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  const Rect bounds = map.bounds();
  // A change with no distance still starts the gesture, captures the phone's rectangle and selects
  // the phone.
  map.change(kPhone, {0, 0}, false);
  ASSERT_TRUE(map.gesture());
  EXPECT_EQ(map.selected, kPhone);
  EXPECT_FALSE(map.gesture()->resize);
  expectRectNear(map.gesture()->frame, {600, 1080, 720, 720}, "frame at the start");

  // Along the bottom, nx = (x - 960) / 1320 stays below ny = 900 / 900 until x passes 2280.
  dragBy(kPhone, 1310, 0);
  // The centre is at 960 + 1310 = 2270, so nx = 1310 / 1320 is still below ny = 1.
  EXPECT_EQ(draftOf(kPhone).side, DeviceSide::bottom);
  EXPECT_NEAR(draftOf(kPhone).offset, 2270.0 / 1920, kTolerance);
  // Measured from the start of the drag, not from the last call: the centre is at 2290 and nx =
  // 1330 / 1320 just exceeds 1, so the phone turns to the right side.
  dragBy(kPhone, 1330, 0);
  EXPECT_EQ(draftOf(kPhone).side, DeviceSide::right);
  // The centre's height gives 1440 / 1080 = 1.33, which is held to the largest offset, 1.25.
  EXPECT_NEAR(draftOf(kPhone).offset, 1.25, kTolerance);
  // The phone is drawn where the draft puts it, the map does not rescale.
  expectRectNear(map.devices()[0].layout.rect(kPrimary.frame), draftOf(kPhone).rect(kPrimary.frame),
                 "drawn from the draft");
  expectRectNear(map.bounds(), bounds, "frozen bounds");
  // Puts the centre at (960 + 1820, 1440 - 940) = (2780, 500), level with the display, so the
  // offset is no longer clamped.
  dragBy(kPhone, 1320 + 500, -1440 + 500);
  EXPECT_EQ(draftOf(kPhone).side, DeviceSide::right);
  EXPECT_NEAR(draftOf(kPhone).offset, 500.0 / 1080, kTolerance);
  EXPECT_EQ(stores, 0);

  map.commit(kPhone, store());
  // Four changes and one drop make a single stored layout.
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(storedOf(kPhone).side, DeviceSide::right);
  EXPECT_TRUE(map.draft().empty());
  EXPECT_FALSE(map.gesture());
  EXPECT_FALSE(map.notice());
}

TEST_F(ArrangementMapTest, MoveChoosesTheNearestDisplayAndTheFirstOnATie) {
  struct Case {
    const char* name;
    std::vector<DisplayGeometry> displays;
    Point center;
    std::string expected;
  };
  const DisplayGeometry left{kA, "L", {0, 0, 1000, 1000}};
  const DisplayGeometry right{kB, "R", {2000, 0, 1000, 1000}};
  // From A's bottom at 0.95, (1464, 1080, 720, 720): A is (x - 1920, 360) away, B is 540 below.
  const Case cases[] = {
      {"nearer A", {kPrimary, kSide}, {2300, 1440}, kA},
      {"nearer B", {kPrimary, kSide}, {2350, 1440}, kB},
      {"inside B", {kPrimary, kSide}, {2500, 400}, kB},
      {"tie goes to the first", {left, right}, {1500, 500}, kA},
      {"tie goes to the first, in list order", {right, left}, {1500, 500}, kB},
  };
  // Distance is the straight line from the phone's centre to the nearest point of a display. At x
  // = 2300 A is the root of 380 x 380 + 360 x 360, about 523, away and B 540; at x = 2350 A is
  // about 561 away, so B wins. Midway between the two 1000-point displays both distances are 500
  // and list order decides.
  for (const auto& c : cases) {
    setUp(c.displays, {phone(kPhone, c.displays[0].id, DeviceSide::bottom, 0.95)});
    map.change(kPhone, {0, 0}, false);
    const Rect start = map.gesture()->frame;
    dragBy(kPhone, c.center.x - start.midX(), c.center.y - start.midY());
    EXPECT_EQ(draftOf(kPhone).displayID, c.expected) << c.name;
    // Ends the drag without storing. Otherwise the next case's change would continue this gesture
    // with its old frame and scale.
    map.disappear();
  }
}

TEST_F(ArrangementMapTest, HandleDragGrowsByTheDragDistance) {
  struct Case {
    const char* name;
    double dx;
    double dy;
    double width;
    double height;
  };
  // Each side changes by the distance over the display's shorter side, 1080, and is then held
  // between 0.2 and 1.3 by itself. Dragging 2000 left would take the width to 2/3 - 1.85, so it
  // stops at 0.2, while 300 up leaves a height of 0.389.
  const Case cases[] = {
      {"100 right, 50 down", 100, 50, kTwoThirds + 100.0 / 1080, kTwoThirds + 50.0 / 1080},
      {"shrunk to the least width", -2000, -300, 0.2, kTwoThirds - 300.0 / 1080},
      {"grown to the largest size", 1000, 3000, 1.3, 1.3},
  };
  for (const auto& c : cases) {
    setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::right, 0.4)});
    const Rect bounds = map.bounds();
    map.change(kPhone, {0, 0}, true);
    dragBy(kPhone, c.dx, c.dy, true);
    const DeviceLayout& d = draftOf(kPhone);
    EXPECT_NEAR(d.width, c.width, kTolerance) << c.name;
    EXPECT_NEAR(d.height, c.height, kTolerance) << c.name;
    EXPECT_EQ(d.side, DeviceSide::right) << c.name;
    // The offset marks the phone's centre along the edge, so a taller phone grows both ways about
    // the same point.
    EXPECT_NEAR(d.offset, 0.4, kTolerance) << c.name;
    EXPECT_EQ(d.displayID, kA) << c.name;
    expectRectNear(map.bounds(), bounds, c.name);
    map.commit(kPhone, store());
    // The map fits the new size once the drag is over.
    EXPECT_NEAR(map.bounds().x, -(1080 * std::max(c.width, c.height) + 60), kTolerance) << c.name;
  }
}

TEST_F(ArrangementMapTest, SecondDragDuringTheFirstChangesNothing) {
  setUp({kPrimary},
        {phone(kPhone, kA, DeviceSide::bottom, 0.5), phone(kOther, kA, DeviceSide::top, 0.5)});
  dragBy(kPhone, 0, 0);
  dragBy(kPhone, -300, 0);
  // A copy, since draftOf refers into the draft map, which commit empties.
  const DeviceLayout first = draftOf(kPhone);
  dragBy(kOther, 500, 500);
  map.change(kOther, {20, 0}, true);
  map.commit(kOther, store());
  EXPECT_EQ(map.draft().size(), 1u);
  EXPECT_EQ(draftOf(kPhone), first);
  EXPECT_EQ(map.gesture()->id, kPhone);
  EXPECT_EQ(map.selected, kPhone);
  EXPECT_EQ(stores, 0);

  map.commit(kPhone, store());
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(storedOf(kPhone), first);
  EXPECT_EQ(storedOf(kOther), DeviceLayout(kA, DeviceSide::top, 0.5, kTwoThirds, kTwoThirds));
}

TEST_F(ArrangementMapTest, RefusedDropSnapsBackWithTheNoticeUntilTheNextDrag) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  map.selected = kPhone;
  // The phone is selected beforehand because a drag selects it; otherwise the tiles would differ
  // in colour after the drop.
  const auto before = map.deviceTiles();
  accept = false;
  dragBy(kPhone, 0, 0);
  dragBy(kPhone, 400, 0);
  map.commit(kPhone, store());
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(map.notice(), std::string(arrangement_text::kRefused));
  EXPECT_EQ(map.deviceTiles(), before);

  // A stored drag keeps the notice; the next drag start clears it.
  accept = true;
  map.nudge(kPhone, 40, 0, store());
  EXPECT_TRUE(map.notice());
  map.change(kPhone, {0, 0}, false);
  EXPECT_FALSE(map.notice());

  // A view made anew has none either.
  map.commit(kPhone, [](const Uuid&, const DeviceLayout&) { return false; });
  // The drag begun above has not moved, yet dropping it still asks the store, and the refusal
  // brings the notice back.
  ASSERT_TRUE(map.notice());
  map.disappear();
  EXPECT_TRUE(map.notice());
  map.reset();
  EXPECT_FALSE(map.notice());
}

TEST_F(ArrangementMapTest, EndsWithoutAChangeOrAfterTheViewWentStoreNothing) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  // With no drag begun there is no draft to hand over, so the store is not called.
  map.commit(kPhone, store());
  EXPECT_EQ(stores, 0);

  dragBy(kPhone, 0, 0);
  dragBy(kPhone, 300, 0);
  map.disappear();
  EXPECT_TRUE(map.draft().empty());
  EXPECT_FALSE(map.gesture());
  // A late release after the view went finds no gesture, so the abandoned position is not stored.
  map.commit(kPhone, store());
  EXPECT_EQ(stores, 0);
}

TEST_F(ArrangementMapTest, NudgeWalksDownTheRightEdgeToTheClamp) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::right, 0.5)});
  for (int i = 0; i < 30; ++i) {
    const Rect before = storedOf(kPhone).rect(kPrimary.frame);
    map.nudge(kPhone, 0, 40, store());
    const DeviceLayout& after = storedOf(kPhone);
    ASSERT_EQ(after.side, DeviceSide::right) << "step " << i;
    // The divisor is half the display's height plus half the phone's. Offset 1.25 allows a centre
    // of 1350 at most, so ny stays at or below 850 / 900 and the phone keeps to the right side,
    // where nx = 1.
    const double ny = (before.midY() + 40 - 540) / (540 + 360);
    EXPECT_LT(ny, 1) << "step " << i;
    // A centre of 1332 belongs to a phone whose top is at 972, with 108 of its 720 points still
    // beside the display. Up to there the offset is the centre over the height, 580 / 1080 after
    // the first step; beyond it the limits take over and just the final offset is checked.
    if (before.midY() + 40 <= 972 + 360) {
      EXPECT_NEAR(after.offset, (before.midY() + 40) / 1080, kTolerance) << "step " << i;
    }
  }
  EXPECT_NEAR(storedOf(kPhone).offset, 1.25, kTolerance);
  // Steps that hit the limit are stored like the others.
  EXPECT_EQ(stores, 30);
}

TEST_F(ArrangementMapTest, SmallPhoneNudgedPastTheCornerTurnsToTheBottom) {
  // Offset 1.25 alone would put the centre at 1350, but the rectangle keeps 32.4 of the phone's
  // 216 points beside the display, which holds the centre at 1155.6. The nudge starts from this
  // drawn centre, not from the offset.
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::right, 1.25, 0.2)});
  // (1920, 1047.6, 216, 216): centre (2028, 1155.6); nudged, ny = 655.6 / 648 passes nx = 1.
  map.nudge(kPhone, 0, 40, store());
  EXPECT_EQ(storedOf(kPhone).side, DeviceSide::bottom);
  // The centre's x is kept across the turn: 2028 / 1920 = 1.056.
  EXPECT_NEAR(storedOf(kPhone).offset, 2028.0 / 1920, kTolerance);
}

TEST_F(ArrangementMapTest, NudgeActionsMoveTheCentreByFortyPoints) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  const auto& actions = ArrangementMap::nudgeActions();
  ASSERT_EQ(actions.size(), 4u);
  for (const auto& action : actions) {
    const Rect before = storedOf(kPhone).rect(kPrimary.frame);
    // Moving up brings the centre to 1400, where ny = 860 / 900 still far outweighs nx, which is
    // near 0, so the phone stays at the bottom and is put back against the edge.
    map.nudge(kPhone, action.dx, action.dy, store());
    const Rect after = storedOf(kPhone).rect(kPrimary.frame);
    // On the bottom edge only the horizontal part moves the phone.
    EXPECT_NEAR(after.midX() - before.midX(), action.dx, kTolerance) << action.name;
    EXPECT_EQ(storedOf(kPhone).side, DeviceSide::bottom) << action.name;
  }
  EXPECT_EQ(actions[0].name, "向左移动");
  EXPECT_EQ(actions[3].dy, 40);
}

TEST_F(ArrangementMapTest, StepsAndNudgesWaitForTheDragToEnd) {
  setUp({kPrimary}, {phone(kPhone, kA, DeviceSide::bottom, 0.5)});
  map.resizeBy(kPhone, 1, store());
  EXPECT_NEAR(storedOf(kPhone).width, kTwoThirds + 0.05, kTolerance);
  EXPECT_NEAR(storedOf(kPhone).height, kTwoThirds + 0.05, kTolerance);
  // Steps count from the stored size: 0.717 less 2 x 0.05 is 0.617.
  map.resizeBy(kPhone, -2, store());
  EXPECT_NEAR(storedOf(kPhone).width, kTwoThirds - 0.05, kTolerance);
  EXPECT_EQ(stores, 2);

  dragBy(kPhone, 0, 0);
  // Both calls are dropped, not held back for later; the count stays at 2.
  map.nudge(kPhone, 40, 0, store());
  map.resizeBy(kPhone, 1, store());
  EXPECT_EQ(stores, 2);
}

}  // namespace
}  // namespace korvane

/*
 * Runs the search and the check on fixed displays with worked-out coordinates. The search tests
 * feed each answer back into the device list, so a change to the search order, a size or an offset
 * shifts the rest of the sequence. The table test calls isValid directly, also for places the
 * search does not propose, such as an offset past the end of an edge.
 */
#include "core/layout_validation.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace korvane {
namespace {

constexpr double kTwoThirds = 2.0 / 3.0;
// The displays touch along x = 1920 from y = 0 to 900; below that, A's right edge is open down to
// 1080.
const DisplayGeometry kA{"A", "Built-in", {0, 0, 1920, 1080}};
const DisplayGeometry kB{"B", "External", {1920, 0, 1440, 900}};

// The random id matters: isValid skips entries with the id of the device it is asked about, so
// phones sharing one would not block each other.
RememberedDevice device(const DeviceLayout& layout, bool enabled = true) {
  return RememberedDevice(Uuid::random(), "iPhone", enabled, layout);
}

struct Placement {
  std::string displayID;
  DeviceSide side;
  double offset;
  double size;
};

// Places phones one after another and compares each result with the expected sequence; the
// call after the last expected placement must find no room.
void expectPlacements(const std::vector<DisplayGeometry>& displays,
                      const std::vector<Placement>& expected) {
  std::vector<RememberedDevice> devices;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto layout = LayoutValidation::availableLayout(displays, devices);
    ASSERT_TRUE(layout) << "placement " << i + 1;
    const Placement& want = expected[i];
    EXPECT_EQ(*layout, DeviceLayout(want.displayID, want.side, want.offset, want.size, want.size))
        << "placement " << i + 1 << ": got " << layout->displayID << " " << rawValue(layout->side)
        << " " << layout->offset << " " << layout->width;
    devices.push_back(device(*layout));
  }
  EXPECT_FALSE(LayoutValidation::availableLayout(displays, devices)) << "one more placement";
  // During the search each phone was checked only against those before it; here each is checked
  // against the full list.
  for (const auto& placed : devices) {
    EXPECT_TRUE(LayoutValidation::isValid(placed, devices, displays));
  }
}

// Left and right take one phone each. The centred one spans y 180 to 900, and even size 0.25 at
// offset 0.05 spans 54 ± 135, that is -81 to 189, which cuts 9 points into it.
TEST(LayoutValidationTest, PlacesEightPhonesAroundOneDisplay) {
  expectPlacements({kA}, {
                             {"A", DeviceSide::bottom, 0.5, kTwoThirds},
                             {"A", DeviceSide::bottom, 0.05, kTwoThirds},
                             {"A", DeviceSide::bottom, 0.95, kTwoThirds},
                             {"A", DeviceSide::right, 0.5, kTwoThirds},
                             {"A", DeviceSide::left, 0.5, kTwoThirds},
                             {"A", DeviceSide::top, 0.5, kTwoThirds},
                             {"A", DeviceSide::top, 0.05, kTwoThirds},
                             {"A", DeviceSide::top, 0.95, kTwoThirds},
                         });
}

TEST(LayoutValidationTest, FirstPlacementsHaveTheExpectedRectangles) {
  std::vector<RememberedDevice> devices;
  const Rect expected[] = {
      {600, 1080, 720, 720}, {-264, 1080, 720, 720}, {1464, 1080, 720, 720}, {1920, 180, 720, 720}};
  // The offset places the phone's centre: 0.5 × 1920 − 360 = 600, 0.05 × 1920 − 360 = −264 and
  // 0.95 × 1920 − 360 = 1464. A phone may thus hang past the display's corner. On the right edge
  // the same sum runs down the height: 0.5 × 1080 − 360 = 180.
  for (const Rect& rect : expected) {
    const auto layout = LayoutValidation::availableLayout({kA}, devices);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->rect(kA.frame), rect);
    devices.push_back(device(*layout));
  }
}

// B's top 0.05 is missing too: it would span x 1692 to 2292 and run into A's top 0.95, which spans
// 1464 to 2184.
TEST(LayoutValidationTest, PlacesAroundTwoDisplaysSideBySide) {
  // A's right edge lies against B: no candidate there; B's bottom 0.05 would overlap A's third.
  expectPlacements({kA, kB}, {
                                 {"A", DeviceSide::bottom, 0.5, kTwoThirds},
                                 {"A", DeviceSide::bottom, 0.05, kTwoThirds},
                                 {"A", DeviceSide::bottom, 0.95, kTwoThirds},
                                 {"A", DeviceSide::left, 0.5, kTwoThirds},
                                 {"A", DeviceSide::top, 0.5, kTwoThirds},
                                 {"A", DeviceSide::top, 0.05, kTwoThirds},
                                 {"A", DeviceSide::top, 0.95, kTwoThirds},
                                 {"B", DeviceSide::bottom, 0.5, kTwoThirds},
                                 {"B", DeviceSide::bottom, 0.95, kTwoThirds},
                                 {"B", DeviceSide::right, 0.5, kTwoThirds},
                                 {"B", DeviceSide::top, 0.5, kTwoThirds},
                                 {"B", DeviceSide::top, 0.95, kTwoThirds},
                             });
}

TEST(LayoutValidationTest, EighthPhoneOnTwoDisplaysSitsUnderB) {
  std::vector<RememberedDevice> devices;
  // Seven is what A holds with B beside it: three below, one on the left, three above.
  for (int i = 0; i < 7; ++i) {
    devices.push_back(device(*LayoutValidation::availableLayout({kA, kB}, devices)));
  }
  const auto eighth = LayoutValidation::availableLayout({kA, kB}, devices);
  ASSERT_TRUE(eighth);
  // The size follows the display: 2/3 of B's 900 is 600, centred on 1920 + 720 = 2640.
  EXPECT_EQ(eighth->rect(kB.frame), (Rect{2340, 900, 600, 600}));
}

TEST(LayoutValidationTest, IsValid) {
  const auto onA = [](DeviceSide side, double offset, double size = kTwoThirds) {
    return DeviceLayout("A", side, offset, size, size);
  };
  // Two phones on A's bottom edge whose extents along it overlap by `overlap` points.
  const auto sideBySide = [&](double overlap) {
    // 0.25 × 1080 = 270 points wide; centres 270 − overlap apart.
    const double first = 0.3;
    // An overlap of 0.02 gives the extents 441 to 711 and 710.98 to 980.98, just beyond
    // kOverlapTolerance. With 0 the tolerance absorbs any rounding in the division.
    const double second = first + (270 - overlap) / 1920;
    return std::vector{device(onA(DeviceSide::bottom, first, 0.25)),
                       device(onA(DeviceSide::bottom, second, 0.25))};
  };
  // `valid[i]` is the answer for `devices[i]`. In the first case the phone spans y 180 to 900 and
  // covers part of B. At offset 1.25 its centre is at 1350 and its top at 990, clear of B's bottom
  // at 900 but still beside A's last 90 points.
  const struct {
    const char* name;
    std::vector<DisplayGeometry> displays;
    std::vector<RememberedDevice> devices;
    std::vector<bool> valid;
  } cases[] = {
      {"right of A lies over B", {kA, kB}, {device(onA(DeviceSide::right, 0.5))}, {false}},
      {"right of A hanging below B", {kA, kB}, {device(onA(DeviceSide::right, 1.25))}, {true}},
      {"extents overlapping by 0.02", {kA}, sideBySide(0.02), {false, false}},
      {"extents touching", {kA}, sideBySide(0), {true, true}},
      {"display missing, ignored as the other",
       {kA},
       {device(DeviceLayout("gone", DeviceSide::bottom, 0.5, kTwoThirds, kTwoThirds)),
        device(onA(DeviceSide::bottom, 0.5))},
       {false, true}},
      {"disabled device still blocks",
       {kA},
       {device(onA(DeviceSide::bottom, 0.5), false), device(onA(DeviceSide::bottom, 0.55))},
       {false, false}},
      {"no displays", {}, {device(onA(DeviceSide::bottom, 0.5))}, {false}},
      {"non-finite display frame",
       {{"A", "Broken", {0, 0, std::numeric_limits<double>::infinity(), 1080}}},
       {device(onA(DeviceSide::bottom, 0.5))},
       {false}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      EXPECT_EQ(LayoutValidation::isValid(c.devices[i], c.devices, c.displays), c.valid[i])
          << c.name << ", device " << i;
    }
  }
}

TEST(LayoutValidationTest, NoRoomWithoutDisplays) {
  EXPECT_FALSE(LayoutValidation::availableLayout({}, {}));
}

}  // namespace
}  // namespace korvane

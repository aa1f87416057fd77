#include "bluetooth/input_batch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"

namespace korvane {
namespace {

using Kind = InputBatch::Kind;

// One submission of a case, and what it should leave as one entry of the batch.
struct Step {
  char what;        // 'm' absolute move, 'r' relative move, 'k' key, 'x' release, 'a' activate,
                    // '|' the Bluetooth side takes the batch
  uint8_t buttons;  // m, r
  double position;  // m: x = y; r: the delta; k: the key usage
};

// What a batch holds, as text: "m1@0.3" absolute with buttons 1 at 0.3, "r0+5" relative delta,
// "k4" key usage 4, "x" release, "a" activate; entries taken earlier come first, "|" between.
std::string describe(const InputBatch& batch) {
  std::string text;
  for (const auto& e : batch.entries()) {
    if (!text.empty())
      text += ' ';
    char entry[32] = "?";
    switch (e.kind) {
      case Kind::absolute:
        std::snprintf(entry, sizeof entry, "m%d@%.1f", e.report[0],
                      (e.report[1] | e.report[2] << 8) / AbsolutePointerReport::kScale);
        break;
      case Kind::pointer:
        std::snprintf(entry, sizeof entry, "r%d+%lld", e.pointer.buttons,
                      static_cast<long long>(e.pointer.x));
        break;
      case Kind::keyboard:
        std::snprintf(entry, sizeof entry, "k%d", e.report[2]);
        break;
      case Kind::release:
        std::snprintf(entry, sizeof entry, "x");
        break;
      case Kind::activate:
        std::snprintf(entry, sizeof entry, "a");
        break;
      case Kind::start:
      case Kind::allow:
        break;
    }
    text += entry;
  }
  return text;
}

TEST(InputBatchTest, MotionMergesWhilePressesKeysAndControlKeepTheirOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string batch;   // everything taken, in order
    std::string urgent;  // per step: 'u' goes at once, '.' waits for the slot
  };
  const Case cases[] = {
      {"moves leave as the newest", {{'m', 0, 0.1}, {'m', 0, 0.2}, {'m', 0, 0.3}}, "m0@0.3", "..."},
      {"a click keeps where it happened",
       {{'m', 0, 0.1}, {'m', 1, 0.2}, {'m', 1, 0.3}, {'m', 1, 0.4}, {'m', 0, 0.5}, {'m', 0, 0.6}},
       "m0@0.1 m1@0.2 m1@0.4 m0@0.5 m0@0.6",
       ".u..u."},
      {"keys split the motion around them",
       {{'m', 0, 0.1}, {'k', 0, 4}, {'m', 0, 0.2}, {'m', 0, 0.3}, {'k', 0, 0}, {'m', 0, 0.4}},
       "m0@0.1 k4 m0@0.3 k0 m0@0.4",
       ".u..u."},
      {"relative moves add up, a press stands alone",
       {{'r', 0, 2}, {'r', 0, 3}, {'r', 1, 1}, {'r', 1, 4}, {'r', 1, 5}},
       "r0+5 r1+1 r1+9",
       "..u.."},
      {"a press right after a taken batch is still a press",
       {{'m', 0, 0.1}, {'|', 0, 0}, {'m', 1, 0.2}, {'m', 1, 0.3}, {'m', 1, 0.4}},
       "m0@0.1|m1@0.2 m1@0.4",
       "..u.."},
      {"after a release, held buttons count as a new press",
       {{'m', 1, 0.1}, {'x', 0, 0}, {'m', 1, 0.2}, {'m', 1, 0.3}},
       "m1@0.1 x m1@0.2 m1@0.3",
       "uuu."},
      {"a new host starts with nothing pressed",
       {{'m', 0, 0.1}, {'a', 0, 0}, {'m', 0, 0.2}, {'m', 0, 0.3}},
       "m0@0.1 a m0@0.3",
       ".u.."},
  };
  for (const auto& c : cases) {
    InputBatch batch;
    InputBatch::Buttons buttons;
    std::string taken;
    std::string urgent;
    for (const auto& step : c.steps) {
      bool now = false;
      switch (step.what) {
        case 'm':
          now = batch.add(InputBatch::absolute(*AbsolutePointerReport::data(
                                                   step.position, step.position, step.buttons),
                                               false, step.position),
                          buttons);
          break;
        case 'r':
          now = batch.add(InputBatch::pointer(PointerReport(
                              step.buttons, static_cast<int64_t>(step.position), 0, 0, 0)),
                          buttons);
          break;
        case 'k':
          now = batch.add(
              InputBatch::keyboard(Bytes{0, 0, static_cast<uint8_t>(step.position), 0, 0, 0, 0, 0}),
              buttons);
          break;
        case 'x':
          now = batch.add(InputBatch::release(), buttons);
          break;
        case 'a':
          now = batch.add(InputBatch::activate(Uuid::random()), buttons);
          break;
        case '|':
          taken += describe(batch) + "|";
          batch.clear();
          break;
      }
      urgent += now ? 'u' : '.';
    }
    EXPECT_EQ(taken + describe(batch), c.batch) << c.name;
    EXPECT_EQ(urgent, c.urgent) << c.name;
  }
}

TEST(InputBatchTest, AMergedMoveKeepsTheNewestTimeAndAnyImmediate) {
  InputBatch batch;
  InputBatch::Buttons buttons;
  EXPECT_TRUE(batch.add(InputBatch::absolute(*AbsolutePointerReport::data(0.1, 0.1, 0), true, 1.0),
                        buttons));
  EXPECT_FALSE(batch.add(
      InputBatch::absolute(*AbsolutePointerReport::data(0.2, 0.2, 0), false, 2.0), buttons));
  ASSERT_EQ(batch.entries().size(), 1u);
  EXPECT_TRUE(batch.entries()[0].immediate);
  EXPECT_EQ(batch.entries()[0].submittedAt, 2.0);
  EXPECT_EQ(batch.entries()[0].report, *AbsolutePointerReport::data(0.2, 0.2, 0));
}

// What the Bluetooth side holds back between slots: moves only, merged while kind and buttons
// stay the same; a move of the other pointer or with other buttons gets an entry of its own.
TEST(InputBatchTest, HeldMovesMergeByKindAndButtons) {
  InputBatch held;
  const auto move = [](double x, uint8_t buttons) {
    auto entry = InputBatch::absolute(*AbsolutePointerReport::data(x, x, buttons), false, x);
    entry.mergeable = true;
    return entry;
  };
  auto relative = InputBatch::pointer(PointerReport(0, 3, 0, 0, 0));
  relative.mergeable = true;
  held.hold(move(0.1, 1));
  held.hold(move(0.2, 1));
  held.hold(relative);
  held.hold(relative);
  held.hold(move(0.3, 1));
  held.hold(move(0.4, 0));
  EXPECT_EQ(describe(held), "m1@0.2 r0+6 m1@0.3 m0@0.4");
  EXPECT_TRUE(InputBatch::isMove(relative));
  EXPECT_FALSE(InputBatch::isMove(InputBatch::keyboard(KeyboardReport::released())));
}

}  // namespace
}  // namespace korvane

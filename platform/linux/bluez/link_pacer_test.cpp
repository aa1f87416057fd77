/*
 * Drives the pacer with explicit times to check the budget per interval and the slot boundaries,
 * then with a virtual clock to check that a timer set for the next interval finds room again.
 */
#include "platform/linux/bluez/link_pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// Sends `burst` notifications at each of `times`, counting what the pacer lets through.
struct Step {
  double at;
  int burst;
  int taken;
};

TEST(LinkPacerTest, AtMostCapacityPerInterval) {
  struct Case {
    const char* name;
    LinkModel model;
    double phase;
    std::vector<Step> steps;
  };
  // With phase 1.005 the first interval runs to 1.020, so 1.0199 still meets a spent budget and
  // 1.020 opens a new one. At 7.5 ms per interval, 0.016 falls in interval 2, which has its one
  // place free.
  const Case cases[] = {
      {"defaults, a burst", {}, 0.0, {{0.0, 10, 4}, {0.0149, 1, 0}, {0.015, 10, 4}}},
      {"spread over an interval", {}, 0.0, {{0.001, 2, 2}, {0.007, 2, 2}, {0.014, 1, 0}}},
      {"phase from the connection", {}, 1.005, {{1.010, 5, 4}, {1.0199, 1, 0}, {1.020, 1, 1}}},
      {"a quiet gap resets nothing twice", {}, 0.0, {{0.0, 4, 4}, {0.5, 4, 4}, {0.5, 1, 0}}},
      {"one per 7.5 ms", {1, 0.0075}, 0.0, {{0.0, 3, 1}, {0.0075, 3, 1}, {0.016, 3, 1}}},
  };
  for (const auto& c : cases) {
    LinkPacer pacer(c.model, c.phase);
    for (const auto& step : c.steps) {
      int taken = 0;
      for (int i = 0; i < step.burst; ++i) {
        // A refused attempt must not be counted, so take() runs just after a positive answer.
        if (!pacer.hasRoom(step.at))
          continue;
        pacer.take(step.at);
        ++taken;
      }
      EXPECT_EQ(taken, step.taken) << c.name << " at " << step.at;
    }
  }
}

TEST(LinkPacerTest, SlotsSplitEachIntervalByItsCapacity) {
  struct Case {
    LinkModel model;
    double phase;
    double now;
    double slot;
  };
  // A time exactly on a boundary gets the following slot: 0.00375 leads to 0.0075. For phase 1.001
  // and time 1.0159, 0.0149 / 0.00375 is about 3.97, so the fourth boundary is next, at 1.001 +
  // 0.015 = 1.016.
  const Case cases[] = {
      {{}, 0.0, 0.0, 0.00375},
      {{}, 0.0, 0.002, 0.00375},
      {{}, 0.0, 0.00375, 0.0075},
      {{}, 1.001, 1.0159, 1.016},
      {{1, 0.0075}, 0.0, 0.0, 0.0075},
      {{0, 0.015}, 0.0, 0.001, 0.015},  // no capacity: one slot an interval
  };
  for (const auto& c : cases)
    EXPECT_NEAR(LinkPacer(c.model, c.phase).nextSlot(c.now), c.slot, 1e-9) << c.now;
}

TEST(LinkPacerTest, RoomAgainAtTheNextIntervalOnVirtualTime) {
  VirtualTimeline timeline;
  auto executor = timeline.makeExecutor("bluetooth");
  const double connected = timeline.uptime();
  LinkPacer pacer({}, connected);
  timeline.advance(0.004);
  for (int i = 0; i < 4; ++i)
    pacer.take(timeline.uptime());
  ASSERT_FALSE(pacer.hasRoom(timeline.uptime()));

  // What the backend does after a refusal: a timer to the next interval, then send again.
  bool ready = false;
  const double due = pacer.nextInterval(timeline.uptime());
  EXPECT_NEAR(due, connected + 0.015, 1e-9);
  (void)executor->schedule(due - timeline.uptime(), 0,
                           [&] { ready = pacer.hasRoom(timeline.uptime()); });
  // The sends happened 4 ms into the interval, so the timer is due 11 ms later: 10.9 ms is too
  // early, and another 0.2 ms passes it.
  timeline.advance(0.0109);
  EXPECT_FALSE(ready);
  timeline.advance(0.0002);
  EXPECT_TRUE(ready);
  executor->stop();
}

}  // namespace
}  // namespace korvane

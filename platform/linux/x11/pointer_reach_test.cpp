/*
 * Runs short sequences of reads and motions against PointerReach and checks whether the position
 * must be read next. All cases but two use a strip along the bottom edge, so the answer depends on
 * how far the tracked regions have grown and how long ago the last read was.
 */
#include "platform/linux/x11/pointer_reach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace korvane {
namespace {

// A phone below a 1920 × 1080 display: its edge line's strip.
const PointerInterest kBottomEdge = PointerInterest::within({Rect{-1e9, 1077.5, 2e9, 1e9}});

TEST(PointerReachTest, ReadsOnlyWhenThePointerMayBeWhereItMatters) {
  const struct {
    const char* name;
    std::function<void(PointerReach&)> steps;
    PointerInterest interest;
    uint32_t time;
    bool mustRead;
  } cases[] = {
      {"never read", [](PointerReach&) {}, kBottomEdge, 0, true},
      {"everywhere",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
       },
       PointerInterest(), 1, true},
      {"nowhere, never read", [](PointerReach&) {}, PointerInterest::within({}), 0, false},
      {"small moves far away",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         // Ten moves of 1 grow the radius from 1 to 21; with the margin of 64 that is 85, far from
         // the strip.
         for (int i = 0; i < 10; ++i)
           r.moved({1, 0});
       },
       kBottomEdge, 5, false},
      // 677.5 to the strip: twice the path, a pixel and the margin must stay short of it.
      {"a long way, not yet there",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         // 2 * 300 + 1 + 64 = 665, just less than 677.5.
         r.moved({0, 300});
       },
       kBottomEdge, 5, false},
      {"a long way, maybe there",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         // 2 * 310 + 1 + 64 = 685, which passes 677.5.
         r.moved({0, 310});
       },
       kBottomEdge, 5, true},
      {"not read for long",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
       },
       kBottomEdge, PointerReach::kLongestUnread, true},
      {"read a moment ago",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
       },
       kBottomEdge, PointerReach::kLongestUnread - 1, false},
      {"server time wrapped",
       [](PointerReach& r) {
         // Unsigned subtraction gives 0x10 - 0xFFFFFFF0 = 32 ms, under the limit of 100.
         r.read({960, 400}, 0xFFFFFFF0U);
       },
       kBottomEdge, 0x10, false},
      {"XTest move that may have gone to a far position",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         r.movedEither({1, 0}, {1, 0});
         // The second region started at (1, 0) with radius 1; this motion grows it to 3, which
         // already covers (1, 1).
         r.movedEither({0, 1}, {1, 1});
       },
       kBottomEdge, 5, false},
      {"XTest move that may have gone to the edge",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         r.movedEither({1, 0}, {1, 0});
         r.movedEither({960, 1079}, {960, 1079});
       },
       kBottomEdge, 5, true},
      {"forgotten",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         r.forget();
       },
       kBottomEdge, 5, true},
      {"read nothing",
       [](PointerReach& r) {
         // A position that is not finite counts as no read at all.
         r.read({NAN, NAN}, 0);
       },
       kBottomEdge, 5, true},
      {"motion not finite",
       [](PointerReach& r) {
         r.read({960, 400}, 0);
         // The radius becomes infinite, so the region reaches any strip.
         r.moved({INFINITY, 0});
       },
       kBottomEdge, 5, true},
  };
  for (const auto& c : cases) {
    PointerReach reach;
    c.steps(reach);
    EXPECT_EQ(reach.mustRead(c.interest, c.time), c.mustRead) << c.name;
  }
}

}  // namespace
}  // namespace korvane

/*
 * Checks the UTC text of a few instants, with the fraction of a second dropped.
 */
#include "runtime/wall_clock.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(WallClockTest, Iso8601IsUtcToTheSecond) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // One millisecond before 1970 floors to second -1, hence 23:59:59; truncating towards zero would
  // give 1970-01-01T00:00:00Z instead.
  for (const Case& c : {
           Case{system_clock::time_point(seconds(1797767648)), "2026-12-20T11:54:08Z"},
           Case{system_clock::time_point(seconds(1797767648) + milliseconds(999)),
                "2026-12-20T11:54:08Z"},
           Case{system_clock::time_point(seconds(0)), "1970-01-01T00:00:00Z"},
           Case{system_clock::time_point(milliseconds(-1)), "1969-12-31T23:59:59Z"},
       }) {
    EXPECT_EQ(iso8601(c.time), c.text);
  }
}

}  // namespace
}  // namespace korvane

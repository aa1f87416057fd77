/*
 * Checks the lease against a 180-second timeout with hand-picked times, so no test waits on a real
 * clock. The fixture gives each test a fresh lease that has not begun.
 */
#include "core/input_activity_lease.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class InputActivityLeaseTest : public ::testing::Test {
 protected:
  InputActivityLease lease{180};
};

TEST_F(InputActivityLeaseTest, NotRunningNeverExpires) {
  EXPECT_FALSE(lease.expired(1e9));
  lease.touch(5);  // touching does not start it
  EXPECT_FALSE(lease.expired(1e9));
  // A NaN start is dropped, so the lease stays stopped.
  lease.begin(kNaN);
  EXPECT_FALSE(lease.expired(1e9));
}

TEST_F(InputActivityLeaseTest, ExpiresAtTheTimeout) {
  lease.begin(100);
  EXPECT_FALSE(lease.expired(279.999));
  // 280 - 100 is exactly 180, and reaching the timeout already counts as expired.
  EXPECT_TRUE(lease.expired(280));
  EXPECT_FALSE(lease.expired(kNaN));
  EXPECT_FALSE(lease.expired(kInf));
  EXPECT_FALSE(lease.expired(50));  // before the start
}

TEST_F(InputActivityLeaseTest, TouchPostponesAndNeverGoesBack) {
  lease.begin(0);
  lease.touch(179);
  EXPECT_FALSE(lease.expired(180));
  EXPECT_TRUE(lease.expired(359));
  lease.touch(10);  // an older time
  // Were infinity stored, the maximum would stay infinite and the lease could not expire again.
  lease.touch(kInf);
  lease.touch(kNaN);
  // Activity is still at 179, so only 179.5 seconds have passed.
  EXPECT_FALSE(lease.expired(358.5));
  EXPECT_TRUE(lease.expired(359));
}

TEST_F(InputActivityLeaseTest, EndStopsAndBeginRestarts) {
  lease.begin(0);
  lease.end();
  EXPECT_FALSE(lease.expired(1000));
  lease.touch(1000);
  EXPECT_FALSE(lease.expired(2000));
  lease.begin(2000);
  EXPECT_FALSE(lease.expired(2179));
  EXPECT_TRUE(lease.expired(2180));
  lease.begin(10);  // a new stay starts from its own time, even an earlier one
  EXPECT_TRUE(lease.expired(190));
}

}  // namespace
}  // namespace korvane

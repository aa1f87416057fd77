/*
 * Raises signals and writes to a broken pipe in the test process, then checks that a SignalWatch
 * turns the former into values and the latter into an error code.
 */
#include "main/signal_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {
namespace {

// Each test runs in a process of its own, so the blocked signals stay with it.
TEST(SignalWatchTest, EverySignalThatWouldEndTheProgramIsReadInstead) {
  struct Case {
    int signal;
    bool stops;
  };
  const Case cases[] = {
      {SIGHUP, true}, {SIGINT, true},   {SIGTERM, true},  {SIGQUIT, true},
      {SIGPWR, true}, {SIGUSR1, false}, {SIGUSR2, false},
  };
  const SignalWatch watch;
  ASSERT_GE(watch.fd(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(SignalWatch::describe(c.signal));
    // Blocked in this thread, the signal stays pending when raise returns; take() then consumes
    // it, so nothing is left for the check after the loop.
    ASSERT_EQ(::raise(c.signal), 0);
    EXPECT_EQ(watch.take(), c.signal);
    EXPECT_EQ(SignalWatch::stops(c.signal), c.stops);
  }
  EXPECT_EQ(watch.take(), std::nullopt);
}

TEST(SignalWatchTest, AClosedPipeIsAnErrorNotAnEnd) {
  const SignalWatch watch;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(SignalWatchTest, SignalsAreNamedInWords) {
  EXPECT_EQ(SignalWatch::describe(SIGHUP), "SIGHUP (Hangup)");
}

}  // namespace
}  // namespace korvane

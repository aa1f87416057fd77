/*
 * Tests the gate twice: with a plain flag as the lock, and with the lock state read from a fake
 * logind over a private bus. Both run on virtual time, so polls and the grace period pass only
 * when a test advances the timeline. The logind fixture mixes this with real waiting, since its
 * messages go through a real daemon.
 */
#include "platform/linux/wayland/session_lock_gate.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/linux/desktop/logind_session_events.h"
#include "runtime/virtual_executor.h"
#include "tests/fake_logind.h"
#include "tests/session_bus.h"

namespace korvane {
namespace {

constexpr double kPoll = SessionLockGate::kPollInterval;

class SessionLockGateTest : public ::testing::Test {
 protected:
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  bool locked = false;
  // The gate asks through this lambda each time, so a test locks or unlocks just by changing the
  // flag.
  SessionLockGate gate{*main, timeline, [this] { return locked; }};
  int created = 0;
  std::optional<bool> byLock;
};

TEST_F(SessionLockGateTest, ASessionIsMadeOnlyWhileUnlocked) {
  EXPECT_TRUE(gate.admit([this] { ++created; }));
  EXPECT_EQ(created, 0) << "made by the caller, at once";

  locked = true;
  EXPECT_FALSE(gate.admit([this] { ++created; }));
  timeline.advance(30 * kPoll);
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(gate.waiting());
  locked = false;
  timeline.advance(kPoll);
  EXPECT_EQ(created, 1);
  // The callback was taken out when it ran, so further time must not make a second session.
  timeline.advance(10 * kPoll);
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(gate.waiting());
  EXPECT_EQ(timeline.pendingCount(), 0u) << "no polling once nothing waits";
}

TEST_F(SessionLockGateTest, ACloseIsTheLocksWhenTheLockIsThereOrFollowsSoon) {
  const struct {
    const char* name;
    std::optional<double> lockAfter;  // seconds after the close; none: never
    std::optional<bool> at0;          // the answer at the close itself
    bool byLock;
    // Upper limit in virtual seconds: the lock's arrival or the end of the grace, plus one poll.
    // That is 0.5 + 0.25 = 0.75 for the late lock and 1.0 + 0.25 = 1.25 without one.
    double decidedBy;
  } cases[] = {
      {"locked already", 0.0, true, true, 0},
      {"the lock's signal comes later", 0.5, std::nullopt, true, 0.5 + kPoll},
      {"no lock follows", std::nullopt, std::nullopt, false, SessionLockGate::kLockGrace + kPoll},
      {"a lock after the grace is another matter", 3.0, std::nullopt, false,
       SessionLockGate::kLockGrace + kPoll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate.cancel();
    byLock.reset();
    // An empty optional equals no number, so the case where no lock comes starts unlocked.
    locked = c.lockAfter == 0.0;
    gate.closedUnasked([this](bool lock) { byLock = lock; });
    EXPECT_EQ(byLock, c.at0);
    double elapsed = 0;
    while (!byLock && elapsed < 5) {
      timeline.advance(kPoll / 2);
      elapsed += kPoll / 2;
      // The flag changes after the step, so a poll within the step that reaches 0.5 s still sees
      // an unlocked session and only a later poll finds the lock.
      if (c.lockAfter && elapsed >= *c.lockAfter)
        locked = true;
    }
    EXPECT_EQ(byLock, c.byLock);
    EXPECT_LE(elapsed, c.decidedBy);
  }
}

// The lock as the program knows it from logind: the compositor's close during a lock waits for
// the unlock, and the new session comes then, not before.
class SessionLockGateLogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon";
    ASSERT_TRUE(logind.ready());
    // Opening the events needs answers from the fake while this thread is busy in open, so another
    // thread serves it. It is joined before the test goes on, and from then on waitFor alone moves
    // the messages.
    std::thread serve([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!connected && std::chrono::steady_clock::now() < deadline) {
        pollfd p{logind.fd(), POLLIN, 0};
        (void)poll(&p, 1, 10);
        logind.process();
      }
    });
    events = LogindSessionEvents::open(*main, bus.address());
    connected = true;
    serve.join();
    ASSERT_TRUE(events);
    gate = std::make_unique<SessionLockGate>(*main, timeline, [this] { return events->locked(); });
  }

  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      logind.process();
      events->process();
      // Each round adds 0.05 s of virtual time however long it really took. The grace of 1 s is
      // therefore 20 rounds, and logind's signal has to arrive within them to count as the cause.
      timeline.advance(kPoll / 5);
      if (done())
        return true;
      pollfd p[] = {{logind.fd(), POLLIN, 0}, {events->fd(), POLLIN, 0}};
      (void)poll(p, 2, 20);
    }
    return false;
  }

  testing::SessionBus bus;
  testing::FakeLogind logind{bus.address()};
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::atomic<bool> connected{false};
  std::unique_ptr<LogindSessionEvents> events;
  std::unique_ptr<SessionLockGate> gate;
};

TEST_F(SessionLockGateLogindTest, LockClosesTheSessionAndUnlockMakesANewOne) {
  int sessions = 1;
  std::optional<bool> byLock;
  // The events object handles this signal only once waitFor runs, so the gate still reads unlocked
  // when the close is reported and has to wait for the lock to show.
  logind.lock();
  // The compositor closes its sessions as the shield goes up, maybe before logind says so.
  gate->closedUnasked([&](bool lock) { byLock = lock; });
  ASSERT_TRUE(waitFor([&] { return byLock.has_value(); }));
  EXPECT_TRUE(*byLock);
  EXPECT_FALSE(gate->admit([&] { ++sessions; }));

  logind.setLockedHint(true);
  // Lets virtual time run on with the lock in place, so that the waiting callback has polls in
  // which it could wrongly run.
  ASSERT_TRUE(waitFor([&] { return timeline.uptime() > 1003; }));
  EXPECT_EQ(sessions, 1) << "a session made behind the lock screen";

  logind.setLockedHint(false);
  ASSERT_TRUE(waitFor([&] { return sessions == 2; }));
  EXPECT_FALSE(gate->waiting());
}

}  // namespace
}  // namespace korvane

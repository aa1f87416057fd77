/*
 * Drives LogindSessionEvents against a fake logind on a private message bus and checks which
 * session events come out, when, and from whom they are accepted. The fixture answers the blocking
 * connect from a helper thread; after that the test thread alone serves both ends through waitFor.
 * Observed events collect in `seen`, so a test can assert on their order and number. The grace
 * period before sleep passes only when a test advances the virtual timeline.
 */
#include "platform/linux/desktop/logind_session_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/virtual_executor.h"
#include "tests/fake_logind.h"
#include "tests/session_bus.h"

namespace korvane {
namespace {

using testing::FakeLogind;
using testing::kSessionPath;

class LogindSessionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon";
    ASSERT_TRUE(logind.ready());
    // The events connect with blocking calls the fake must answer meanwhile.
    std::thread serve([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!connected && std::chrono::steady_clock::now() < deadline) {
        // The 10 ms timeout bounds how long the thread takes to notice `connected` when no message
        // arrives.
        pollfd p{logind.fd(), POLLIN, 0};
        (void)poll(&p, 1, 10);
        logind.process();
      }
    });
    events = LogindSessionEvents::open(*main, bus.address());
    // Set whether or not open() succeeded, so the thread ends and is joined before an ASSERT can
    // leave SetUp; destroying a joinable std::thread would terminate the program.
    connected = true;
    serve.join();
    ASSERT_TRUE(events);
    for (const SessionEvent e : {SessionEvent::willSleep, SessionEvent::sessionDidResignActive,
                                 SessionEvent::screensDidSleep}) {
      (void)events->observe(e, [this, e] { seen.push_back(e); });
    }
  }

  // Exchanges messages until `done` holds; the only waiting is for the bus to answer.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      logind.process();
      events->process();
      // Runs only what is ready on the executor; the release of the inhibitor stays pending until
      // a test calls advance().
      timeline.runReady();
      if (done())
        return true;
      pollfd p[] = {{logind.fd(), POLLIN, 0}, {events->fd(), POLLIN, 0}};
      (void)poll(p, 2, 20);
    }
    return false;
  }

  // Declared before the clients that connect to it and so destroyed after them; `events` likewise
  // goes before the executor it refers to.
  testing::SessionBus bus;
  FakeLogind logind{bus.address()};
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::atomic<bool> connected{false};
  std::unique_ptr<LogindSessionEvents> events;
  std::vector<SessionEvent> seen;
};

TEST_F(LogindSessionEventsTest, SleepIsReportedWhileTheDelayInhibitorHoldsItBack) {
  EXPECT_EQ(events->sessionPath(), kSessionPath);
  ASSERT_TRUE(waitFor([&] { return events->holdsInhibitor(); }));
  EXPECT_EQ(logind.inhibitArgs, "sleep|Korvane|Release the keyboard and mouse on the phones|delay");
  EXPECT_EQ(logind.heldInhibitors(), 1);

  logind.prepareForSleep(true);
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<SessionEvent>{SessionEvent::willSleep});
  EXPECT_EQ(logind.heldInhibitors(), 1) << "released before the observers' work could leave";
  timeline.advance(LogindSessionEvents::kSleepGrace);
  EXPECT_FALSE(events->holdsInhibitor());
  EXPECT_EQ(logind.heldInhibitors(), 0);

  logind.prepareForSleep(false);  // resumed: held again for the next sleep
  ASSERT_TRUE(waitFor([&] { return events->holdsInhibitor(); }));
  // One call at the start and one on resume. The resume itself adds nothing to `seen`.
  EXPECT_EQ(logind.inhibitCalls, 2);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LogindSessionEventsTest, LockingOrLeavingTheSessionResignsIt) {
  logind.lock();
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  EXPECT_TRUE(events->locked());

  logind.setLockedHint(true);  // already locked by the signal: no second report
  logind.setActive(false);
  // The two reports are the Lock signal and Active turning false; the hint between them changed
  // nothing.
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  logind.setLockedHint(false);
  ASSERT_TRUE(waitFor([&] { return !events->locked(); }));
  // The hint had gone false, which reports nothing but clears the lock, so turning true counts as
  // a fresh lock even though the session is still inactive.
  logind.setLockedHint(true);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, std::vector<SessionEvent>(3, SessionEvent::sessionDidResignActive));
}

TEST_F(LogindSessionEventsTest, SignalsFromAnyoneButLogindAreIgnored) {
  testing::BusClient impostor(bus.address());
  ASSERT_TRUE(impostor.started());
  ASSERT_TRUE(waitFor([&] { return events->holdsInhibitor(); }));  // logind's owner is known
  const std::string us = events->uniqueName();
  // A signal addressed to our unique name arrives whatever the match rules say, so both addressed
  // and broadcast forgeries are tried.
  impostor.emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", us);
  impostor.emitBool("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                    true, us);
  impostor.emit(kSessionPath, "org.freedesktop.login1.Session", "Lock");
  // logind's own signal comes after the impostor's; once it is seen, so were those.
  logind.setActive(false);
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<SessionEvent>{SessionEvent::sessionDidResignActive});
  EXPECT_FALSE(events->locked());

  logind.lock();
  ASSERT_TRUE(waitFor([&] { return events->locked(); }));
  impostor.emit(kSessionPath, "org.freedesktop.login1.Session", "Unlock", us);
  logind.setActive(true);
  // Active was already false, so it must turn true before another false counts. The third report
  // (inactive, locked, inactive again) then shows that the forged Unlock has been passed.
  logind.setActive(false);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
  EXPECT_TRUE(events->locked()) << "an impostor unlocked the session";
}

}  // namespace
}  // namespace korvane

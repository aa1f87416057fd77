/*
 * Checks that observing through the merge registers on both simulated sources, and that removal or
 * destruction takes the registrations off again.
 */
#include "platform/linux/desktop/merged_session_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/sim_session_events.h"

namespace korvane {
namespace {

TEST(MergedSessionEvents, ObserversSeeEverySourceUntilRemoved) {
  SimSessionEvents logind;
  SimSessionEvents screenSaver;
  std::vector<SessionEvent> seen;
  {
    // The inner scope ends the merge before the sources, which it needs alive to unregister.
    MergedSessionEvents merged({&logind, &screenSaver});
    const auto sleep =
        merged.observe(SessionEvent::willSleep, [&] { seen.push_back(SessionEvent::willSleep); });
    (void)merged.observe(SessionEvent::screensDidSleep,
                         [&] { seen.push_back(SessionEvent::screensDidSleep); });
    logind.send(SessionEvent::willSleep);
    screenSaver.send(SessionEvent::screensDidSleep);
    logind.send(SessionEvent::sessionDidResignActive);  // nobody observes it
    EXPECT_EQ(seen,
              (std::vector<SessionEvent>{SessionEvent::willSleep, SessionEvent::screensDidSleep}));
    merged.removeObserver(sleep);
    merged.removeObserver(sleep);  // harmless twice
    logind.send(SessionEvent::willSleep);
    // Still two, since removal took the willSleep handler off the source.
    EXPECT_EQ(seen.size(), 2u);
  }
  // Gone with the merge: nothing left registered on the sources.
  EXPECT_EQ(logind.observerCount(), 0u);
  // The screensDidSleep observer was never removed by hand, so zero here is the destructor's work.
  EXPECT_EQ(screenSaver.observerCount(), 0u);
}

}  // namespace
}  // namespace korvane

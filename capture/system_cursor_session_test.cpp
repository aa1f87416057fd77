/*
 * Drives the session with a virtual timeline and fakes for the windowing and the platform, then
 * checks completions, the focus window, cursor state and the applications activated afterwards.
 * becomeActive() stands for an activation with its notification, while setting windowing.active
 * changes the state silently; several tests depend on that difference. Timeouts and watchdog ticks
 * run when a test advances the timeline. A second fixture adds touches for the swipe tests.
 */
#include "capture/system_cursor_session.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_input_platform.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

class SystemCursorSessionTest : public ::testing::Test {
 protected:
  SystemCursorSessionTest() {
    session.onInterrupted = [this] { ++interruptions; };
  }

  // Prepares, lets this application become active and locks.
  void lockAt(Point cursor) {
    platform.cursor = cursor;
    session.prepare([this](bool ok) { results.push_back(ok); });
    windowing.becomeActive();
    ASSERT_TRUE(session.lock());
  }

  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  FakeInputPlatform platform;
  FakeFocusWindowing windowing;
  // Declared after the objects it refers to, so it is destroyed before them and its destructor can
  // still call end() through them.
  SystemCursorSession session{platform, windowing, *main};
  std::vector<bool> results;
  int interruptions = 0;
};

TEST_F(SystemCursorSessionTest, CompletionRunsOnceWhenTheApplicationBecomesActive) {
  session.prepare([this](bool ok) { results.push_back(ok); });
  EXPECT_EQ(windowing.activateSelfCount, 1);
  ASSERT_TRUE(windowing.window.has_value());
  EXPECT_EQ(*windowing.window, (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(results.empty());
  windowing.becomeActive();
  EXPECT_EQ(results, std::vector<bool>{true});
  windowing.becomeActive();  // a second activation does not call it again
  timeline.advance(1.0);     // nor does the timeout
  EXPECT_EQ(results, std::vector<bool>{true});
}

TEST_F(SystemCursorSessionTest, AlreadyActiveCompletesBeforePrepareReturns) {
  // Set without a notification, so the completion can come only from the isActive() check inside
  // prepare().
  windowing.active = true;
  session.prepare([this](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, std::vector<bool>{true});
}

TEST_F(SystemCursorSessionTest, TimesOutAfterThreeQuartersOfASecond) {
  session.prepare([this](bool ok) { results.push_back(ok); });
  // 0.74 and then 0.76 seconds in total lie on either side of the 0.75 second timeout.
  timeline.advance(0.74);
  EXPECT_TRUE(results.empty());
  timeline.advance(0.02);
  EXPECT_EQ(results, std::vector<bool>{false});
  windowing.becomeActive();  // too late: already answered
  EXPECT_EQ(results, std::vector<bool>{false});
}

TEST_F(SystemCursorSessionTest, WithoutScreensFailsAtOnce) {
  windowing.screenFrames.clear();
  session.prepare([this](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_FALSE(windowing.window.has_value());
}

TEST_F(SystemCursorSessionTest, FocusWindowCoversTheScreenUnderTheCursor) {
  windowing.screenFrames = {Rect{0, 0, 1920, 1080}, Rect{1920, -200, 1440, 900}};
  // The second screen spans x 1920 to 3360 and y -200 to 700, so (2000, 100) lies on it.
  platform.cursor = Point{2000, 100};
  session.prepare([](bool) {});
  EXPECT_EQ(windowing.window, (Rect{1920, -200, 1440, 900}));
  platform.cursor = Point{-50, -50};  // on no screen: the first one
  session.prepare([](bool) {});
  EXPECT_EQ(windowing.window, (Rect{0, 0, 1920, 1080}));
}

TEST_F(SystemCursorSessionTest, SecondPrepareDropsTheFirstCompletionAndItsTimeout) {
  std::vector<int> calls;
  session.prepare([&](bool) { calls.push_back(1); });
  // The first timeout would fall due at 0.75 and the second at 0.5 + 0.75 = 1.25; the clock stops
  // at 0.8, then at 1.3.
  timeline.advance(0.5);
  session.prepare([&](bool ok) { calls.push_back(ok ? 2 : -2); });
  timeline.advance(0.3);  // the first timeout falls due here and must do nothing
  EXPECT_TRUE(calls.empty());
  timeline.advance(0.5);
  EXPECT_EQ(calls, std::vector<int>{-2});
}

TEST_F(SystemCursorSessionTest, EndWhilePreparingCallsNothingAndGivesFocusBack) {
  session.prepare([this](bool ok) { results.push_back(ok); });
  windowing.active = true;  // activation happened, its notification not yet delivered
  // end() sees an active application and hands focus back to 100, the one in front when prepare()
  // ran, although the completion was never called.
  session.end();
  timeline.advance(1.0);
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(windowing.window.has_value());
  EXPECT_EQ(windowing.activations, std::vector<ApplicationRef>{ApplicationRef{100}});
}

TEST_F(SystemCursorSessionTest, FocusReturnsToTheLastOtherApplicationWhenWeWereFrontmost) {
  windowing.switchTo(ApplicationRef{7});
  windowing.becomeActive();  // this application is frontmost when prepare starts
  session.prepare([this](bool ok) { results.push_back(ok); });
  // No other application is in front now, so prepare() takes the 7 remembered from the activation
  // callback.
  EXPECT_EQ(session.previousApp(), ApplicationRef{7});
  session.end();
  EXPECT_EQ(windowing.activations, std::vector<ApplicationRef>{ApplicationRef{7}});
}

TEST_F(SystemCursorSessionTest, FocusGoesBackWhenActivationEndsWithTheFocusWindow) {
  // Here the fake loses its activation with the window; end() must read isActive() before closing
  // it or nothing would be given back.
  windowing.activeOnlyWithWindow = true;
  lockAt({10, 10});
  session.end();
  EXPECT_EQ(windowing.activations, std::vector<ApplicationRef>{ApplicationRef{100}});
}

TEST_F(SystemCursorSessionTest, TerminatedPreviousApplicationIsNotActivated) {
  lockAt({10, 10});
  windowing.terminated.insert(100);
  session.end();
  EXPECT_TRUE(windowing.activations.empty());
}

TEST_F(SystemCursorSessionTest, LockHidesDecouplesAndAnchorsAtTheCursor) {
  lockAt({300, 200});
  EXPECT_TRUE(session.locked());
  EXPECT_TRUE(platform.hidden);
  EXPECT_FALSE(platform.associated);
  EXPECT_EQ(session.anchor(), (Point{300, 200}));
  // No time passes, so no watchdog tick moves it back; a second lock() that read the cursor again
  // would anchor at 400.
  platform.cursor = Point{400, 400};
  EXPECT_TRUE(session.lock());  // already locked: no change
  EXPECT_EQ(session.anchor(), (Point{300, 200}));
  session.end();
  EXPECT_FALSE(platform.hidden);
  EXPECT_TRUE(platform.associated);
  EXPECT_FALSE(session.anchor().has_value());
}

TEST_F(SystemCursorSessionTest, LockFailuresLeaveNothingHiddenOrDecoupled) {
  // Not prepared, or not active: refused outright.
  EXPECT_FALSE(session.lock());
  session.prepare([](bool) {});
  EXPECT_FALSE(session.lock());
  windowing.becomeActive();

  // Hiding comes after decoupling, so lock() has to couple the mouse again. The session stays
  // prepared, which lets the next attempts run without another prepare().
  platform.hideSucceeds = false;
  EXPECT_FALSE(session.lock());
  EXPECT_TRUE(platform.associated);
  EXPECT_FALSE(platform.hidden);

  platform.hideSucceeds = true;
  platform.associateSucceeds = false;
  EXPECT_FALSE(session.lock());
  EXPECT_FALSE(platform.hidden);

  platform.associateSucceeds = true;
  // With no cursor to anchor at, the lock is already taken and end() has to undo it.
  platform.cursor.reset();
  EXPECT_FALSE(session.lock());
  EXPECT_FALSE(session.locked());
  EXPECT_FALSE(platform.hidden);
  EXPECT_TRUE(platform.associated);
  EXPECT_FALSE(windowing.window.has_value());  // the failure ended the session
}

TEST_F(SystemCursorSessionTest, ContainmentWarpsBackBeyondHalfAPoint) {
  lockAt({100, 100});
  struct Case {
    Point at;
    bool warped;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A drift of 0.4 or exactly 0.5 on an axis is tolerated and 0.6 is not; one axis over the limit
  // is enough, and non-finite positions are ignored.
  const Case cases[] = {
      {{100.4, 100}, false}, {{100, 99.6}, false}, {{100.5, 100.5}, false}, {{100.6, 100}, true},
      {{100, 99.4}, true},   {{inf, 100}, false},  {{100, nan}, false},
  };
  for (const Case& c : cases) {
    platform.warps.clear();
    session.containPointer(c.at);
    EXPECT_EQ(!platform.warps.empty(), c.warped) << c.at.x << "," << c.at.y;
    if (c.warped) {
      EXPECT_EQ(platform.warps.back(), (Point{100, 100}));
    }
  }
  EXPECT_EQ(interruptions, 0);
  // A drift of 20 calls for a warp, and a warp that fails is reported through onInterrupted.
  platform.warpSucceeds = false;
  session.containPointer({120, 100});
  EXPECT_EQ(interruptions, 1);
}

TEST_F(SystemCursorSessionTest, WatchdogKeepsTheCursorOnItsAnchorWhileLocked) {
  lockAt({100, 100});
  platform.cursor = Point{140, 100};
  // One and a half intervals hold one tick, at 1/60 second; the next advance ends at 2.5 intervals
  // and holds the second.
  timeline.advance(SystemCursorSession::kWatchdogInterval * 1.5);
  EXPECT_EQ(platform.cursor, (Point{100, 100}));
  platform.cursor = Point{100, 160};
  timeline.advance(SystemCursorSession::kWatchdogInterval);
  EXPECT_EQ(platform.cursor, (Point{100, 100}));
  session.end();
  EXPECT_EQ(timeline.pendingCount(), 0U);  // the watchdog stopped with the session
}

TEST_F(SystemCursorSessionTest, WhereThePlatformReportsMovesTheHoldFollowsThemWithoutPolling) {
  // Set before locking, since lock() picks between reports and polling at that moment.
  platform.reportsMoves = true;
  lockAt({100, 100});
  EXPECT_EQ(timeline.pendingCount(), 1U);  // the preparation's timeout only: no watchdog
  struct Case {
    Point movedTo;
    bool warped;
  };
  for (const Case& c : {Case{{100.5, 99.5}, false}, Case{{100, 100.6}, true},
                        Case{{140, 100}, true}, Case{{100, 100}, false}}) {
    platform.warps.clear();
    platform.moveCursor(c.movedTo);
    EXPECT_EQ(!platform.warps.empty(), c.warped) << c.movedTo.x << "," << c.movedTo.y;
    if (c.warped) {
      EXPECT_EQ(platform.cursor, (Point{100, 100}));
    }
  }
  platform.warpSucceeds = false;
  platform.moveCursor({300, 300});
  EXPECT_EQ(interruptions, 1);
  session.end();
  EXPECT_FALSE(platform.onCursorMoved) << "a move after the session does nothing";
}

TEST_F(SystemCursorSessionTest, LosingTheFocusWhileLockedInterrupts) {
  lockAt({100, 100});
  windowing.switchTo(ApplicationRef{9});
  EXPECT_EQ(interruptions, 1);
  session.end();
  interruptions = 0;

  // Without a resign notification, the watchdog notices the lost focus.
  lockAt({100, 100});
  // The change is silent, so the tick's own isActive() check is the one to find it.
  windowing.active = false;
  timeline.advance(SystemCursorSession::kWatchdogInterval * 1.5);
  EXPECT_GE(interruptions, 1);
}

TEST_F(SystemCursorSessionTest, ResigningWhilePreparedButNotLockedIsNoInterruption) {
  session.prepare([](bool) {});
  windowing.becomeActive();
  // The resign callback runs, but it asks for locked_ as well.
  windowing.switchTo(ApplicationRef{9});
  EXPECT_EQ(interruptions, 0);
}

TEST_F(SystemCursorSessionTest, WatchdogTickThatEndsAndRelocksKeepsOneWatchdog) {
  lockAt({100, 100});
  // This runs inside a tick: lock() schedules a new watchdog, and the tick, on return, finds its
  // id set and adds none. A second chain would make the count 3.
  session.onInterrupted = [this] {
    session.end();
    session.prepare([](bool) {});
    windowing.active = true;
    ASSERT_TRUE(session.lock());
  };
  windowing.active = false;
  timeline.advance(SystemCursorSession::kWatchdogInterval * 1.5);
  // Exactly one watchdog tick and the preparation's timeout remain scheduled.
  EXPECT_EQ(timeline.pendingCount(), 2U);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

class CursorSessionSwipeTest : public SystemCursorSessionTest {
 protected:
  CursorSessionSwipeTest() {
    session.onSwipeUp = [this] { ++swipes; };
  }
  // All three points share one height, so meanY is their mean, and the x positions stay fixed.
  void fingers(double meanY, double t) {
    const Point points[] = {{0.4, meanY}, {0.5, meanY}, {0.6, meanY}};
    windowing.touch(points, t);
  }
  int swipes = 0;
};

TEST_F(CursorSessionSwipeTest, ThreeFingersSwipingUpOverTheFocusWindowFireOnce) {
  fingers(0.30, 1.0);  // no focus window: ignored
  session.prepare([](bool) {});
  fingers(0.30, 1.0);
  // From 0.30 the fingers rise by 0.05, 0.11 and 0.30 in one unbroken gesture, so it counts as one
  // swipe.
  fingers(0.35, 1.2);
  fingers(0.41, 1.4);
  fingers(0.60, 1.5);
  EXPECT_EQ(swipes, 1);
}

TEST_F(CursorSessionSwipeTest, CancelledTouchesRestartTheSwipe) {
  session.prepare([](bool) {});
  fingers(0.30, 1.0);
  fingers(0.35, 1.1);
  // Without this, 0.45 would be 0.15 above the origin 0.30, more than the 0.11 from 0.38 to 0.49
  // that fires below.
  windowing.cancelTouches();
  fingers(0.38, 1.2);  // a new origin: 0.38 → 0.45 is not yet far enough
  fingers(0.45, 1.3);
  EXPECT_EQ(swipes, 0);
  fingers(0.49, 1.4);
  EXPECT_EQ(swipes, 1);
}

}  // namespace
}  // namespace korvane

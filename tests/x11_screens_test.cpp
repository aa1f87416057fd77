/*
 * Checks, against a private X server, that monitors added and removed with xrandr show up in the
 * screen list, and that screen saver activity reaches observers as session events. Each test
 * builds its own X11Rig and stops early if the rig is not ready. It then changes the server from
 * outside, through a command-line tool or a second X client. Such a change arrives asynchronously,
 * so the tests wait with rig.waitFor for the expected state before they check the details.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/x11/x11_screen_saver_events.h"
#include "tests/x11_rig.h"

namespace korvane {
namespace {

// Runs a tool (args[0], found on the path) and answers its exit status; -1 when it could not be
// started or did not exit.
int run(std::vector<std::string> args) {
  // posix_spawnp takes mutable char pointers ended by a null. They point into the by-value args,
  // which must not change until the spawn has returned.
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal has no exit status, so that case answers -1 too and fails a check
  // against 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs xrandr against the test's server and answers its exit status.
int xrandr(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"xrandr", "--display", display});
  return run(std::move(args));
}

TEST(X11Screens, MonitorsAddedAndRemovedAreSeen) {
  X11Rig rig;
  ASSERT_TRUE(rig.ready()) << rig.why();
  const std::vector<ScreenDescription> initial = rig.screens->screens();
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_EQ(initial[0].frame, (Rect{0, 0, X11Rig::kWidth, X11Rig::kHeight}));
  EXPECT_EQ(initial[0].name, "screen");  // Xvfb has no EDID: the RandR name and connector
  ASSERT_TRUE(initial[0].displayUUID);

  int changes = 0;
  (void)rig.screens->observeChanges([&] { ++changes; });
  // The geometry is pixels/millimetres for width and height, then the position: 640x480 pixels at
  // x = 1920, just right of the 1920 wide primary display. "none" ties the monitor to no output.
  ASSERT_EQ(
      xrandr(rig.server.display(), {"--setmonitor", "SIDE", "640/169x480/127+1920+0", "none"}), 0);
  ASSERT_TRUE(rig.waitFor([&] { return rig.screens->screens().size() == 2; }));
  // Only a lower bound, so several notifications for one change pass as well.
  EXPECT_GE(changes, 1);
  const std::vector<ScreenDescription> two = rig.screens->screens();
  EXPECT_EQ(two[0], initial[0]) << "the primary display keeps its place and identity";
  EXPECT_EQ(two[1].name, "SIDE");
  EXPECT_EQ(two[1].frame, (Rect{1920, 0, 640, 480}));
  EXPECT_NE(two[1].displayUUID, two[0].displayUUID);

  ASSERT_EQ(xrandr(rig.server.display(), {"--delmonitor", "SIDE"}), 0);
  ASSERT_TRUE(rig.waitFor([&] { return rig.screens->screens().size() == 1; }));
  EXPECT_EQ(rig.screens->screens(), initial);

  // The same monitor set again has the same identity.
  ASSERT_EQ(
      xrandr(rig.server.display(), {"--setmonitor", "SIDE", "640/169x480/127+1920+0", "none"}), 0);
  ASSERT_TRUE(rig.waitFor([&] { return rig.screens->screens().size() == 2; }));
  EXPECT_EQ(rig.screens->screens()[1].displayUUID, two[1].displayUUID);
}

TEST(X11ScreenSaver, TheScreenSaverStartingIsScreensDidSleep) {
  X11Rig rig;
  ASSERT_TRUE(rig.ready()) << rig.why();
  X11ScreenSaverEvents saver(*rig.connection);
  ASSERT_TRUE(saver.available());
  int slept = 0;
  int other = 0;
  (void)saver.observe(SessionEvent::screensDidSleep, [&] { ++slept; });
  (void)saver.observe(SessionEvent::willSleep, [&] { ++other; });
  // A failed ASSERT in here leaves only the lambda; the test itself goes on to its next step.
  auto xset = [&](const char* what) {
    ASSERT_EQ(run({"xset", "-display", rig.server.display(), "s", what}), 0);
  };
  xset("activate");
  ASSERT_TRUE(rig.waitFor([&] { return slept == 1; }));
  // Turns the saver off first, so that the second activate is a new start and takes the count from
  // 1 to 2.
  xset("reset");
  xset("activate");
  ASSERT_TRUE(rig.waitFor([&] { return slept == 2; }));
  EXPECT_EQ(other, 0);
}

TEST(X11ScreenSaver, XscreensaversStatusPropertyTellsLockingAndBlanking) {
  X11Rig rig;
  ASSERT_TRUE(rig.ready()) << rig.why();
  XClient xscreensaver(rig.server.display());
  auto atom = [&](const char* name) -> xcb_atom_t {
    // The 0 (only_if_exists) makes the server create a missing atom, so the names work without
    // xscreensaver running.
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        xscreensaver.xcb(),
        xcb_intern_atom(xscreensaver.xcb(), 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_NONE};
  };
  // As xscreensaver writes it: the state, the time it began, the hacks per screen.
  auto status = [&](xcb_atom_t state) {
    const uint32_t value[] = {state, 1700000000, 0};
    xcb_change_property(xscreensaver.xcb(), XCB_PROP_MODE_REPLACE, xscreensaver.root(),
                        atom(X11ScreenSaverEvents::kStatusProperty), XCB_ATOM_INTEGER, 32, 3,
                        value);
    // Requests on two connections have no order between them. Without this wait, the saver built
    // below could look for the property before it is set.
    xscreensaver.sync();
  };
  status(atom("LOCK"));  // locked before we started
  X11ScreenSaverEvents saver(*rig.connection);
  int resigned = 0;
  int slept = 0;
  (void)saver.observe(SessionEvent::sessionDidResignActive, [&] { ++resigned; });
  (void)saver.observe(SessionEvent::screensDidSleep, [&] { ++slept; });
  // Checked without waitFor: the lock must be known from construction on, not from a later event.
  EXPECT_TRUE(saver.locked());

  status(XCB_NONE);
  ASSERT_TRUE(rig.waitFor([&] { return !saver.locked(); }));
  status(atom("BLANK"));
  ASSERT_TRUE(rig.waitFor([&] { return slept == 1; }));
  status(atom("LOCK"));
  ASSERT_TRUE(rig.waitFor([&] { return resigned == 1; }));
  EXPECT_TRUE(saver.locked());
  status(atom("LOCK"));  // written again while locked: the same lock
  status(XCB_NONE);
  ASSERT_TRUE(rig.waitFor([&] { return !saver.locked(); }));
  // Still 1, so neither the lock found at the start nor the repeated LOCK was counted.
  EXPECT_EQ(resigned, 1);
  EXPECT_EQ(slept, 1);
}

}  // namespace
}  // namespace korvane

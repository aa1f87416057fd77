// The desktop program in a real tray host: Debian's xfce4-panel on an Xvfb with a session bus of
// the test's own. Screenshots go to the build folder's artifacts/desktop/, for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_session.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kArtifacts = std::filesystem::path(KORVANE_ARTIFACT_DIR) / "desktop";
constexpr int kPopoverWidth = 340;

class TrayPanelTest : public ::testing::TestWithParam<int> {};

TEST_P(TrayPanelTest, ItemOpensThePopoverAtTheClickAndQuitsInOrder) {
  const int scale = GetParam();
  const std::string tag = std::to_string(scale) + "x";
  // The same screen in points at either scale.
  DesktopSession session(std::to_string(1280 * scale) + "x" + std::to_string(800 * scale) + "x24");
  ASSERT_EQ(session.error(), "");
  ASSERT_TRUE(session.startPanel()) << DesktopSession::readAll(session.home() / "panel.log");

  const auto log = session.home() / "korvane.log";
  const pid_t korvane = session.start({KORVANE_PROGRAM, "--virtual-phone"},
                                      {"QT_SCALE_FACTOR=" + std::to_string(scale)}, log);
  ASSERT_GT(korvane, 0);

  // The item appears in the host, and in the panel.
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(korvane) + "-1";
  ASSERT_TRUE(DesktopSession::waitUntil([&] {
    const auto items = DesktopSession::registeredItems();
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& i) { return i.find(item) != std::string::npos; });
  })) << DesktopSession::readAll(log);
  std::optional<QRect> icon;
  ASSERT_TRUE(
      DesktopSession::waitUntil([&] { return (icon = DesktopSession::panelIcons()).has_value(); }));
  EXPECT_LE(icon->height(), DesktopSession::kPanelHeight);

  // A first run opens the popover by itself.
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return DesktopSession::popover().has_value(); }))
      << DesktopSession::readAll(log);
  DesktopSession::saveScreenshot(kArtifacts / ("first-run-" + tag + ".png"));

  // The virtual phone waits on the add page until the user adds it (its edge hint is checked
  // once it is added, in the first-experience test).
  EXPECT_EQ(DesktopSession::readAll(log).find("added "), std::string::npos)
      << DesktopSession::readAll(log);

  // A click on the item closes it; the next one opens it at the click, under the panel.
  const QPoint at = icon->center();
  ASSERT_TRUE(DesktopSession::click(at));
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return !DesktopSession::popover().has_value(); }));
  DesktopSession::saveScreenshot(kArtifacts / ("panel-" + tag + ".png"),
                                 QRect(0, 0, 400, DesktopSession::kPanelHeight));
  ASSERT_TRUE(DesktopSession::click(at));
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return DesktopSession::popover().has_value(); }))
      << DesktopSession::readAll(log);
  const auto window = *DesktopSession::popover();
  DesktopSession::saveScreenshot(kArtifacts / ("popover-" + tag + ".png"));
  EXPECT_EQ(window.frame.width(), kPopoverWidth * scale);
  // Above other windows, out of task bars and pagers.
  for (const char* state :
       {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(std::find(window.states.begin(), window.states.end(), state), window.states.end())
        << state;
  }
  // Just below the click. (Without a window manager no work area leaves the panel out, so the
  // window may start on the panel; under one it starts below.)
  EXPECT_EQ(window.frame.top(), at.y() + 4 * scale);
  // The icon is at the screen's left: the popover is pulled inside the screen, under the click.
  EXPECT_EQ(window.frame.left(), 0);
  EXPECT_GE(window.frame.right(), at.x());

  // The quit entry of the item's menu, by keyboard as a user would pick it.
  ASSERT_TRUE(DesktopSession::click(at, 3));
  DesktopSession::waitUntil([] { return false; }, 700ms);  // the menu takes a moment to map
  DesktopSession::saveScreenshot(kArtifacts / ("menu-" + tag + ".png"),
                                 QRect(0, 0, 400, 160 * scale));
  ASSERT_TRUE(DesktopSession::keys({"Down", "Down", "Return"}));
  const auto status = session.waitForExit(korvane, 20s);
  const std::string output = DesktopSession::readAll(log);
  ASSERT_EQ(status, 0) << output;
  // In order: the quit, Bluetooth stopped inside the model's shutdown, then the program's end.
  const auto quit = output.find("quitting from the status item");
  const auto bluetooth = output.find("STOP", quit == std::string::npos ? 0 : quit);
  const auto stopped = output.rfind("stopped");
  ASSERT_NE(quit, std::string::npos) << output;
  ASSERT_NE(bluetooth, std::string::npos) << output;
  ASSERT_NE(stopped, std::string::npos) << output;
  EXPECT_LT(quit, bluetooth);
  EXPECT_LT(bluetooth, stopped);
  // The item left the host with the program.
  EXPECT_TRUE(DesktopSession::waitUntil([&] {
    const auto items = DesktopSession::registeredItems();
    return std::none_of(items.begin(), items.end(),
                        [&](const std::string& i) { return i.find(item) != std::string::npos; });
  }));
}

bool hasItem(const std::string& item) {
  const auto items = DesktopSession::registeredItems();
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& i) { return i.find(item) != std::string::npos; });
}

// Started before any tray, as from a session's autostart: the popover opens by itself with one line
// saying why, and the item appears once a panel starts, and again after the panel restarts. A
// second copy opens the first one's popover and quits.
TEST(TrayPanelLateTest, TraysStartedLaterShowTheItemAndASecondCopyOpensThePopover) {
  DesktopSession session;
  ASSERT_EQ(session.error(), "");
  const auto log = session.home() / "korvane.log";
  const pid_t korvane = session.start({KORVANE_PROGRAM, "--virtual-phone"}, {}, log);
  ASSERT_GT(korvane, 0);
  ASSERT_TRUE(DesktopSession::waitUntil([&] {
    return DesktopSession::readAll(log).find("No tray on this desktop") != std::string::npos;
  })) << DesktopSession::readAll(log);
  EXPECT_TRUE(DesktopSession::waitUntil([&] { return DesktopSession::popover().has_value(); }));

  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(korvane) + "-1";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the panel starts" : "the panel restarts");
    if (start > 0)
      session.stopPanel();
    ASSERT_TRUE(session.startPanel()) << DesktopSession::readAll(session.home() / "panel.log");
    EXPECT_TRUE(DesktopSession::waitUntil([&] { return hasItem(item); }))
        << DesktopSession::readAll(log);
    EXPECT_TRUE(DesktopSession::waitUntil([] { return DesktopSession::panelIcons().has_value(); }));
  }
  DesktopSession::saveScreenshot(kArtifacts / "late-panel.png",
                                 QRect(0, 0, 400, DesktopSession::kPanelHeight));
  const std::string output = DesktopSession::readAll(log);
  EXPECT_EQ(output.find("No tray on this desktop"), output.rfind("No tray on this desktop"))
      << "said once";

  // Closed from the item, then a second copy.
  const QPoint at = DesktopSession::panelIcons()->center();
  if (DesktopSession::popover()) {
    ASSERT_TRUE(DesktopSession::click(at));
  }
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return !DesktopSession::popover().has_value(); }));
  const pid_t second =
      session.start({KORVANE_PROGRAM, "--virtual-phone"}, {}, session.home() / "second.log");
  EXPECT_EQ(session.waitForExit(second, 20s), 0)
      << DesktopSession::readAll(session.home() / "second.log");
  EXPECT_TRUE(DesktopSession::waitUntil([&] { return DesktopSession::popover().has_value(); }))
      << DesktopSession::readAll(log);
}

// In a Wayland session the interface is drawn through XWayland, whatever Qt platform the session
// names: the item and the popover at the click work as on X11. (The tray host here is an X11
// panel; on a Wayland desktop it is the shell's, over the same StatusNotifierItem.)
TEST(TrayPanelWaylandTest, UnderAWaylandSessionThePopoverStillOpensAtTheClick) {
  DesktopSession session;
  ASSERT_EQ(session.error(), "");
  ASSERT_TRUE(session.startPanel()) << DesktopSession::readAll(session.home() / "panel.log");
  const auto log = session.home() / "korvane.log";
  // No compositor answers on that display: Qt's Wayland plugin would find none (or, without the
  // plugin installed, stop the program).
  const pid_t korvane = session.start(
      {KORVANE_PROGRAM, "--virtual-phone"},
      {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=korvane-test-none", "QT_QPA_PLATFORM=wayland"},
      log);
  ASSERT_GT(korvane, 0);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(korvane) + "-1";
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return hasItem(item); }))
      << DesktopSession::readAll(log);
  std::optional<QRect> icon;
  ASSERT_TRUE(
      DesktopSession::waitUntil([&] { return (icon = DesktopSession::panelIcons()).has_value(); }));
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return DesktopSession::popover().has_value(); }))
      << DesktopSession::readAll(log);
  const QPoint at = icon->center();
  ASSERT_TRUE(DesktopSession::click(at));
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return !DesktopSession::popover().has_value(); }));
  ASSERT_TRUE(DesktopSession::click(at));
  ASSERT_TRUE(DesktopSession::waitUntil([&] { return DesktopSession::popover().has_value(); }));
  DesktopSession::saveScreenshot(kArtifacts / "popover-wayland-session.png");
  EXPECT_EQ(DesktopSession::popover()->frame.top(), at.y() + 4);
  EXPECT_NE(DesktopSession::readAll(log).find("Wayland session: the status item and the popover "
                                              "are drawn through XWayland"),
            std::string::npos)
      << DesktopSession::readAll(log);
}

INSTANTIATE_TEST_SUITE_P(Scales, TrayPanelTest, ::testing::Values(1, 2), [](const auto& scale) {
  return std::to_string(scale.param) + "x";
});

}  // namespace
}  // namespace korvane::testing

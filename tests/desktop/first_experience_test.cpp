// A newcomer's first run of the desktop program with a virtual phone, in a real tray host, driven
// by XTest only. Screenshots of each step go to the build folder's artifacts/first-experience/.
#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/desktop/desktop_session.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kArtifacts =
    std::filesystem::path(KORVANE_ARTIFACT_DIR) / "first-experience";

// The virtual phone's window: the program's other top-level window, as tall as a phone.
std::optional<DesktopSession::Window> phoneWindow() {
  for (const auto& window : DesktopSession::windows()) {
    if (window.klass == "korvane" && window.name != "Korvane" && window.viewable &&
        window.frame.height() > window.frame.width()) {
      return window;
    }
  }
  return std::nullopt;
}

// XTest input through xdotool, as a user's hands: `commands` are xdotool's own.
bool xdotool(const std::string& commands) {
  return std::system(("xdotool " + commands + " >/dev/null 2>&1").c_str()) == 0;
}

std::string at(QPoint p) {
  return std::to_string(p.x()) + " " + std::to_string(p.y());
}

// The green hint along the screen's bottom edge, as the row of its pixels just inside it.
std::optional<QRect> bottomHint() {
  const QImage screen = DesktopSession::screenshot();
  const int y = screen.height() - 2;
  QRect found;
  for (int x = 0; x < screen.width(); ++x) {
    const QColor c = screen.pixelColor(x, y);
    if (c.green() > 150 && c.red() < 140 && c.blue() < 160)
      found = found.united(QRect(x, y, 1, 1));
  }
  return found.isEmpty() ? std::nullopt : std::optional<QRect>(found);
}

// The popover's picture now, empty when it is not shown.
QImage popoverPicture() {
  const auto window = DesktopSession::popover();
  return window ? DesktopSession::screenshot().copy(window->frame) : QImage();
}

// After a click on the popover: until it shows something else and has stopped changing.
bool popoverChanges(const QImage& before) {
  QImage last;
  return DesktopSession::waitUntil([&] {
    const QImage now = popoverPicture();
    const bool settled = now != before && now == last;
    last = now;
    if (!settled)
      DesktopSession::waitUntil([] { return false; }, 100ms);
    return settled;
  });
}

void snapshot(const std::string& step) {
  if (auto window = DesktopSession::popover())
    DesktopSession::saveScreenshot(kArtifacts / (step + "-popover.png"), window->frame);
  if (auto window = phoneWindow())
    DesktopSession::saveScreenshot(kArtifacts / (step + "-phone.png"), window->frame);
  DesktopSession::saveScreenshot(kArtifacts / (step + "-screen.png"));
}

// Add the phone from the popover, drop it on the screen's bottom edge, cross, type, click,
// scroll and come back.
TEST(FirstExperienceTest, AddArrangeCrossTypeClickScrollAndComeBack) {
  std::filesystem::create_directories(kArtifacts);
  DesktopSession session;
  ASSERT_EQ(session.error(), "");
  ASSERT_TRUE(session.startPanel()) << DesktopSession::readAll(session.home() / "panel.log");
  const auto log = session.home() / "korvane.log";
  const pid_t korvane = session.start({KORVANE_PROGRAM, "--virtual-phone"}, {}, log);
  ASSERT_GT(korvane, 0);

  // The popover opens by itself on a first run, and the phone shows in a window of its own.
  ASSERT_TRUE(DesktopSession::waitUntil([] { return DesktopSession::popover() && phoneWindow(); }))
      << DesktopSession::readAll(log);
  ASSERT_TRUE(DesktopSession::waitUntil([&] {
    return DesktopSession::readAll(log).find("Virtual phone 1: bonded") != std::string::npos;
  })) << DesktopSession::readAll(log);
  // Its link is up before the window says so.
  DesktopSession::waitUntil([] { return false; }, 500ms);
  snapshot("01-first-run");

  // Nobody added it: it waits on the add page as any phone that connected.
  EXPECT_EQ(DesktopSession::readAll(log).find("added Virtual phone 1"), std::string::npos)
      << DesktopSession::readAll(log);

  const QRect frame = DesktopSession::popover()->frame;
  const auto inPopover = [&](int x, int y) { return frame.topLeft() + QPoint(x, y); };
  // Where the pages put their rows, in points of the popover (no scaling here).
  QImage before = popoverPicture();
  ASSERT_TRUE(DesktopSession::click(inPopover(80, 71)));  // "添加设备…"
  ASSERT_TRUE(popoverChanges(before));
  snapshot("02-add-page");
  before = popoverPicture();
  ASSERT_TRUE(DesktopSession::click(inPopover(80, 115)));  // "设备 5EED0001"
  ASSERT_TRUE(popoverChanges(before));
  snapshot("03-candidate");
  // Named by the user, then added: the arrangement page opens with it selected.
  ASSERT_TRUE(DesktopSession::click(inPopover(140, 154)));
  ASSERT_TRUE(DesktopSession::keys({"ctrl+a", "P", "i", "x", "e", "l"}));
  ASSERT_TRUE(DesktopSession::click(inPopover(302, 154)));  // "添加"
  ASSERT_TRUE(DesktopSession::waitUntil([&] {
    return DesktopSession::readAll(log).find("added Pixel") != std::string::npos;
  })) << DesktopSession::readAll(log);
  ASSERT_TRUE(popoverChanges(QImage()));
  snapshot("04-arrangement");

  // The editor placed it under the screen; the user drags it along the bottom edge and drops it.
  ASSERT_TRUE(xdotool("mousemove " + at(inPopover(170, 234)) + " mousedown 1 mousemove " +
                      at(inPopover(200, 236)) + " mousemove " + at(inPopover(230, 236)) +
                      " mouseup 1"));
  DesktopSession::waitUntil([] { return false; }, 600ms);
  snapshot("05-dropped");

  // Over the bottom edge: the phone takes the keyboard and the pointer.
  const auto entered = [&] {
    return DesktopSession::readAll(log).find("controlling Pixel") != std::string::npos;
  };
  // The phone's edge hint is a green strip over the bottom edge, a window no window manager
  // handles and no click lands on.
  std::optional<DesktopSession::Window> hint;
  for (const auto& window : DesktopSession::windows()) {
    if (window.klass == "korvane" && window.viewable && window.frame.bottom() == 800 - 1)
      hint = window;
  }
  ASSERT_TRUE(hint.has_value());
  EXPECT_TRUE(hint->overrideRedirect);
  EXPECT_TRUE(hint->clickThrough);
  EXPECT_EQ(DesktopSession::screenshot().pixel(hint->frame.center()) & 0xFFFFFFu, 0x34C759u);

  // Where to push: the hint marks the shared part of the screen's bottom edge.
  const auto edge = bottomHint();
  ASSERT_TRUE(edge) << "no edge hint at the screen's bottom";
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(edge->center().x()) + " " +
                      std::to_string(edge->top() - 20)));
  for (int i = 0; i < 20 && !entered(); ++i) {
    ASSERT_TRUE(xdotool("mousemove_relative -- 0 15"));
    DesktopSession::waitUntil([] { return false; }, 50ms);
  }
  ASSERT_TRUE(DesktopSession::waitUntil(entered, 5s)) << DesktopSession::readAll(log);
  snapshot("06-entered");

  ASSERT_TRUE(DesktopSession::keys({"shift+h", "e", "l", "l", "o"}));
  DesktopSession::waitUntil([] { return false; }, 400ms);
  snapshot("07-typed");
  ASSERT_TRUE(xdotool("mousemove_relative -- 40 120 click 1"));
  DesktopSession::waitUntil([] { return false; }, 200ms);
  snapshot("08-clicked");
  ASSERT_TRUE(xdotool("click 5 click 5 click 5"));
  DesktopSession::waitUntil([] { return false; }, 200ms);
  snapshot("09-scrolled");

  // Back up across the phone's top edge: the computer has its input again.
  const auto back = [&] {
    return DesktopSession::readAll(log).find("input back on the computer") != std::string::npos;
  };
  for (int i = 0; i < 40 && !back(); ++i) {
    ASSERT_TRUE(xdotool("mousemove_relative -- 0 -40"));
    DesktopSession::waitUntil([] { return false; }, 50ms);
  }
  ASSERT_TRUE(DesktopSession::waitUntil(back, 5s)) << DesktopSession::readAll(log);
  DesktopSession::waitUntil([] { return false; }, 800ms);  // the phone's log summarises pauses
  snapshot("10-back");

  // What the phone's model holds, as its log tells it.
  const std::string output = DesktopSession::readAll(log);
  std::filesystem::copy_file(log, kArtifacts / "korvane.log",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string phone = "Virtual phone 1: ";
  std::string typed;
  for (std::size_t at = output.find(phone + "typed "); at != std::string::npos;
       at = output.find(phone + "typed ", at + 1)) {
    const auto from = output.find('"', at) + 1;
    typed += output.substr(from, output.find('"', from) - from);
  }
  EXPECT_EQ(typed, "Hello") << output;
  EXPECT_EQ(output.find(phone + "text now"), std::string::npos) << "nothing was erased";
  const auto click = output.find(phone + "click button 1 at ");
  ASSERT_NE(click, std::string::npos) << output;
  const auto pointer = output.rfind(phone + "pointer at ", click);
  ASSERT_NE(pointer, std::string::npos) << output;
  const auto pointAt = [&](std::size_t line) {
    const auto from = output.find('(', line);
    return output.substr(from, output.find(')', from) - from + 1);
  };
  EXPECT_EQ(pointAt(click), pointAt(pointer)) << "the click landed where the pointer was";
  EXPECT_NE(output.find(phone + "scrolled wheel=-3"), std::string::npos) << output;
  const auto holding = output.rfind(phone + "holding ");
  if (holding != std::string::npos) {
    EXPECT_EQ(output.substr(holding, output.find('\n', holding) - holding),
              phone + "holding nothing");
  }

  ::kill(korvane, SIGTERM);
  const auto status = session.waitForExit(korvane, 20s);
  EXPECT_EQ(status, 0) << DesktopSession::readAll(log);
}

}  // namespace
}  // namespace korvane::testing

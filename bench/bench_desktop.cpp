// What a user of the desktop program feels, in a real tray host (xfce4-panel on a private Xvfb and
// session bus): the time from a click on the status item to the popover's first frame on screen,
// beside the tray host's own menu as the reference a user already accepts; the program's resident
// memory with the popover closed and open, beside the same program headless; and its idle CPU and
// wake-ups with the popover closed, when no interface timer may run. The program runs as a user
// starts it, over the system's Bluetooth (absent here, which changes nothing of the interface):
// the virtual phones' own window would be measured too otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/desktop/desktop_session.h"

namespace korvane {
namespace {

using testing::DesktopSession;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr uint8_t kEscapeKeycode = 9;
constexpr auto kPatience = 20s;

// One pixel of the screen, read straight from the server.
uint32_t pixelAt(xcb_connection_t* c, xcb_window_t root, QPoint at) {
  auto* reply = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(at.x()),
                    static_cast<int16_t>(at.y()), 1, 1, UINT32_MAX),
      nullptr);
  uint32_t pixel = 0;
  if (reply != nullptr && xcb_get_image_data_length(reply) >= 4)
    pixel = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply)) & 0xFFFFFFu;
  free(reply);
  return pixel;
}

bool light(uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) > 0xC0 && ((pixel >> 8) & 0xFF) > 0xC0 && (pixel & 0xFF) > 0xC0;
}

struct Process {
  long rssKiB = 0;
  long cpuTicks = 0;
  long wakeUps = 0;  // voluntary context switches: each sleep that ended
};

Process sample(pid_t pid) {
  Process p;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "VmRSS:")
      words >> p.rssKiB;
    else if (key == "voluntary_ctxt_switches:")
      words >> p.wakeUps;
  }
  // Every thread's wake-ups, not only the main one's.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i)
    fields >> skip;
  long utime = 0;
  long stime = 0;
  fields >> utime >> stime;
  p.cpuTicks = utime + stime;
  return p;
}

// The program in a session with the panel, its popover closed, the item's place known.
struct Desktop {
  DesktopSession session;
  pid_t korvane = -1;
  QRect icon;
  xcb_connection_t* x = nullptr;
  xcb_window_t root = 0;

  explicit Desktop(bool headless = false) {
    if (!session.error().empty())
      return;
    if (headless) {
      korvane = session.start({KORVANE_PROGRAM, "--headless"}, {}, session.home() / "korvane.log");
      std::this_thread::sleep_for(2s);
      return;
    }
    if (!session.startPanel())
      return;
    korvane =
        session.start({KORVANE_PROGRAM, "--virtual-phone"}, {}, session.home() / "korvane.log");
    std::optional<QRect> found;
    if (!DesktopSession::waitUntil(
            [&] { return (found = DesktopSession::panelIcons()).has_value(); }))
      return;
    icon = *found;
    x = xcb_connect(nullptr, nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    // The first run opened the popover: close it from the item, as a user would.
    DesktopSession::waitUntil([&] { return popoverShown(); });
    click(1);
    DesktopSession::waitUntil([&] { return !popoverShown(); });
  }
  ~Desktop() {
    if (x != nullptr)
      xcb_disconnect(x);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  [[nodiscard]] bool ready() const { return x != nullptr && korvane > 0; }
  // Inside the popover once it is drawn (light), the bare root before (black).
  [[nodiscard]] QPoint probe() const { return {icon.center().x() + 40, icon.bottom() + 60}; }
  [[nodiscard]] bool popoverShown() const { return light(pixelAt(x, root, probe())); }

  void click(uint8_t button) const {
    const auto at = icon.center();
    xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                        static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), 0);
    xcb_test_fake_input(x, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(x, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(x);
  }
  void key(uint8_t keycode) const {
    xcb_test_fake_input(x, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(x, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(x);
  }
  // From the click until `drawn` holds, polling the screen.
  template <class Drawn>
  std::optional<double> timeFromClick(uint8_t button, Drawn drawn) const {
    const auto start = Steady::now();
    click(button);
    while (!drawn()) {
      if (Steady::now() - start > kPatience)
        return std::nullopt;
    }
    return std::chrono::duration<double>(Steady::now() - start).count();
  }
};

void BM_ClickToPopoverFirstFrame(benchmark::State& state) {
  Desktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no desktop session");
    return;
  }
  for (auto _ : state) {
    const auto took = desktop.timeFromClick(1, [&] { return desktop.popoverShown(); });
    if (!took) {
      state.SkipWithError("the popover did not open");
      return;
    }
    state.SetIterationTime(*took);
    state.PauseTiming();
    std::this_thread::sleep_for(200ms);  // a person does not click back at once
    desktop.click(1);
    DesktopSession::waitUntil([&] { return !desktop.popoverShown(); });
    std::this_thread::sleep_for(200ms);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClickToPopoverFirstFrame)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The reference: the tray host draws its own menu of the item (our two entries over D-Bus).
void BM_RightClickToTrayHostMenu(benchmark::State& state) {
  Desktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no desktop session");
    return;
  }
  // The menu opens under the item, white on the black root.
  const QPoint inMenu{desktop.icon.left() + 30, desktop.icon.bottom() + 20};
  for (auto _ : state) {
    const auto took =
        desktop.timeFromClick(3, [&] { return light(pixelAt(desktop.x, desktop.root, inMenu)); });
    if (!took) {
      state.SkipWithError("the menu did not open");
      return;
    }
    state.SetIterationTime(*took);
    state.PauseTiming();
    desktop.key(kEscapeKeycode);
    DesktopSession::waitUntil([&] { return !light(pixelAt(desktop.x, desktop.root, inMenu)); });
    std::this_thread::sleep_for(200ms);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RightClickToTrayHostMenu)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_ResidentMemory(benchmark::State& state) {
  long headless = 0;
  {
    Desktop baseline(true);
    if (baseline.korvane > 0)
      headless = sample(baseline.korvane).rssKiB;
  }
  Desktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no desktop session");
    return;
  }
  long closed = 0;
  long open = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(1s);
    closed = sample(desktop.korvane).rssKiB;
    desktop.click(1);
    DesktopSession::waitUntil([&] { return desktop.popoverShown(); });
    std::this_thread::sleep_for(1s);
    open = sample(desktop.korvane).rssKiB;
    desktop.click(1);
    DesktopSession::waitUntil([&] { return !desktop.popoverShown(); });
  }
  state.counters["headless_MiB"] = static_cast<double>(headless) / 1024;
  state.counters["closed_MiB"] = static_cast<double>(closed) / 1024;
  state.counters["open_MiB"] = static_cast<double>(open) / 1024;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Idle: the popover closed for a few seconds. CPU in percent of one core; wake-ups per second of
// every thread (each ended sleep), beside the headless program's.
void BM_IdleWithThePopoverClosed(benchmark::State& state) {
  constexpr auto kWindow = 3s;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto idle = [&](pid_t pid, double& cpu, double& wakeUps) {
    std::this_thread::sleep_for(1s);
    const Process before = sample(pid);
    std::this_thread::sleep_for(kWindow);
    const Process after = sample(pid);
    const double seconds = std::chrono::duration<double>(kWindow).count();
    cpu = 100.0 * static_cast<double>(after.cpuTicks - before.cpuTicks) / ticks / seconds;
    wakeUps = static_cast<double>(after.wakeUps - before.wakeUps) / seconds;
  };
  double headlessCpu = 0;
  double headlessWakeUps = 0;
  {
    Desktop baseline(true);
    if (baseline.korvane > 0)
      idle(baseline.korvane, headlessCpu, headlessWakeUps);
  }
  Desktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no desktop session");
    return;
  }
  double cpu = 0;
  double wakeUps = 0;
  for (auto _ : state)
    idle(desktop.korvane, cpu, wakeUps);
  state.counters["cpu_percent"] = cpu;
  state.counters["main_wakeups_per_s"] = wakeUps;
  state.counters["headless_cpu_percent"] = headlessCpu;
  state.counters["headless_main_wakeups_per_s"] = headlessWakeUps;
}
BENCHMARK(BM_IdleWithThePopoverClosed)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

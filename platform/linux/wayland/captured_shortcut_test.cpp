// The sharing shortcut and the emergency stop while on a phone: on Wayland they reach the program
// only in the compositor's captured stream, and must work there as they do from the X11 tap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/keyboard_report.h"
#include "platform/linux/wayland/ei_event_mapper.h"
#include "platform/sim/sim_capture_stack.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// The device number only has to be the same for a key and its frame. The key codes below go into
// the mapper; kUsageD is what D looks like in a report to the phone.
constexpr uint32_t kKeyboard = 2;
constexpr uint32_t kEsc = 1;
constexpr uint32_t kLeftCtrl = 29;
constexpr uint32_t kKeyD = 32;
constexpr uint32_t kLeftShift = 42;
constexpr uint32_t kLeftAlt = 56;
constexpr uint32_t kRightCtrl = 97;
constexpr uint32_t kRightAlt = 100;
constexpr uint8_t kUsageD = 0x07;

// Plays key presses through the mapper into the simulated tap, as a captured stream would arrive,
// then checks what the capture made of them.
TEST(CapturedShortcutTest, TheCompositorsStreamCarriesTheShortcutAndTheEmergencyStop) {
  const struct {
    const char* name;
    // The modifiers come first, so they are already held when the last key goes down.
    std::vector<uint32_t> pressed;  // in order, then released in reverse
    int toggles;
    bool stopped;
    bool dReachesThePhone;
  } cases[] = {
      {"the sharing shortcut ⌃⌥D", {kLeftCtrl, kLeftAlt, kKeyD}, 1, false, false},
      {"with the right-hand modifiers", {kRightCtrl, kRightAlt, kKeyD}, 1, false, false},
      {"⌃⌥Esc", {kLeftCtrl, kLeftAlt, kEsc}, 0, true, false},
      {"⇧⌃⌥D is another key", {kLeftShift, kLeftCtrl, kLeftAlt, kKeyD}, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTimeline timeline;
    auto main = timeline.makeExecutor("main");
    SimCaptureStack stack(*main);
    int toggles = 0;
    std::vector<std::string> stops;
    bool dSent = false;
    stack.capture.onToggle = [&] { ++toggles; };
    stack.capture.onStop = [&](std::string_view text) { stops.emplace_back(text); };
    stack.capture.onReport = [&](const Bytes& report) {
      // Once set, dSent stays set: a single report with D among its keys is enough.
      for (std::size_t i = 2; i < report.size(); ++i)
        dSent = dSent || report[i] == kUsageD;
    };
    ASSERT_TRUE(stack.capture.install());
    // Forwarding must be on before the first key, or D could not reach the phone and the stop
    // would have nothing to switch off.
    ASSERT_TRUE(stack.capture.setForwarding(true, false));

    EiEventMapper mapper;
    (void)mapper.begin({960, 1080});
    uint64_t time = 0;
    // Only what the mapper returns for the frame is delivered, so a key without its frame would
    // not be played.
    const auto play = [&](uint32_t code, bool press) {
      (void)mapper.map(EiEvent::key(kKeyboard, code, press));
      for (const CaptureEvent& event : mapper.map(EiEvent::frame(kKeyboard, ++time)))
        (void)stack.tap.deliver(event);
    };
    for (const uint32_t code : c.pressed)
      play(code, true);
    for (auto it = c.pressed.rbegin(); it != c.pressed.rend(); ++it)
      play(*it, false);
    // Runs the work still queued on the timeline before the results are read.
    timeline.runReady();

    EXPECT_EQ(toggles, c.toggles);
    EXPECT_EQ(stops.empty(), !c.stopped);
    // The stop must both give its message and end the forwarding.
    if (c.stopped) {
      EXPECT_EQ(stops.front(), KeyboardCapture::kShortcutStopMessage);
      EXPECT_FALSE(stack.capture.forwarding());
    }
    EXPECT_EQ(dSent, c.dReachesThePhone);
  }
}

}  // namespace
}  // namespace korvane

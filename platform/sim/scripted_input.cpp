/*
 * Plays timed input steps through the simulated event tap, as if a user were typing and moving the
 * mouse. play() queues steps, and next() arms a timer for one step at a time, which hands the
 * event to playOne() and then arms the next. The cursor lives in the fake platform: it moves only
 * when the tap lets a pointer event pass. typing() and visit() just build steps, which the caller
 * then gives to play().
 */
#include "platform/sim/scripted_input.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "core/keyboard_report.h"
#include "platform/sim/sim_input_events.h"

namespace korvane {

namespace {

constexpr uint16_t kLeftShiftKey = 56;
constexpr uint64_t kShiftFlags = event_flags::kShift | event_flags::kLeftShift;
constexpr double kKeyDelay = 0.04;
constexpr double kMoveDelay = 0.01;
constexpr double kPause = 0.3;

// The keyboard usage and shift of a character on a US keyboard.
std::optional<std::pair<uint8_t, bool>> usageOf(char c) {
  static constexpr std::string_view kDigits = "1234567890";
  static constexpr std::string_view kShiftedDigits = "!@#$%^&*()";
  static constexpr std::string_view kPunctuation = "-=[]\\;',./";
  static constexpr std::string_view kShiftedPunctuation = "_+{}|:\"<>?";
  // Runs parallel to the two strings above: '=' and '+' are both at index 1 and share 0x2E. Any
  // change must keep all three in the same order.
  static constexpr uint8_t kPunctuationUsages[] = {0x2D, 0x2E, 0x2F, 0x30, 0x31,
                                                   0x33, 0x34, 0x36, 0x37, 0x38};
  // The character functions are undefined for negative values, which a plain char may hold.
  const auto byte = static_cast<unsigned char>(c);
  if (std::islower(byte) != 0)
    return std::pair{static_cast<uint8_t>(0x04 + (c - 'a')), false};
  if (std::isupper(byte) != 0)
    return std::pair{static_cast<uint8_t>(0x04 + (c - 'A')), true};
  if (c == ' ')
    return std::pair{uint8_t{0x2C}, false};
  if (c == '\n')
    return std::pair{uint8_t{0x28}, false};
  // The digits start at 1 because the usages do: '1' is 0x1E and '0', at index 9, is 0x27.
  if (auto i = kDigits.find(c); i != std::string_view::npos) {
    return std::pair{static_cast<uint8_t>(0x1E + i), false};
  }
  if (auto i = kShiftedDigits.find(c); i != std::string_view::npos) {
    return std::pair{static_cast<uint8_t>(0x1E + i), true};
  }
  if (auto i = kPunctuation.find(c); i != std::string_view::npos) {
    return std::pair{kPunctuationUsages[i], false};
  }
  if (auto i = kShiftedPunctuation.find(c); i != std::string_view::npos) {
    return std::pair{kPunctuationUsages[i], true};
  }
  return std::nullopt;
}

// The computer's key code of a usage, through the capture's own key table.
std::optional<uint16_t> keyCodeOf(uint8_t usage) {
  // Searches the table backwards, from usage to code; the first match wins if several keys share a
  // usage.
  for (const auto& [code, mapped] : KeyboardReport::usages()) {
    if (mapped == usage)
      return code;
  }
  return std::nullopt;
}

}  // namespace

ScriptedInput::ScriptedInput(SimCaptureEventTap& tap, FakeInputPlatform& platform, Executor& main)
    : tap_(tap), platform_(platform), main_(main) {}

void ScriptedInput::play(std::vector<Step> steps, std::function<void()> done) {
  // Taken before anything is queued. During playback the new steps are only appended, and the
  // running chain of timers reaches them in turn; starting it again would upset the order.
  const bool idle = !playing();
  for (auto& step : steps)
    queue_.push_back({std::move(step), {}});
  if (queue_.empty()) {
    if (done)
      done();
    return;
  }
  queue_.back().done = std::move(done);
  if (idle) {
    next_ = 0;
    next();
  }
}

void ScriptedInput::next() {
  // The queue is emptied only here, once all of it has played, so next_ stays a valid index while
  // steps are appended.
  if (next_ >= queue_.size()) {
    queue_.clear();
    next_ = 0;
    return;
  }
  timer_.start(main_, queue_[next_].step.delay, 0, [this] {
    // A copy, with the index already advanced: playing the event or calling done may call play(),
    // and growing the queue would invalidate a reference into it.
    auto entry = queue_[next_++];
    // Sets the field directly, so the platform reports no cursor move for this jump.
    if (entry.step.at)
      platform_.cursor = *entry.step.at;
    playOne(entry.step.event);
    if (entry.done)
      entry.done();
    next();
  });
}

void ScriptedInput::playOne(const CaptureEvent& scripted) {
  CaptureEvent event = scripted;
  // Scroll and key events are not among these; they keep their scripted location and never move
  // the cursor.
  const bool pointer = event.type == CaptureEventType::mouseMoved ||
                       event.type == CaptureEventType::leftMouseDragged ||
                       event.type == CaptureEventType::rightMouseDragged ||
                       event.type == CaptureEventType::otherMouseDragged ||
                       event.type == CaptureEventType::leftMouseDown ||
                       event.type == CaptureEventType::leftMouseUp ||
                       event.type == CaptureEventType::rightMouseDown ||
                       event.type == CaptureEventType::rightMouseUp ||
                       event.type == CaptureEventType::otherMouseDown ||
                       event.type == CaptureEventType::otherMouseUp;
  if (pointer && platform_.cursor)
    event.location = *platform_.cursor;
  ++played_;
  // When the tap holds an event back, the cursor stays put, as it would on a computer whose input
  // is captured; the event counts as played but not as passed.
  if (tap_.deliver(event)) {
    ++passed_;
    if (pointer && platform_.cursor) {
      platform_.cursor =
          Point{platform_.cursor->x + event.deltaX, platform_.cursor->y + event.deltaY};
    }
  }
}

// Characters without a usage or a key code are skipped. A capital takes four steps (shift down,
// key down, key up, shift up) and a small letter two, so "Hi" gives six.
std::vector<ScriptedInput::Step> ScriptedInput::typing(std::string_view text) {
  std::vector<Step> steps;
  for (char c : text) {
    const auto usage = usageOf(c);
    const auto code = usage ? keyCodeOf(usage->first) : std::nullopt;
    if (!code)
      continue;
    const uint64_t flags = usage->second ? kShiftFlags : 0;
    if (usage->second)
      steps.push_back({kKeyDelay, sim_events::flagsChanged(kLeftShiftKey, flags)});
    steps.push_back({kKeyDelay, sim_events::keyDown(*code, flags)});
    steps.push_back({kKeyDelay, sim_events::keyUp(*code, flags)});
    if (usage->second)
      steps.push_back({kKeyDelay, sim_events::flagsChanged(kLeftShiftKey, 0)});
  }
  return steps;
}

// Scripts a full visit to the phone: push across the shared edge, type, click, drag, scroll and
// come back. The steps hold relative movements; only the first sets a cursor position.
std::vector<ScriptedInput::Step> ScriptedInput::visit(const DeviceLayout& layout,
                                                      const Rect& display) {
  const Rect phone = layout.rect(display);
  // The middle of the stretch of edge the phone and the display share.
  const double x =
      (std::max(phone.minX(), display.minX()) + std::min(phone.maxX(), display.maxX())) / 2;
  // For a phone spanning y 900 to 1300 beside a display of 0 to 1080, this is (900 + 1080) / 2 =
  // 990, which lies on both.
  const double y =
      (std::max(phone.minY(), display.minY()) + std::min(phone.maxY(), display.maxY())) / 2;
  Point start;
  Point in;  // one point towards the phone
  switch (layout.side) {
    case DeviceSide::bottom:
      // Half a point inside the edge: on a display ending at 1080 the cursor starts at 1079.5, and
      // the first push of 3 points takes it over.
      start = {x, display.maxY() - 0.5};
      in = {0, 1};
      break;
    case DeviceSide::top:
      start = {x, display.minY() + 0.5};
      in = {0, -1};
      break;
    case DeviceSide::left:
      start = {display.minX() + 0.5, y};
      in = {-1, 0};
      break;
    case DeviceSide::right:
      start = {display.maxX() - 0.5, y};
      in = {1, 0};
      break;
  }
  // Swapping the coordinates turns the direction by a right angle: (0, 1) at the bottom becomes
  // (1, 0).
  const Point across{in.y, in.x};  // along the edge
  const auto move = [](Point delta, double delay = kMoveDelay) {
    return Step{delay, sim_events::mouseMove({}, delta)};
  };

  std::vector<Step> steps;
  steps.push_back({kPause, sim_events::mouseMove({}, {in.x * 3, in.y * 3}), start});
  for (int i = 0; i < 10; ++i)
    steps.push_back(move({in.x * 20, in.y * 20}));
  auto typed = typing("Hello, World!");
  // front() needs at least one step, so the text must contain a character that typing() can map.
  typed.front().delay = kPause;
  steps.insert(steps.end(), typed.begin(), typed.end());
  steps.push_back({kPause, sim_events::buttonDown(0)});
  steps.push_back({0.08, sim_events::buttonUp(0)});
  steps.push_back({kPause, sim_events::buttonDown(0)});
  // The button stays down for ten moves, 100 points along the edge and 50 further into the phone
  // in all.
  for (int i = 0; i < 10; ++i) {
    steps.push_back({kMoveDelay, sim_events::drag(
                                     0, {}, {across.x * 10 + in.x * 5, across.y * 10 + in.y * 5})});
  }
  steps.push_back({kMoveDelay, sim_events::buttonUp(0)});
  steps.push_back({kPause, sim_events::scrollLines(-3)});
  // The way back is 900 points, well over the 3 + 200 + 50 = 253 that led inwards, so the script
  // ends beyond the edge it came in by.
  for (int i = 0; i < 30; ++i)
    steps.push_back(move({-in.x * 30, -in.y * 30}, kMoveDelay));
  return steps;
}

}  // namespace korvane

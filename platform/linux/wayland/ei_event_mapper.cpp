/*
 * Maps compositor input events to capture events, one frame at a time. While no capture runs,
 * map() parks what arrives during emulation in early_, and begin() replays it. During a capture
 * mapNow() picks a handler, the handlers queue their results in frame_, and closeFrame() stamps
 * the queue and hands it out. held_ records the pressed keys and buttons; drags, device removal
 * and end() read it. location_ and the translator's flags are read when an event is built, so a
 * handler has to update them first.
 */
#include "platform/linux/wayland/ei_event_mapper.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/linux/x11/x11_key_codes.h"

namespace korvane {

namespace {

// linux/input-event-codes.h: BTN_LEFT, and the last of the mouse buttons (BTN_TASK is 0x117; the
// range runs on to 0x11f before the joystick buttons).
constexpr uint32_t kButtonLeft = 0x110;
constexpr uint32_t kButtonLast = 0x11f;
constexpr uint64_t kNanosecondsPerMicrosecond = 1000;

// Left, right, middle, side (back), extra (forward), then forward, back, task… as 5, 6, 7…: the
// numbers the X server gives these buttons, less the wheel buttons, as the X11 tap counts them.
std::optional<int64_t> buttonNumber(uint32_t code) {
  // The lower bound is checked before the subtraction because the code is unsigned: 0x10f - 0x110
  // would wrap to a huge number.
  if (code < kButtonLeft || code > kButtonLast)
    return std::nullopt;
  switch (code - kButtonLeft) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      // 0x113 gives 3 and 0x117 gives 7.
      return static_cast<int64_t>(code - kButtonLeft);
  }
}

std::optional<uint8_t> xKeycode(uint32_t code) {
  // With an offset of 8 the highest code accepted is 247, which becomes 255; 248 would wrap to 0
  // in the uint8_t.
  if (code > 255 - x11_key_codes::kEvdevOffset)
    return std::nullopt;
  return static_cast<uint8_t>(code + x11_key_codes::kEvdevOffset);
}

// Whole wheel steps out of the 120ths gathered so far; a turn the other way starts afresh.
int32_t takeSteps(int32_t& remainder, int32_t amount) {
  // After 90, two turns of -60 give one step of -1. Without the reset the sum would be -30 and the
  // step would be lost.
  if ((remainder < 0 && amount > 0) || (remainder > 0 && amount < 0))
    remainder = 0;
  remainder += amount;
  // Division truncates toward zero, so the rest keeps the sign of the turn: -130 gives -1 step and
  // leaves -10.
  const int32_t steps = remainder / EiEventMapper::kDiscreteStep;
  remainder -= steps * EiEventMapper::kDiscreteStep;
  return steps;
}

}  // namespace

std::vector<CaptureEvent> EiEventMapper::begin(Point cursorPosition) {
  // Set before the replay below, or map() would park the early events again.
  capturing_ = true;
  location_ = cursorPosition;
  lastAbsolute_.clear();
  discreteRemainderX_ = 0;
  discreteRemainderY_ = 0;
  std::vector<CaptureEvent> events;
  // early_ is emptied before the loop, which runs over the moved-out list. Events whose frame has
  // not ended stay in frame_ for a later call.
  for (const EiEvent& early : std::exchange(early_, {})) {
    std::vector<CaptureEvent> mapped = map(early);
    events.insert(events.end(), mapped.begin(), mapped.end());
  }
  return events;
}

std::vector<CaptureEvent> EiEventMapper::map(const EiEvent& event) {
  using Kind = EiEvent::Kind;
  switch (event.kind) {
    case Kind::startEmulating:
      emulating_ = true;
      if (!capturing_)
        early_.clear();  // what a previous activation left is not this one's
      return {};
    case Kind::stopEmulating:
      emulating_ = false;
      if (!capturing_) {
        early_.clear();
        return {};
      }
      // The capture stays open and held_ stays as it is; the releases wait for end().
      return flush();
    // Applied at once even before begin(), so the lock state is already in place when parked keys
    // are replayed.
    case Kind::modifiers:
      keys_.setCapsLockEngaged((event.lockedModifiers & kLockModifier) != 0);
      return {};
    default:
      break;
  }
  if (!capturing_) {
    if (!emulating_)
      return {};
    if (early_.size() == kEarlyLimit)
      early_.erase(early_.begin());
    early_.push_back(event);
    return {};
  }
  switch (event.kind) {
    case Kind::frame:
      return closeFrame(event.time * kNanosecondsPerMicrosecond);
    case Kind::deviceRemoved:
      // The releases queue behind what the open frame already holds, and flush() sends both with
      // the last frame's time.
      releaseDevice(event.device);
      // Should the number come back, its first position is a new reference and not a jump from the
      // old one.
      lastAbsolute_.erase(event.device);
      return flush();
    default:
      mapNow(event);
      return {};
  }
}

void EiEventMapper::mapNow(const EiEvent& event) {
  using Kind = EiEvent::Kind;
  switch (event.kind) {
    case Kind::motion:
      motion(event.x, event.y);
      break;
    case Kind::absoluteMotion: {
      // A NaN stored in lastAbsolute_ would spoil the next difference too.
      if (!std::isfinite(event.x) || !std::isfinite(event.y))
        break;
      // Positions become motion from the last one, so that a device switch never jumps the
      // location: it is a virtual one, beyond the edge.
      const Point at{event.x, event.y};
      // try_emplace inserts just when the device has no entry. That first position yields no
      // motion: 100, 100 and then 110, 95 gives 10, -5.
      const auto [last, first] = lastAbsolute_.try_emplace(event.device, at);
      if (first)
        break;
      const Point from = std::exchange(last->second, at);
      motion(at.x - from.x, at.y - from.y);
      break;
    }
    case Kind::button:
      button(event);
      break;
    case Kind::scrollDelta: {
      if (!std::isfinite(event.x) || !std::isfinite(event.y) || (event.x == 0 && event.y == 0))
        break;
      CaptureEvent scroll = pointerEvent(CaptureEventType::scrollWheel);
      // closeFrame() tells smooth scrolling from wheel steps by this field.
      scroll.continuous = 1;
      scroll.scrollPointDeltaX = event.x;
      scroll.scrollPointDeltaY = event.y;
      emit(scroll);
      break;
    }
    case Kind::scrollDiscrete:
      scrollDiscrete(event);
      break;
    case Kind::key:
      key(event);
      break;
    default:
      break;
  }
}

void EiEventMapper::motion(double dx, double dy) {
  const Point next{location_.x + dx, location_.y + dy};
  // A motion so large that the location overflows is no motion a device makes.
  if (!std::isfinite(next.x) || !std::isfinite(next.y) || (dx == 0 && dy == 0))
    return;
  location_ = next;
  CaptureEvent move = pointerEvent(CaptureEventType::mouseMoved);
  // The drag goes with the left button before the right one before the first other one held.
  const auto rank = [](int64_t number) { return std::min<int64_t>(number, 2); };
  std::optional<int64_t> drag;
  // held_ is in press order and the comparison is strict, so the earlier of two equal ranks stays:
  // side (3) before middle (2) drags as 3.
  for (const Held& held : held_) {
    if (held.isKey)
      continue;
    // The value is present, since button() adds a code to held_ after buttonNumber() has accepted
    // it.
    const int64_t number = *buttonNumber(held.code);
    if (!drag || rank(number) < rank(*drag))
      drag = number;
  }
  if (drag) {
    move.type = dragType(*drag);
    move.buttonNumber = *drag;
  }
  move.deltaX = dx;
  move.deltaY = dy;
  emit(move);
}

void EiEventMapper::button(const EiEvent& event) {
  const std::optional<int64_t> number = buttonNumber(event.code);
  if (!number)
    return;
  // The match ignores the device: one button pressed on two devices is one entry, and a release
  // from either removes it.
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
    return !held.isKey && held.code == event.code;
  });
  if (event.press && it != held_.end())
    return;  // a second press of a held button: nothing changed
  if (event.press)
    held_.push_back({false, event.device, event.code});
  if (!event.press && it != held_.end())
    held_.erase(it);
  CaptureEvent click = pointerEvent(buttonType(*number, event.press));
  click.buttonNumber = *number;
  emit(click);
}

void EiEventMapper::key(const EiEvent& event) {
  const std::optional<uint8_t> keycode = xKeycode(event.code);
  if (!keycode)
    return;
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
    return held.isKey && held.code == event.code;
  });
  // Unlike a button, a second press goes on to the translator, which can make it a repeat; held_
  // still gets one entry.
  if (event.press && it == held_.end())
    held_.push_back({true, event.device, event.code});
  if (!event.press && it != held_.end())
    held_.erase(it);
  std::optional<CaptureEvent> translated = keys_.translate(*keycode, event.press, 0);
  // held_ is already up to date here, so a key that yields no event is tracked all the same.
  if (!translated)
    return;
  translated->location = location_;
  emit(*translated);
}

void EiEventMapper::scrollDiscrete(const EiEvent& event) {
  // Set even when no whole step results. With 15 of 120 the frame's smooth part is dropped and the
  // 15 wait in the remainder.
  frameScrolledDiscretely_ = true;
  const int32_t stepsX = takeSteps(discreteRemainderX_, event.discreteX);
  const int32_t stepsY = takeSteps(discreteRemainderY_, event.discreteY);
  if (stepsX == 0 && stepsY == 0)
    return;
  CaptureEvent scroll = pointerEvent(CaptureEventType::scrollWheel);
  scroll.scrollLineDeltaX = stepsX;
  scroll.scrollLineDeltaY = stepsY;
  emit(scroll);
}

// Queues the release without touching held_; the caller takes the entry out first and flushes
// afterwards.
void EiEventMapper::release(const Held& held) {
  if (held.isKey) {
    if (std::optional<CaptureEvent> up = keys_.translate(*xKeycode(held.code), false, 0)) {
      up->location = location_;
      emit(*up);
    }
    return;
  }
  const int64_t number = *buttonNumber(held.code);
  CaptureEvent up = pointerEvent(buttonType(number, false));
  up.buttonNumber = number;
  emit(up);
}

// Splits held_ in two with press order kept in both, because the drag choice in motion() depends
// on it.
void EiEventMapper::releaseDevice(uint32_t device) {
  std::vector<Held> kept;
  std::vector<Held> released;
  for (const Held& held : held_)
    (held.device == device ? released : kept).push_back(held);
  held_ = std::move(kept);
  for (auto it = released.rbegin(); it != released.rend(); ++it)
    release(*it);
}

CaptureEvent EiEventMapper::pointerEvent(CaptureEventType type) const {
  CaptureEvent event;
  event.type = type;
  event.location = location_;
  event.flags = keys_.flags();
  return event;
}

std::vector<CaptureEvent> EiEventMapper::closeFrame(uint64_t timestamp) {
  lastTimestamp_ = timestamp;
  std::vector<CaptureEvent> events;
  events.reserve(frame_.size());
  // The filter runs at the end of the frame because a smooth delta may come before the step that
  // cancels it.
  for (CaptureEvent& event : frame_) {
    // A wheel that reports both ways in one frame is counted once, by its steps.
    if (frameScrolledDiscretely_ && event.type == CaptureEventType::scrollWheel &&
        event.continuous != 0)
      continue;
    event.timestamp = timestamp;
    events.push_back(event);
  }
  frame_.clear();
  frameScrolledDiscretely_ = false;
  return events;
}

// Before any frame has ended the time is 0.
std::vector<CaptureEvent> EiEventMapper::flush() {
  return closeFrame(lastTimestamp_);
}

std::vector<CaptureEvent> EiEventMapper::end() {
  if (!capturing_)
    return {};
  // Pending events go out first, so that no release overtakes the press it belongs to.
  std::vector<CaptureEvent> events = flush();
  const std::vector<Held> held = std::exchange(held_, {});
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    release(*it);
  std::vector<CaptureEvent> releases = flush();
  events.insert(events.end(), releases.begin(), releases.end());
  // Has to follow the releases, which still need location_ and the modifier flags.
  reset();
  return events;
}

// lastTimestamp_ is left alone, so unframed events of a next capture can still carry the previous
// one's time.
void EiEventMapper::reset() {
  capturing_ = false;
  emulating_ = false;
  location_ = {};
  early_.clear();
  frame_.clear();
  frameScrolledDiscretely_ = false;
  held_.clear();
  lastAbsolute_.clear();
  discreteRemainderX_ = 0;
  discreteRemainderY_ = 0;
  keys_.reset();
}

}  // namespace korvane

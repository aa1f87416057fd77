/*
 * Sorts each tap event into what the computer keeps and what is withheld, and turns withheld input
 * into reports while forwarding. Both the keyboard and the pointer path first check whether a
 * release belongs to a withheld press, then whether the cursor session is still being awaited, and
 * only then treat the event as ordinary input. setForwarding is the one place that changes
 * forwarding_; it also clears the report state, so the phone and the capture start from the same
 * point. Callbacks run synchronously and may switch forwarding, so the pointer path reads
 * forwarding_ again after them.
 */
#include "capture/keyboard_capture.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvane {

namespace {

using enum CaptureEventType;

// Ties one modifier's event flags to its report bits: family tells that the modifier is down, the
// two key flags tell which side.
struct ModifierFamily {
  uint64_t family;
  uint64_t leftKey;
  uint64_t rightKey;
  uint8_t leftBit;
  uint8_t rightBit;
};

constexpr std::array<ModifierFamily, 4> kFamilies = {{
    {event_flags::kControl, event_flags::kLeftControl, event_flags::kRightControl, 0x01, 0x10},
    {event_flags::kShift, event_flags::kLeftShift, event_flags::kRightShift, 0x02, 0x20},
    {event_flags::kOption, event_flags::kLeftOption, event_flags::kRightOption, 0x04, 0x40},
    {event_flags::kCommand, event_flags::kLeftCommand, event_flags::kRightCommand, 0x08, 0x80},
}};

constexpr uint64_t kLow32 = 0xFFFFFFFF;

bool isButtonDown(CaptureEventType type) {
  return type == leftMouseDown || type == rightMouseDown || type == otherMouseDown;
}
bool isButtonUp(CaptureEventType type) {
  return type == leftMouseUp || type == rightMouseUp || type == otherMouseUp;
}
bool isMoveOrDrag(CaptureEventType type) {
  return type == mouseMoved || type == leftMouseDragged || type == rightMouseDragged ||
         type == otherMouseDragged;
}
// Buttons 0 to 4 map to 0x01 to 0x10. Any other number, such as 7, gives 0: its press is still
// withheld and reported, but the button byte stays unchanged.
uint8_t buttonBit(int64_t button) {
  return button >= 0 && button <= 4 ? static_cast<uint8_t>(1U << button) : 0;
}
bool has(uint64_t flags, uint64_t bit) {
  return (flags & bit) != 0;
}

std::optional<uint8_t> usageOf(uint16_t keyCode) {
  const auto& usages = KeyboardReport::usages();
  const auto it = usages.find(keyCode);
  if (it == usages.end())
    return std::nullopt;
  return it->second;
}

}  // namespace

KeyboardCapture::KeyboardCapture(CaptureEventTap& eventTap,
                                 std::function<bool()> permissionCheck,
                                 CursorSession& cursorSession,
                                 ProcessActivity& activity,
                                 Executor& main)
    : eventTap_(eventTap),
      permissionCheck_(std::move(permissionCheck)),
      cursorSession_(cursorSession),
      processActivity_(activity),
      main_(main) {
  swallowedButtons_.reserve(8);
  // Both session callbacks hold a plain this, so the destructor has to clear them: the session is
  // only referenced here and may outlive the capture.
  cursorSession_.onSwipeUp = [this] {
    if (onSwipeUp)
      onSwipeUp();
  };
  cursorSession_.onInterrupted = [this] {
    (void)setForwarding(false, true);
    stopped(kFocusLostMessage);
  };
}

KeyboardCapture::~KeyboardCapture() {
  cursorSession_.onSwipeUp = nullptr;
  cursorSession_.onInterrupted = nullptr;
  if (forwardingActivity_)
    processActivity_.end(*forwardingActivity_);
}

uint8_t KeyboardCapture::modifierByte(uint64_t flags) {
  uint8_t byte = 0;
  for (const ModifierFamily& m : kFamilies) {
    if (!has(flags, m.family))
      continue;
    const bool right = has(flags, m.rightKey);
    if (right)
      byte |= m.rightBit;
    // The family bit alone counts as the left side: kShift by itself gives 0x02, with kRightShift
    // 0x20, and with both side bits 0x22.
    if (has(flags, m.leftKey) || !right)
      byte |= m.leftBit;
  }
  return byte;
}

bool KeyboardCapture::install() {
  if (!permissionCheck_())
    return false;
  return eventTap_.start([this, alive = std::weak_ptr<int>(alive_)](
                             const CaptureEvent& event) -> std::optional<CaptureEvent> {
    // The tap can still hold this handler after the capture is destroyed, so the check must come
    // before handle touches any member.
    if (alive.expired())
      return event;
    return handle(event);
  });
}

void KeyboardCapture::uninstall() {
  (void)setForwarding(false, true);
  eventTap_.stop();
  // With the tap stopped, releases of withheld keys go straight to the computer. Marks left here
  // would withhold an unrelated release after the next install.
  swallowed_.reset();
  swallowedButtons_.clear();
  // Its key up will not come through this tap; a held shortcut would swallow the next press.
  hotkeyHeld_.reset();
}

void KeyboardCapture::beginForwarding(std::function<void(bool started)> completion) {
  if (!permissionCheck_() || !eventTap_.isEnabled()) {
    completion(false);
    return;
  }
  if (!includePointer) {
    completion(setForwarding(true, false));
    return;
  }
  pendingForwarding_ = true;
  // A newer request or a switch-off raises the generation, so the answer to an older prepare no
  // longer matches and is dropped without calling its completion.
  const int64_t generation = ++forwardingGeneration_;
  cursorSession_.prepare([this, alive = std::weak_ptr<int>(alive_), generation,
                          completion = std::move(completion)](bool ok) {
    // The weak pointer is tested first because the other two conditions read members of the
    // capture.
    if (alive.expired() || !pendingForwarding_ || forwardingGeneration_ != generation)
      return;
    pendingForwarding_ = false;
    const bool started = ok && setForwarding(true, false);
    if (!started)
      cursorSession_.end();
    completion(started);
  });
}

bool KeyboardCapture::setForwarding(bool enabled, bool notifyPointerReset) {
  if (enabled && (!permissionCheck_() || !eventTap_.isEnabled()))
    return false;
  // Reports are built from these running states, so a switch starts with nothing held; the
  // released report below tells the phone the same.
  report_.reset();
  pointer_.reset();
  buttons_ = 0;
  if (enabled) {
    // Turning on again while already forwarding takes neither a second lock nor a second activity.
    if (includePointer && !cursorCaptured_) {
      if (!cursorSession_.lock())
        return false;
      cursorCaptured_ = true;
    }
    forwarding_ = true;
    if (!forwardingActivity_) {
      forwardingActivity_ = processActivity_.begin(kActivityOptions, kActivityReason);
    }
  } else {
    // motion_ is cleared only on the way off: locations observed while the computer had the
    // pointer are kept when forwarding starts.
    motion_.reset();
    pendingForwarding_ = false;
    ++forwardingGeneration_;
    cursorSession_.end();
    cursorCaptured_ = false;
    forwarding_ = false;
    if (forwardingActivity_) {
      processActivity_.end(*forwardingActivity_);
      forwardingActivity_.reset();
    }
  }
  if (onReport)
    onReport(KeyboardReport::released());
  if (notifyPointerReset)
    sendPointer(PointerReport{}, true);
  return true;
}

std::optional<CaptureEvent> KeyboardCapture::handle(const CaptureEvent& event) {
  if (isTapDisabled(event.type)) {
    (void)setForwarding(false, true);
    stopped(kTapDisabledMessage);
    // Only the tap is switched back on. Forwarding stays off until it is requested again.
    eventTap_.reenable();
    return event;
  }
  if (isKeyboardEvent(event.type))
    return handleKeyboard(event);
  return handlePointer(event);
}

bool KeyboardCapture::matchesShortcut(const CaptureEvent& event) const {
  if (recordingShortcut || !shortcut || event.keyCode != shortcut->keyCode)
    return false;
  const uint64_t flags = event.flags & kLow32;
  // All four modifiers must match exactly, so an extra Shift defeats the shortcut, while Caps Lock
  // or the side of a key makes no difference.
  return has(flags, event_flags::kControl) == shortcut->control &&
         has(flags, event_flags::kOption) == shortcut->option &&
         has(flags, event_flags::kShift) == shortcut->shift &&
         has(flags, event_flags::kCommand) == shortcut->command;
}

std::optional<CaptureEvent> KeyboardCapture::handleKeyboard(const CaptureEvent& event) {
  if (forwarding_)
    activity();
  const uint16_t keyCode = event.keyCode;
  const uint64_t flags = event.flags & kLow32;

  if (event.type == keyUp) {
    // A release follows its press: if the key down was withheld, the computer must not see the key
    // up either, even when forwarding has ended in between.
    if (swallowed_.test(keyCode)) {
      swallowed_.reset(keyCode);
      if (hotkeyHeld_ == keyCode)
        hotkeyHeld_.reset();
      if (!forwarding_)
        return std::nullopt;
      if (const std::optional<uint8_t> usage = usageOf(keyCode)) {
        report_.modifiers = modifierByte(flags);
        report_.release(*usage);
        sendKeyboardState();
      }
      return std::nullopt;
    }
  } else if (event.type == keyDown && keyCode == kEscapeKeyCode &&
             has(flags, event_flags::kControl) && has(flags, event_flags::kOption)) {
    // Marked so that the key up of Escape is withheld as well; setForwarding leaves these marks
    // alone.
    swallowed_.set(keyCode);
    (void)setForwarding(false, true);
    stopped(kShortcutStopMessage);
    return std::nullopt;
  }

  if (pendingForwarding_) {
    // The later key up is then withheld too, and sends a release if forwarding has begun by that
    // time.
    if (event.type == keyDown)
      swallowed_.set(keyCode);
    return std::nullopt;
  }

  if (event.type == keyDown && matchesShortcut(event)) {
    swallowed_.set(keyCode);
    // hotkeyHeld_ lasts from the first press to the key up, so holding the shortcut toggles once;
    // repeats are withheld without effect.
    if (hotkeyHeld_ || event.autorepeat != 0)
      return std::nullopt;
    hotkeyHeld_ = keyCode;
    main_.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired() && onToggle)
        onToggle();
    });
    return std::nullopt;
  }

  if (!forwarding_)
    return event;
  report_.modifiers = modifierByte(flags);

  if (event.type == flagsChanged) {
    // A Caps Lock change is treated as a full press and release within one event; the shared call
    // below sends the release.
    if (keyCode == kCapsLockKeyCode) {
      report_.press(kCapsLockUsage);
      sendKeyboardState();
      report_.release(kCapsLockUsage);
    }
    sendKeyboardState();
    return std::nullopt;
  }

  const std::optional<uint8_t> usage = usageOf(keyCode);
  if (event.type == keyDown) {
    swallowed_.set(keyCode);
    if (usage && event.autorepeat == 0) {
      report_.press(*usage);
      sendKeyboardState();
    }
  } else if (usage) {
    // Its key down reached the computer before forwarding began.
    report_.release(*usage);
    sendKeyboardState();
  }
  return std::nullopt;
}

std::optional<CaptureEvent> KeyboardCapture::handlePointer(const CaptureEvent& event) {
  const CaptureEventType type = event.type;
  const int64_t button = event.buttonNumber;
  const uint8_t bit = buttonBit(button);

  if (isButtonUp(type)) {
    if (!eraseButton(button)) {
      // Its press reached the computer, so the release does too.
      if (forwarding_ && includePointer)
        holdCursor(event.location);
      return event;
    }
    buttons_ = static_cast<uint8_t>(buttons_ & ~bit);
    if (!forwarding_ || !includePointer)
      return std::nullopt;
    activity();
    sendPointer(PointerReport(buttons_, 0, 0, 0, 0), true);
    holdCursor(event.location);
    return std::nullopt;
  }

  if (pendingForwarding_) {
    if (isButtonDown(type))
      insertButton(button);
    if (forwarding_ && includePointer)
      holdCursor(event.location);
    return std::nullopt;
  }

  if (!forwarding_) {
    if (!isMoveOrDrag(type))
      return event;
    motion_.observe(event.location);
    // The callback may switch forwarding on or off, so forwarding_ is read again afterwards.
    const bool withhold = onMacMovement && onMacMovement(type != mouseMoved, event.location,
                                                         Point{event.deltaX, event.deltaY});
    if (withhold) {
      if (forwarding_ && includePointer)
        holdCursor(event.location);
      return std::nullopt;
    }
    if (!forwarding_)
      return event;
    // Forwarding began inside the callback: this move is the first one forwarded.
  }

  if (!includePointer)
    return event;

  if (isButtonDown(type)) {
    activity();
    insertButton(button);
    buttons_ |= bit;
    sendPointer(PointerReport(buttons_, 0, 0, 0, 0), true);
  } else if (type == scrollWheel) {
    const double s = scrollSpeed;
    double factor = 0;
    double vertical = 0;
    double horizontal = 0;
    // Continuous scrolling counts twelve points as one wheel step: at speed 1, 30 points give
    // -2.5, or 2.5 when reversed. Line scrolling uses the line count directly.
    if (event.continuous != 0) {
      factor = reverseScroll ? s / 12 : s / -12;
      vertical = event.scrollPointDeltaY;
      horizontal = event.scrollPointDeltaX;
    } else {
      factor = reverseScroll ? s : -s;
      vertical = event.scrollLineDeltaY;
      horizontal = event.scrollLineDeltaX;
    }
    const PointerReport report =
        pointer_.report(buttons_, 0, 0, vertical * factor, factor * -horizontal);
    // A scroll too small for a whole step sends nothing and does not count as activity; the
    // accumulator carries the fraction to the next event.
    if (report.wheel != 0 || report.pan != 0) {
      activity();
      sendPointer(report, false);
    }
  } else {
    const Point d = motion_.delta(event.location, Point{event.deltaX, event.deltaY});
    const PointerReport report =
        pointer_.report(buttons_, d.x * pointerSpeed, d.y * pointerSpeed, 0, 0);
    if (report.x != 0 || report.y != 0) {
      activity();
      sendPointer(report, false);
    }
  }
  // The callbacks above may have ended forwarding, and the cursor must then be left alone.
  if (forwarding_ && includePointer)
    holdCursor(event.location);
  return std::nullopt;
}

void KeyboardCapture::sendKeyboardState() const {
  if (onReport)
    onReport(report_.data());
}

void KeyboardCapture::sendPointer(const PointerReport& report, bool immediate) const {
  if (onPointer)
    onPointer(report, immediate);
}

void KeyboardCapture::activity() const {
  if (onActivity)
    onActivity();
}

void KeyboardCapture::stopped(std::string_view message) const {
  if (onStop)
    onStop(message);
}

void KeyboardCapture::holdCursor(Point at) {
  cursorSession_.containPointer(at);
}

bool KeyboardCapture::isButtonSwallowed(int64_t button) const {
  return std::find(swallowedButtons_.begin(), swallowedButtons_.end(), button) !=
         swallowedButtons_.end();
}

// Each number is kept at most once, so a single eraseButton settles the press.
void KeyboardCapture::insertButton(int64_t button) {
  if (!isButtonSwallowed(button))
    swallowedButtons_.push_back(button);
}

bool KeyboardCapture::eraseButton(int64_t button) {
  const auto it = std::find(swallowedButtons_.begin(), swallowedButtons_.end(), button);
  if (it == swallowedButtons_.end())
    return false;
  swallowedButtons_.erase(it);
  return true;
}

}  // namespace korvane

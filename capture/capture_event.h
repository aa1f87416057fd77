#pragma once

#include <cstdint>

#include "core/geometry.h"

namespace korvane {

// The event types a capture tap delivers. The numbers are the Mac's event types, which the rest of
// the input path is written against; a backend translates its own events into them. Values other
// than these may arrive and are treated as pointer events of no particular kind.
enum class CaptureEventType : uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  // The system switched the tap off; the event carries nothing else.
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

// The types of a press or release of button `number` (0 left, 1 right, 2… further buttons) and of a
// move while it is held: left and right have types of their own, every other button shares one.
[[nodiscard]] constexpr CaptureEventType buttonType(int64_t number, bool press) {
  if (number == 0)
    return press ? CaptureEventType::leftMouseDown : CaptureEventType::leftMouseUp;
  if (number == 1)
    return press ? CaptureEventType::rightMouseDown : CaptureEventType::rightMouseUp;
  return press ? CaptureEventType::otherMouseDown : CaptureEventType::otherMouseUp;
}

[[nodiscard]] constexpr CaptureEventType dragType(int64_t number) {
  if (number == 0)
    return CaptureEventType::leftMouseDragged;
  if (number == 1)
    return CaptureEventType::rightMouseDragged;
  return CaptureEventType::otherMouseDragged;
}

// Modifier flags of an event, as the Mac encodes them: one bit per modifier family and one per
// physical key. A backend that tracks left and right modifier keys sets both.
namespace event_flags {
inline constexpr uint64_t kLeftControl = 0x01;
inline constexpr uint64_t kLeftShift = 0x02;
inline constexpr uint64_t kRightShift = 0x04;
inline constexpr uint64_t kLeftCommand = 0x08;
inline constexpr uint64_t kRightCommand = 0x10;
inline constexpr uint64_t kLeftOption = 0x20;
inline constexpr uint64_t kRightOption = 0x40;
inline constexpr uint64_t kRightControl = 0x2000;
inline constexpr uint64_t kAlphaShift = 0x10000;  // Caps Lock engaged
inline constexpr uint64_t kShift = 0x20000;
inline constexpr uint64_t kControl = 0x40000;
inline constexpr uint64_t kOption = 0x80000;
inline constexpr uint64_t kCommand = 0x100000;
}  // namespace event_flags

// One tapped keyboard or pointer event with everything the capture reads from it. Which fields are
// meaningful depends on the type; the others stay 0.
struct CaptureEvent {
  CaptureEventType type = CaptureEventType::mouseMoved;
  uint16_t keyCode = 0;      // Mac virtual key code
  int64_t autorepeat = 0;    // non-zero for a repeated key down
  uint64_t flags = 0;        // event_flags bits
  int64_t buttonNumber = 0;  // 0 left, 1 right, 2 middle, 3 and 4 further buttons
  double deltaX = 0;         // the event's own relative motion
  double deltaY = 0;
  Point location;                // desktop plane, y downwards
  int64_t continuous = 0;        // non-zero for pixel (trackpad) scrolling
  double scrollLineDeltaY = 0;   // discrete wheel, vertical
  double scrollLineDeltaX = 0;   // discrete wheel, horizontal
  double scrollPointDeltaY = 0;  // continuous scrolling, vertical
  double scrollPointDeltaX = 0;  // continuous scrolling, horizontal
  uint64_t timestamp = 0;
  int64_t sourcePid = 0;  // process that posted the event

  friend bool operator==(const CaptureEvent&, const CaptureEvent&) = default;
};

[[nodiscard]] constexpr bool isKeyboardEvent(CaptureEventType type) {
  return type == CaptureEventType::keyDown || type == CaptureEventType::keyUp ||
         type == CaptureEventType::flagsChanged;
}

[[nodiscard]] constexpr bool isTapDisabled(CaptureEventType type) {
  return type == CaptureEventType::tapDisabledByTimeout ||
         type == CaptureEventType::tapDisabledByUserInput;
}

}  // namespace korvane

/*
 * Each builder returns a CaptureEvent by value and sets just the fields its kind of event needs,
 * leaving the others at the struct's defaults. The variants start from a sibling builder and then
 * overwrite the type, so a field added to keyDown(), buttonDown() or mouseMove() also reaches the
 * builders based on it. Nothing is shared between calls, and delivering the event is up to the
 * caller.
 */
#pragma once

#include <cstdint>

#include "capture/capture_event.h"
#include "core/geometry.h"

// Builders of tapped events for scripted input.
namespace korvane::sim_events {

inline CaptureEvent keyDown(uint16_t keyCode, uint64_t flags = 0, bool autorepeat = false) {
  CaptureEvent e;
  e.type = CaptureEventType::keyDown;
  e.keyCode = keyCode;
  e.flags = flags;
  e.autorepeat = autorepeat ? 1 : 0;
  return e;
}

inline CaptureEvent keyUp(uint16_t keyCode, uint64_t flags = 0) {
  CaptureEvent e = keyDown(keyCode, flags);
  e.type = CaptureEventType::keyUp;
  return e;
}

inline CaptureEvent flagsChanged(uint16_t keyCode, uint64_t flags) {
  CaptureEvent e = keyDown(keyCode, flags);
  e.type = CaptureEventType::flagsChanged;
  return e;
}

// The type depends on the button as well as the direction, so buttonType() chooses it and
// buttonNumber keeps the exact button.
inline CaptureEvent buttonDown(int64_t button, Point at = {}) {
  CaptureEvent e;
  e.type = buttonType(button, true);
  e.buttonNumber = button;
  e.location = at;
  return e;
}

inline CaptureEvent buttonUp(int64_t button, Point at = {}) {
  CaptureEvent e = buttonDown(button, at);
  e.type = buttonType(button, false);
  return e;
}

inline CaptureEvent mouseMove(Point at, Point delta) {
  CaptureEvent e;
  e.type = CaptureEventType::mouseMoved;
  e.location = at;
  e.deltaX = delta.x;
  e.deltaY = delta.y;
  return e;
}

// Location and delta come from mouseMove(); the type must be replaced afterwards, or the event
// would still read as a plain move.
inline CaptureEvent drag(int64_t button, Point at, Point delta) {
  CaptureEvent e = mouseMove(at, delta);
  e.type = dragType(button);
  e.buttonNumber = button;
  return e;
}

// Discrete wheel lines.
inline CaptureEvent scrollLines(double vertical, double horizontal = 0) {
  CaptureEvent e;
  e.type = CaptureEventType::scrollWheel;
  e.scrollLineDeltaY = vertical;
  e.scrollLineDeltaX = horizontal;
  return e;
}

// Continuous (trackpad) scrolling in points.
inline CaptureEvent scrollPoints(double vertical, double horizontal = 0) {
  CaptureEvent e;
  e.type = CaptureEventType::scrollWheel;
  e.continuous = 1;
  e.scrollPointDeltaY = vertical;
  e.scrollPointDeltaX = horizontal;
  return e;
}

}  // namespace korvane::sim_events

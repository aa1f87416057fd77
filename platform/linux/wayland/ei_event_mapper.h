#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "capture/capture_event.h"
#include "core/geometry.h"
#include "platform/linux/x11/key_event_translator.h"

namespace korvane {

// One event of the compositor's emulated input stream, as the receiver reads it from libei. Codes
// are the kernel's (linux/input-event-codes.h); `device` is the receiver's number for the device.
struct EiEvent {
  enum class Kind {
    startEmulating,
    stopEmulating,
    deviceRemoved,
    motion,          // x, y: relative motion in logical pixels
    absoluteMotion,  // x, y: position within the device's regions
    button,          // code, press
    scrollDelta,     // x, y: smooth scrolling in logical pixels
    scrollDiscrete,  // discreteX, discreteY: 120 per wheel step, fractions allowed
    scrollStop,      // end of a smooth scroll: nothing to forward
    key,             // code, press
    modifiers,       // lockedModifiers: the XKB locked mask
    frame,           // time: microseconds; closes the events since the last frame
  };

  Kind kind = Kind::frame;
  uint32_t device = 0;
  double x = 0;
  double y = 0;
  int32_t discreteX = 0;
  int32_t discreteY = 0;
  uint32_t code = 0;
  bool press = false;
  uint32_t lockedModifiers = 0;
  uint64_t time = 0;

  static EiEvent startEmulating(uint32_t device) {
    return {.kind = Kind::startEmulating, .device = device};
  }
  static EiEvent stopEmulating(uint32_t device) {
    return {.kind = Kind::stopEmulating, .device = device};
  }
  static EiEvent deviceRemoved(uint32_t device) {
    return {.kind = Kind::deviceRemoved, .device = device};
  }
  static EiEvent motion(uint32_t device, double dx, double dy) {
    return {.kind = Kind::motion, .device = device, .x = dx, .y = dy};
  }
  static EiEvent absoluteMotion(uint32_t device, double x, double y) {
    return {.kind = Kind::absoluteMotion, .device = device, .x = x, .y = y};
  }
  static EiEvent button(uint32_t device, uint32_t code, bool press) {
    return {.kind = Kind::button, .device = device, .code = code, .press = press};
  }
  static EiEvent scrollDelta(uint32_t device, double dx, double dy) {
    return {.kind = Kind::scrollDelta, .device = device, .x = dx, .y = dy};
  }
  static EiEvent scrollDiscrete(uint32_t device, int32_t dx120, int32_t dy120) {
    return {.kind = Kind::scrollDiscrete, .device = device, .discreteX = dx120, .discreteY = dy120};
  }
  static EiEvent scrollStop(uint32_t device) {
    return {.kind = Kind::scrollStop, .device = device};
  }
  static EiEvent key(uint32_t device, uint32_t code, bool press) {
    return {.kind = Kind::key, .device = device, .code = code, .press = press};
  }
  static EiEvent modifiers(uint32_t device, uint32_t locked) {
    return {.kind = Kind::modifiers, .device = device, .lockedModifiers = locked};
  }
  static EiEvent frame(uint32_t device, uint64_t microseconds) {
    return {.kind = Kind::frame, .device = device, .time = microseconds};
  }

  friend bool operator==(const EiEvent&, const EiEvent&) = default;
};

// Turns the compositor's stream into the capture events the X11 tap gives for the same input, so
// that everything after the tap cannot tell the two apart: keys by position through the X11 key
// table (an X keycode is the kernel's code plus 8) with flags from the modifier keys seen, since
// the compositor sends no modifier state while it captures; buttons numbered as on X11; wheel steps
// as line deltas and smooth scrolling in points. A capture starts at the activation's cursor
// position; locations then follow the motion, beyond the monitor edge the pointer left through.
//
// Events of a frame are answered when the frame ends, stamped with its time. Events between the
// start of emulation and begin() are kept and mapped by begin(), once the position is known.
// Keeps what is held, since the compositor never sends the releases of keys held when a capture
// ends or a device goes away. Pure: no clock, no I/O.
class EiEventMapper {
 public:
  // Events kept while waiting for begin(); more than that many are the compositor misbehaving and
  // the oldest are dropped.
  static constexpr std::size_t kEarlyLimit = 512;
  // The XKB Lock modifier, whose index every XKB keymap fixes.
  static constexpr uint32_t kLockModifier = 1u << 1;
  static constexpr int32_t kDiscreteStep = 120;

  // Starts a capture with the pointer at `cursorPosition`; answers what came early.
  [[nodiscard]] std::vector<CaptureEvent> begin(Point cursorPosition);
  // Maps one event; answers the events of a frame this one ends (or releases a removal forces).
  [[nodiscard]] std::vector<CaptureEvent> map(const EiEvent& event);
  // The events of a frame the compositor has not ended yet, stamped with the last frame's time.
  [[nodiscard]] std::vector<CaptureEvent> flush();
  // Ends the capture: the releases of every key and button still held, the last pressed first.
  // Empty when no capture is active.
  [[nodiscard]] std::vector<CaptureEvent> end();
  // Forgets everything but the Caps Lock state, without answering releases.
  void reset();

  [[nodiscard]] bool capturing() const { return capturing_; }
  [[nodiscard]] bool emulating() const { return emulating_; }
  [[nodiscard]] Point location() const { return location_; }

 private:
  struct Held {
    bool isKey = false;
    uint32_t device = 0;
    uint32_t code = 0;
  };

  void mapNow(const EiEvent& event);
  void motion(double dx, double dy);
  void button(const EiEvent& event);
  void key(const EiEvent& event);
  void scrollDiscrete(const EiEvent& event);
  void release(const Held& held);
  void releaseDevice(uint32_t device);
  [[nodiscard]] CaptureEvent pointerEvent(CaptureEventType type) const;
  void emit(CaptureEvent event) { frame_.push_back(event); }
  [[nodiscard]] std::vector<CaptureEvent> closeFrame(uint64_t timestamp);

  bool capturing_ = false;
  bool emulating_ = false;
  Point location_;
  std::vector<EiEvent> early_;
  std::vector<CaptureEvent> frame_;
  bool frameScrolledDiscretely_ = false;
  uint64_t lastTimestamp_ = 0;  // nanoseconds
  std::vector<Held> held_;      // press order
  std::map<uint32_t, Point> lastAbsolute_;
  int32_t discreteRemainderX_ = 0;
  int32_t discreteRemainderY_ = 0;
  KeyEventTranslator keys_;
};

}  // namespace korvane

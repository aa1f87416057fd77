#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

#include "capture/capture_event.h"

namespace korvane {

// Turns X key presses and releases into the capture's keyboard events. The Mac flag bits come
// from the modifier keys this translator saw go down and up (left and right apart), not from the
// X modifier mask, which cannot tell the two sides apart. Modifier keys become flagsChanged
// events; Caps Lock gives one flagsChanged per press, as a Mac does, since the capture answers
// each one with a full press and release of the key on the phone. A press of a key that is
// already down is an autorepeat.
class KeyEventTranslator {
 public:
  // The event for an X keycode going down or up; absent for keys without a Mac key code and for
  // the release of Caps Lock.
  [[nodiscard]] std::optional<CaptureEvent> translate(uint8_t xKeycode,
                                                      bool press,
                                                      uint64_t timestamp);

  // The current event flags.
  [[nodiscard]] uint64_t flags() const;
  // Caps Lock engaged, as the X server last reported it.
  void setCapsLockEngaged(bool engaged) { capsLock_ = engaged; }
  // Forgets every held key, as after a lost connection.
  void reset();

  [[nodiscard]] bool isDown(uint8_t xKeycode) const { return down_.test(xKeycode); }

 private:
  std::bitset<256> down_;   // X keycodes held
  uint32_t modifiers_ = 0;  // bit per modifier slot, see the .cpp
  bool capsLock_ = false;
};

}  // namespace korvane

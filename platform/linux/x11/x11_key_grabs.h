#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/x11/x11_connection.h"

namespace korvane {

// Which X modifier bits stand for Option (Alt), Command (Super) and the lock keys on this server,
// read from its modifier mapping by the keys' evdev positions.
struct X11ModifierMasks {
  uint16_t control = XCB_MOD_MASK_CONTROL;
  uint16_t shift = XCB_MOD_MASK_SHIFT;
  uint16_t option = XCB_MOD_MASK_1;
  uint16_t command = XCB_MOD_MASK_4;
  uint16_t capsLock = XCB_MOD_MASK_LOCK;
  uint16_t numLock = 0;
  uint16_t scrollLock = 0;

  [[nodiscard]] static X11ModifierMasks read(X11Connection& connection);

  // Every combination of the lock modifiers, none first: a passive grab fires only when no other
  // modifier is down, so each lock state needs its own grab.
  [[nodiscard]] std::vector<uint16_t> lockVariants() const;
  [[nodiscard]] uint16_t locks() const { return capsLock | numLock | scrollLock; }
};

// Passive grabs of one key with modifiers on the root window, in every lock variant.
class X11KeyGrab {
 public:
  // Takes every variant of every keycode and waits for the server's answer. False when any is
  // refused (another client holds it); the variants already taken are released then.
  [[nodiscard]] static bool grab(X11Connection& connection,
                                 const std::vector<uint8_t>& keycodes,
                                 uint16_t modifiers,
                                 const X11ModifierMasks& masks);
  static void ungrab(X11Connection& connection,
                     const std::vector<uint8_t>& keycodes,
                     uint16_t modifiers,
                     const X11ModifierMasks& masks);
};

}  // namespace korvane

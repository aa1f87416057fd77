/*
 * Finds which modifier bits the server uses for Alt, Super and the lock keys, and takes or
 * releases passive grabs for every lock state. The masks read from the server feed lockVariants(),
 * whose combinations are added to the wanted modifiers in both grab and ungrab. Both must
 * therefore get the same masks, keycodes and modifiers, or some grabs stay behind.
 */
#include "platform/linux/x11/x11_key_grabs.h"

#include <utility>

#include "platform/linux/x11/x11_key_codes.h"

namespace korvane {

namespace {
using x11_key_codes::kEvdevOffset;
constexpr uint8_t kLeftAlt = 56 + kEvdevOffset;
constexpr uint8_t kLeftMeta = 125 + kEvdevOffset;
constexpr uint8_t kNumLock = 69 + kEvdevOffset;
constexpr uint8_t kScrollLock = 70 + kEvdevOffset;
}  // namespace

X11ModifierMasks X11ModifierMasks::read(X11Connection& connection) {
  X11ModifierMasks masks;
  XcbPtr<xcb_get_modifier_mapping_reply_t> reply(xcb_get_modifier_mapping_reply(
      connection.xcb(), xcb_get_modifier_mapping(connection.xcb()), nullptr));
  connection.dispatchSoon();
  // Without a reply the defaults stand: Alt on Mod1, Super on Mod4, and no bit for Num Lock or
  // Scroll Lock.
  if (!reply)
    return masks;
  const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(reply.get());
  const int perModifier = reply->keycodes_per_modifier;
  auto maskOf = [&](uint8_t keycode) -> uint16_t {
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        // The reply is eight rows of perModifier keycodes, one row per modifier bit. With four per
        // row, left Alt at index 12 is in row 3 and gives 1 << 3 = 0x08, which is Mod1.
        if (keys[modifier * perModifier + i] == keycode) {
          return static_cast<uint16_t>(1u << modifier);
        }
      }
    }
    return 0;
  };
  if (const uint16_t alt = maskOf(kLeftAlt))
    masks.option = alt;
  if (const uint16_t super = maskOf(kLeftMeta))
    masks.command = super;
  masks.numLock = maskOf(kNumLock);
  masks.scrollLock = maskOf(kScrollLock);
  // A lock key on the same bit as a modifier we match on must not be treated as a lock.
  const uint16_t used = masks.control | masks.shift | masks.option | masks.command;
  // Otherwise locks() would strip that bit from a key event's state, and a hot key using the
  // modifier would not match.
  if ((masks.numLock & used) != 0)
    masks.numLock = 0;
  if ((masks.scrollLock & used) != 0)
    masks.scrollLock = 0;
  return masks;
}

std::vector<uint16_t> X11ModifierMasks::lockVariants() const {
  std::vector<uint16_t> variants = {0};
  for (const uint16_t lock : {capsLock, numLock, scrollLock}) {
    if (lock == 0)
      continue;
    // The count is fixed before appending, so each lock doubles the list once: {0} becomes {0,
    // 0x02} with Caps Lock, then {0, 0x02, 0x10, 0x12} with Num Lock on 0x10.
    const std::size_t count = variants.size();
    for (std::size_t i = 0; i < count; ++i) {
      variants.push_back(static_cast<uint16_t>(variants[i] | lock));
    }
  }
  return variants;
}

bool X11KeyGrab::grab(X11Connection& connection,
                      const std::vector<uint8_t>& keycodes,
                      uint16_t modifiers,
                      const X11ModifierMasks& masks) {
  if (keycodes.empty() || connection.broken())
    return false;
  std::vector<std::pair<uint8_t, uint16_t>> taken;
  std::vector<std::pair<std::pair<uint8_t, uint16_t>, xcb_void_cookie_t>> cookies;
  const std::vector<uint16_t> variants = masks.lockVariants();
  for (const uint8_t keycode : keycodes) {
    for (const uint16_t variant : variants) {
      const uint16_t mods = static_cast<uint16_t>(modifiers | variant);
      // All requests are queued before any answer is awaited, which spares a round trip per grab;
      // two keycodes with four variants make eight.
      cookies.push_back({{keycode, mods},
                         xcb_grab_key_checked(connection.xcb(), 1, connection.root(), mods, keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
    }
  }
  bool refused = false;
  // The loop goes on after a refusal, because later grabs may have succeeded and must be in taken
  // to be released.
  for (const auto& [grab, cookie] : cookies) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection.xcb(), cookie));
    if (error) {
      refused = true;
    } else {
      taken.push_back(grab);
    }
  }
  connection.dispatchSoon();
  if (!refused)
    return true;
  for (const auto& [keycode, mods] : taken) {
    xcb_ungrab_key(connection.xcb(), keycode, connection.root(), mods);
  }
  connection.flush();
  return false;
}

void X11KeyGrab::ungrab(X11Connection& connection,
                        const std::vector<uint8_t>& keycodes,
                        uint16_t modifiers,
                        const X11ModifierMasks& masks) {
  const std::vector<uint16_t> variants = masks.lockVariants();
  for (const uint8_t keycode : keycodes) {
    for (const uint16_t variant : variants) {
      xcb_ungrab_key(connection.xcb(), keycode, connection.root(),
                     static_cast<uint16_t>(modifiers | variant));
    }
  }
  // No answer is awaited here, so the queued requests need a flush to reach the server.
  connection.flush();
}

}  // namespace korvane

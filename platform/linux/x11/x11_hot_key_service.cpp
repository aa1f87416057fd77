/*
 * Turns a Mac key code and modifiers into key grabs on the X root window and runs one shared
 * handler when a grabbed combination is pressed. Registering stores keycodes, modifier bits and
 * lock masks under a new ref, and key events from the connection's listener are matched against
 * these records. The handler is posted to the connection's executor rather than called from the
 * event callback.
 */
#include "platform/linux/x11/x11_hot_key_service.h"

#include <algorithm>

#include "platform/linux/x11/x11_key_codes.h"

namespace korvane {

X11HotKeyService::X11HotKeyService(X11Connection& connection) : connection_(connection) {
  listener_ = connection_.listen([this](const xcb_generic_event_t& e) { event(e); });
}

X11HotKeyService::~X11HotKeyService() {
  // The refs are copied first because unregisterHotKey erases from registrations_, which would
  // invalidate the iterator of a loop over the map.
  std::vector<HotKeyRef> refs;
  for (const auto& entry : registrations_)
    refs.push_back(entry.first);
  for (HotKeyRef ref : refs)
    unregisterHotKey(ref);
  connection_.unlisten(listener_);
}

bool X11HotKeyService::installHandler(std::function<void()> pressed) {
  pressed_ = std::move(pressed);
  return true;
}

void X11HotKeyService::removeHandler() {
  pressed_ = nullptr;
}

std::optional<HotKeyService::HotKeyRef> X11HotKeyService::registerHotKey(uint16_t keyCode,
                                                                         uint32_t modifiers) {
  if (connection_.broken())
    return std::nullopt;
  const X11ModifierMasks masks = X11ModifierMasks::read(connection_);
  Registration registration;
  registration.keycodes = x11_key_codes::xKeycodes(keyCode);
  if (registration.keycodes.empty())
    return std::nullopt;
  uint16_t mods = 0;
  if ((modifiers & kControl) != 0)
    mods |= masks.control;
  if ((modifiers & kShift) != 0)
    mods |= masks.shift;
  if ((modifiers & kOption) != 0)
    mods |= masks.option;
  if ((modifiers & kCommand) != 0)
    mods |= masks.command;
  registration.modifiers = mods;
  registration.masks = masks;
  if (!X11KeyGrab::grab(connection_, registration.keycodes, mods, masks))
    return std::nullopt;
  const HotKeyRef ref = next_++;
  registrations_.emplace(ref, std::move(registration));
  return ref;
}

void X11HotKeyService::unregisterHotKey(HotKeyRef hotKey) {
  const auto it = registrations_.find(hotKey);
  if (it == registrations_.end())
    return;
  if (!connection_.broken()) {
    X11KeyGrab::ungrab(connection_, it->second.keycodes, it->second.modifiers, it->second.masks);
  }
  registrations_.erase(it);
}

void X11HotKeyService::event(const xcb_generic_event_t& e) {
  // The top bit marks an event made with SendEvent; without it the plain type remains.
  const uint8_t type = e.response_type & 0x7F;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
    return;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(&e);
  if (key->event != connection_.root())
    return;
  if (type == XCB_KEY_RELEASE) {
    down_.reset(key->detail);
    return;
  }
  // With detectable autorepeat a held key repeats its press without releases.
  const bool repeat = down_.test(key->detail);
  // Set before the withheld check, so the repeats of a withheld press do not fire later either.
  down_.set(key->detail);
  if (repeat || connection_.wasWithheld(key->detail, key->time))
    return;
  const bool registered =
      std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
        const Registration& r = entry.second;
        // With Caps Lock on, Control arrives as 0x06; dropping the lock bit 0x02 leaves the
        // registered 0x04.
        const auto state = static_cast<uint16_t>(key->state & ~r.masks.locks());
        return r.modifiers == state &&
               std::find(r.keycodes.begin(), r.keycodes.end(), key->detail) != r.keycodes.end();
      });
  if (!registered || !pressed_)
    return;
  connection_.executor().post([this, alive = std::weak_ptr<int>(alive_)] {
    // The service may be gone or the handler removed by the time this runs.
    if (!alive.expired() && pressed_)
      pressed_();
  });
}

}  // namespace korvane

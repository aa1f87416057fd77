/*
 * Keeps at most one hot key registered with the service and passes its presses on to onPressed.
 * The handler is installed on construction, and the destructor undoes both the key and the
 * handler.
 */
#include "capture/shortcut_registration.h"

namespace korvane {

ShortcutRegistration::ShortcutRegistration(HotKeyService& hotKeys) : hotKeys_(hotKeys) {
  // onPressed is read at press time, so it may be set or replaced after construction; an empty one
  // is skipped.
  handler_ = hotKeys_.installHandler([this] {
    if (onPressed)
      onPressed();
  });
}

ShortcutRegistration::~ShortcutRegistration() {
  if (hotKey_)
    hotKeys_.unregisterHotKey(*hotKey_);
  if (handler_)
    hotKeys_.removeHandler();
}

uint32_t ShortcutRegistration::modifiers(const SharingShortcut& shortcut) {
  uint32_t mask = 0;
  if (shortcut.command)
    mask |= HotKeyService::kCommand;
  if (shortcut.shift)
    mask |= HotKeyService::kShift;
  if (shortcut.option)
    mask |= HotKeyService::kOption;
  if (shortcut.control)
    mask |= HotKeyService::kControl;
  return mask;
}

bool ShortcutRegistration::registerShortcut(const std::optional<SharingShortcut>& shortcut) {
  if (hotKey_) {
    hotKeys_.unregisterHotKey(*hotKey_);
    hotKey_.reset();
  }
  if (!shortcut)
    return true;
  if (!shortcut->isValid())
    return false;
  hotKey_ = hotKeys_.registerHotKey(shortcut->keyCode, modifiers(*shortcut));
  return hotKey_.has_value();
}

}  // namespace korvane

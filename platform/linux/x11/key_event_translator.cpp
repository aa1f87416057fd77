/*
 * Tracks which X keys are held and builds each keyboard event from that state. translate records
 * the key, maps it to a Mac key code and then treats it as a modifier, Caps Lock or an ordinary
 * key. flags() is read last, so an event carries the state after its own change. Calls must follow
 * the real order of presses and releases, since repeats are told from the state before.
 */
#include "platform/linux/x11/key_event_translator.h"

#include <array>

#include "platform/linux/x11/x11_key_codes.h"

namespace korvane {

namespace {

namespace kc = x11_key_codes;
namespace ef = event_flags;

struct ModifierKey {
  uint16_t keyCode;
  uint64_t flags;  // family bit and key bit
};

// The index is the key's bit in modifiers_: right Shift is slot 3, so bit 8.
constexpr std::array<ModifierKey, 8> kModifierKeys = {{
    {kc::kControl, ef::kControl | ef::kLeftControl},
    {kc::kRightControl, ef::kControl | ef::kRightControl},
    {kc::kShift, ef::kShift | ef::kLeftShift},
    {kc::kRightShift, ef::kShift | ef::kRightShift},
    {kc::kOption, ef::kOption | ef::kLeftOption},
    {kc::kRightOption, ef::kOption | ef::kRightOption},
    {kc::kCommand, ef::kCommand | ef::kLeftCommand},
    {kc::kRightCommand, ef::kCommand | ef::kRightCommand},
}};

std::optional<std::size_t> modifierSlot(uint16_t keyCode) {
  for (std::size_t i = 0; i < kModifierKeys.size(); ++i) {
    if (kModifierKeys[i].keyCode == keyCode)
      return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CaptureEvent> KeyEventTranslator::translate(uint8_t xKeycode,
                                                          bool press,
                                                          uint64_t timestamp) {
  // Recorded before the mapping, so isDown also knows keys that give no event.
  const bool wasDown = down_.test(xKeycode);
  down_.set(xKeycode, press);
  const std::optional<uint16_t> keyCode = kc::macKeyCode(xKeycode);
  if (!keyCode)
    return std::nullopt;

  CaptureEvent event;
  event.keyCode = *keyCode;
  event.timestamp = timestamp;
  if (const std::optional<std::size_t> slot = modifierSlot(*keyCode)) {
    if (press && wasDown)
      return std::nullopt;  // a held modifier changes no flags
    const uint32_t bit = 1u << *slot;
    modifiers_ = press ? (modifiers_ | bit) : (modifiers_ & ~bit);
    event.type = CaptureEventType::flagsChanged;
  } else if (*keyCode == kc::kCapsLock) {
    // Without the wasDown test, holding the key would toggle the lock on every repeat.
    if (!press || wasDown)
      return std::nullopt;
    capsLock_ = !capsLock_;
    event.type = CaptureEventType::flagsChanged;
  } else {
    event.type = press ? CaptureEventType::keyDown : CaptureEventType::keyUp;
    event.autorepeat = press && wasDown ? 1 : 0;
  }
  event.flags = flags();
  return event;
}

uint64_t KeyEventTranslator::flags() const {
  uint64_t flags = capsLock_ ? ef::kAlphaShift : 0;
  // Both sides carry the family bit, so it stays until the second side is released.
  for (std::size_t i = 0; i < kModifierKeys.size(); ++i) {
    if ((modifiers_ & (1u << i)) != 0)
      flags |= kModifierKeys[i].flags;
  }
  return flags;
}

void KeyEventTranslator::reset() {
  // capsLock_ is kept: it is a toggled state, not a held key.
  down_.reset();
  modifiers_ = 0;
}

}  // namespace korvane

#pragma once

#include <functional>
#include <optional>

#include "capture/hot_key_service.h"
#include "core/sharing_shortcut.h"

namespace korvane {

// Registers the sharing shortcut as the one system-wide hot key. Lives on the main executor;
// onPressed is called there for each press of the registered key.
class ShortcutRegistration {
 public:
  explicit ShortcutRegistration(HotKeyService& hotKeys);
  ~ShortcutRegistration();
  ShortcutRegistration(const ShortcutRegistration&) = delete;
  ShortcutRegistration& operator=(const ShortcutRegistration&) = delete;

  std::function<void()> onPressed;

  // Replaces the registered hot key by `shortcut`. No shortcut is a valid state and answers true;
  // an invalid or refused one answers false. The previous registration is gone in every case.
  [[nodiscard]] bool registerShortcut(const std::optional<SharingShortcut>& shortcut);

  [[nodiscard]] bool registered() const { return hotKey_.has_value(); }

  // The hot-key modifier mask of a shortcut.
  [[nodiscard]] static uint32_t modifiers(const SharingShortcut& shortcut);

 private:
  HotKeyService& hotKeys_;
  std::optional<HotKeyService::HotKeyRef> hotKey_;
  bool handler_ = false;
};

}  // namespace korvane

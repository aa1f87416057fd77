#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/hot_key_service.h"
#include "platform/linux/dbus/global_shortcuts_portal.h"
#include "runtime/clock.h"
#include "runtime/system_log.h"

namespace korvane {

// The sharing shortcut on Wayland. A Wayland client sees no key of another window, so while idle
// the key is bound through the desktop's GlobalShortcuts portal, which may ask the user; while
// input is captured the compositor sends every key to the capture, which recognises the
// shortcut itself. Without the portal, or when it does not bind the key, registration still
// succeeds (the key works while on a phone) and reach() says why it does not work while idle;
// each change is logged once.
//
// One key at a time: registering another replaces the binding. A portal session binds once, so
// a new key means a new session; letting the key go keeps the session, so that registering the
// same key again (after the user recorded nothing new) asks the desktop nothing. While captured,
// and for kCaptureSettle seconds after, the portal's activation is ignored: the capture has
// toggled for that press already. Main executor only.
class WaylandHotKeyService final : public HotKeyService {
 public:
  static constexpr std::string_view kShortcutId = "toggle-sharing";
  // The desktop shows it in its shortcut settings.
  static constexpr std::string_view kDescription = "开关 Korvane 键鼠共享";
  static constexpr double kCaptureSettle = 0.5;
  static constexpr std::string_view kLogCategory = "Input";
  static constexpr std::string_view kBoundLog =  // + the desktop's words for the keys
      "Sharing shortcut bound through the desktop's GlobalShortcuts portal: ";
  static constexpr std::string_view kNoPortalLog =
      "No GlobalShortcuts portal on this desktop: the sharing shortcut works only while on a "
      "phone";
  static constexpr std::string_view kRefusedLog =
      "The desktop did not bind the sharing shortcut (declined in its dialog or its settings): "
      "it works only while on a phone";
  static constexpr std::string_view kFailedLog =
      "The GlobalShortcuts portal failed to bind the sharing shortcut: it works only while on a "
      "phone";
  static constexpr std::string_view kClosedLog =
      "The GlobalShortcuts portal ended the sharing shortcut's session: it works only while on a "
      "phone";

  // `portal` may be null (no session bus): the key then works only while captured.
  WaylandHotKeyService(std::unique_ptr<GlobalShortcutsPortal> portal,
                       const Clock& clock,
                       SystemLog& log);
  ~WaylandHotKeyService() override;
  WaylandHotKeyService(const WaylandHotKeyService&) = delete;
  WaylandHotKeyService& operator=(const WaylandHotKeyService&) = delete;

  [[nodiscard]] bool installHandler(std::function<void()> pressed) override;
  void removeHandler() override;
  [[nodiscard]] std::optional<HotKeyRef> registerHotKey(uint16_t keyCode,
                                                        uint32_t modifiers) override;
  void unregisterHotKey(HotKeyRef hotKey) override;
  [[nodiscard]] HotKeyReach reach() const override { return reach_; }

  // Input is captured (true) or back on this computer (false).
  void captureChanged(bool captured);

  [[nodiscard]] GlobalShortcutsPortal* portal() const { return portal_.get(); }

 private:
  struct Key {
    uint16_t keyCode = 0;
    uint32_t modifiers = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  void bound(PortalAnswer answer, const std::vector<GlobalShortcutsPortal::Bound>& shortcuts);
  void activated(std::string_view id);
  void setReach(HotKeyReach reach, std::string_view log, std::string_view detail = {});

  std::unique_ptr<GlobalShortcutsPortal> portal_;
  const Clock& clock_;
  SystemLog& log_;
  std::function<void()> pressed_;
  std::optional<HotKeyRef> registered_;
  std::optional<Key> key_;    // the registered key
  std::optional<Key> asked_;  // the key the portal's session holds or is asked for
  HotKeyRef next_ = 1;
  HotKeyReach reach_ = HotKeyReach::everywhere;
  std::string logged_;
  bool captured_ = false;
  double releasedAt_ = -1e9;
};

}  // namespace korvane

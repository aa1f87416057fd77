/*
 * Turns portal answers and activations into a reach value and calls of one handler. registerHotKey
 * records the key and may ask the portal to bind it; the answer comes back through bound, which
 * ends in setReach, while presses arrive in activated. key_ is what the caller has registered and
 * asked_ what the session was asked for, so the two differ once a key is let go. captureChanged
 * feeds the gate that activated checks before it calls the handler.
 */
#include "platform/linux/wayland/wayland_hot_key_service.h"

#include <utility>

#include "platform/linux/wayland/portal_trigger.h"

namespace korvane {

WaylandHotKeyService::WaylandHotKeyService(std::unique_ptr<GlobalShortcutsPortal> portal,
                                           const Clock& clock,
                                           SystemLog& log)
    : portal_(std::move(portal)), clock_(clock), log_(log) {
  // This reach is set before the owner can assign onReachChanged, so it must be read from reach().
  if (!portal_) {
    setReach(HotKeyReach::noSystemSupport, kNoPortalLog);
    return;
  }
  portal_->onBound = [this](PortalAnswer answer,
                            const std::vector<GlobalShortcutsPortal::Bound>& shortcuts) {
    bound(answer, shortcuts);
  };
  portal_->onActivated = [this](std::string_view id) { activated(id); };
  portal_->onChanged = [this](const std::vector<GlobalShortcutsPortal::Bound>& shortcuts) {
    // After a refusal or a close asked_ is empty, and a late list cannot raise the reach again.
    if (asked_)
      bound(PortalAnswer::success, shortcuts);
  };
  portal_->onClosed = [this] {
    asked_.reset();
    if (key_)
      setReach(HotKeyReach::notAllowed, kClosedLog);
  };
}

WaylandHotKeyService::~WaylandHotKeyService() {
  // portal_ is declared first and so destroyed last; a callback during its teardown would touch
  // members already gone.
  if (portal_) {
    portal_->onBound = nullptr;
    portal_->onActivated = nullptr;
    portal_->onChanged = nullptr;
    portal_->onClosed = nullptr;
  }
}

bool WaylandHotKeyService::installHandler(std::function<void()> pressed) {
  pressed_ = std::move(pressed);
  return true;
}

void WaylandHotKeyService::removeHandler() {
  pressed_ = nullptr;
}

std::optional<HotKeyService::HotKeyRef> WaylandHotKeyService::registerHotKey(uint16_t keyCode,
                                                                             uint32_t modifiers) {
  const Key key{keyCode, modifiers};
  // A fresh reference each time lets unregisterHotKey ignore one from an earlier registration.
  registered_ = next_++;
  key_ = key;
  if (portal_ && asked_ != key) {
    // Set before the call, so that an answer given inside bind could still clear it.
    asked_ = key;
    portal_->bind(
        {{std::string(kShortcutId), std::string(kDescription), portalTrigger(keyCode, modifiers)}});
  }
  return registered_;
}

void WaylandHotKeyService::unregisterHotKey(HotKeyRef hotKey) {
  if (registered_ != hotKey)
    return;
  // The session stays: the same key registered again needs no new question to the user.
  registered_.reset();
  key_.reset();
}

void WaylandHotKeyService::captureChanged(bool captured) {
  // Only the step from captured to released sets the time; a repeated false does not prolong the
  // pause.
  if (captured_ && !captured)
    releasedAt_ = clock_.uptime();
  captured_ = captured;
}

void WaylandHotKeyService::bound(PortalAnswer answer,
                                 const std::vector<GlobalShortcutsPortal::Bound>& shortcuts) {
  switch (answer) {
    case PortalAnswer::success:
      // asked_ stays set on success, so a later change that lists the shortcut can still raise the
      // reach.
      for (const auto& shortcut : shortcuts) {
        if (shortcut.id == kShortcutId) {
          setReach(HotKeyReach::everywhere, kBoundLog, shortcut.triggerDescription);
          return;
        }
      }
      // Bound, but without our key: the user left it out.
      setReach(HotKeyReach::notAllowed, kRefusedLog);
      return;
    case PortalAnswer::cancelled:
      // Cleared so that registering the same key asks again.
      asked_.reset();
      setReach(HotKeyReach::notAllowed, kRefusedLog);
      return;
    case PortalAnswer::failed:
      asked_.reset();
      setReach(HotKeyReach::notAllowed, kFailedLog);
      return;
    case PortalAnswer::missing:
      asked_.reset();
      setReach(HotKeyReach::noSystemSupport, kNoPortalLog);
      return;
  }
}

void WaylandHotKeyService::activated(std::string_view id) {
  if (id != kShortcutId || !registered_ || !pressed_)
    return;
  // Released at 10.0, a press at 10.3 is ignored and one at 10.5 counts.
  if (captured_ || clock_.uptime() - releasedAt_ < kCaptureSettle)
    return;
  pressed_();
}

void WaylandHotKeyService::setReach(HotKeyReach reach,
                                    std::string_view log,
                                    std::string_view detail) {
  std::string line(log);
  line += detail;
  if (line != logged_) {
    logged_ = line;
    log_.write(kLogCategory, LogLevel::defaultLevel, line);
  }
  // Every answer is told, also an unchanged one: the user asked again.
  reach_ = reach;
  if (onReachChanged)
    onReachChanged();
}

}  // namespace korvane

/*
 * Routes captured input to a phone for as long as the router has an active one. Movement on the
 * computer may open a stay through enter(), the capture's focus answer completes it in entered(),
 * and later pointer reports run through routePointer() until the router reports a return or
 * returnToMac() ends the stay. router_.activeID() is the record of whether a stay exists, already
 * while focus is pending, and hints and pointer interest are derived from it. Queued gesture steps
 * compare a generation number to notice that their stay is over.
 */
#include "coordination/input_coordinator.h"

#include <utility>

#include "core/absolute_pointer_report.h"
#include "core/app_switcher_gesture.h"

namespace korvane {

InputCoordinator::InputCoordinator(BluetoothInput& bluetooth,
                                   KeyboardCapture& capture,
                                   InputPlatform& platform,
                                   HintPanelService& hintPanels,
                                   Executor& main,
                                   const Clock& clock)
    : bluetooth_(bluetooth),
      capture_(capture),
      platform_(platform),
      hintPanels_(hintPanels),
      main_(main),
      clock_(clock) {
  warpCursor = [this](Point to) { (void)platform_.warpCursor(to); };
  capture_.includePointer = true;
  capture_.onReport = [this](const Bytes& report) { bluetooth_.send(report); };
  capture_.onActivity = [this] { lease_.touch(clock_.uptime()); };
  capture_.onPointer = [this](const PointerReport& report, bool) { routePointer(report); };
  capture_.onToggle = [this] {
    if (onToggle)
      onToggle();
  };
  capture_.onStop = [this](std::string_view message) {
    returnToMac();
    if (onStop)
      onStop(message);
  };
  capture_.onMacMovement = [this](bool dragging, Point location, Point delta) {
    return enter(location, delta, dragging);
  };
  capture_.onSwipeUp = [this] {
    if (threeFingerAppSwitcher)
      showAppSwitcher();
  };
}

// The callbacks hold a bare this and the capture is only referenced, so it can outlive this
// object; they are cleared before the members go.
InputCoordinator::~InputCoordinator() {
  capture_.onReport = nullptr;
  capture_.onActivity = nullptr;
  capture_.onPointer = nullptr;
  capture_.onToggle = nullptr;
  capture_.onStop = nullptr;
  capture_.onMacMovement = nullptr;
  capture_.onSwipeUp = nullptr;
  capture_.setPointerInterest(PointerInterest::everywhere());
  closePanels();
}

// The flag is stored before returning, because returnToMac() refreshes the hints from it and would
// otherwise show them for a moment.
void InputCoordinator::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled)
    returnToMac();
  refreshHints();
}

void InputCoordinator::setShowHints(bool showHints) {
  showHints_ = showHints;
  refreshHints();
}

void InputCoordinator::setEditing(bool editing) {
  editing_ = editing;
  if (editing)
    returnToMac();
  refreshHints();
}

bool InputCoordinator::enter(Point location, Point delta, bool dragging) {
  if (!enabled_ || editing_)
    return false;
  if (router_.activeID())
    return false;
  if (blocksMacMovement && blocksMacMovement(location))
    return false;
  // With a return at uptime 10 the cooldown ends at 10.12: an entry at 10.1 is refused, one at
  // 10.13 goes on.
  const double now = clock_.uptime();
  if (!(now > cooldown_) || platform_.isSecureInputEnabled())
    return false;
  // A successful router entry already marks the phone active, which is why the refusal below has
  // to reset the router.
  const std::optional<MultiDeviceRouter::Entry> entry = router_.enter(location, delta, dragging);
  if (!entry)
    return false;
  // An open menu or a prompt holds the keyboard: no stay while it lasts, and nothing else changes.
  // Asked only now, since asking takes the keyboard for a moment.
  if (platform_.isKeyboardGrabbedElsewhere()) {
    (void)router_.reset();
    return false;
  }
  refreshInterest();
  if (onWillEnter)
    onWillEnter();
  hideHints();
  // The answer can come after this object is gone or the stay has ended, so the entry is copied,
  // alive_ is held weakly and entered() compares the id.
  capture_.beginForwarding([this, alive = std::weak_ptr<int>(alive_), entry = *entry](bool ok) {
    if (!alive.expired())
      entered(entry, ok);
  });
  return true;
}

void InputCoordinator::entered(const MultiDeviceRouter::Entry& entry, bool ok) {
  if (router_.activeID() != entry.id)
    return;  // the stay it belongs to is over
  if (!ok) {
    // The stay ends before onStop runs, so the owner is told when the pointer is already back.
    returnToMac();
    if (onStop)
      onStop(kFocusFailedMessage);
    return;
  }
  bluetooth_.activate(entry.id);
  held_ = 0;
  relativeHeld_ = 0;
  lease_.begin(clock_.uptime());
  // Places the phone's pointer at the entry point before any movement arrives.
  if (const std::optional<Bytes> report =
          AbsolutePointerReport::data(entry.point.x, entry.point.y, 0)) {
    bluetooth_.sendAbsolute(*report, true);
  }
  if (onActiveDevice)
    onActiveDevice(entry.id);
}

void InputCoordinator::routePointer(const PointerReport& report) {
  if (!router_.activeID() || gestureRunning_)
    return;
  const std::optional<EdgeRouter::Result> result =
      router_.move(static_cast<double>(report.x), static_cast<double>(report.y), report.buttons);
  if (!result)
    return;

  // The router has ended the stay by now, so returnToMac() would find none active and skip the
  // warp and the cooldown. The steps are done here with the router's own return point.
  if (result->kind == EdgeRouter::Result::Kind::returned) {
    lease_.end();
    held_ = 0;
    relativeHeld_ = 0;
    bluetooth_.releaseInput();
    (void)capture_.setForwarding(false, false);
    warpCursor(result->point);
    cooldown_ = clock_.uptime() + kReturnCooldown;
    if (onActiveDevice)
      onActiveDevice(std::nullopt);
    refreshHints();
    return;
  }

  const Point p = result->point;
  const uint8_t previous = held_;
  held_ = report.buttons;
  // The last button has gone up: an empty relative report lets go of whatever a drag held through
  // relative reports.
  if (previous != 0 && held_ == 0)
    sendRelative(PointerReport{}, true);
  // Needs a button that was down before this report, so the press itself still travels as an
  // absolute report. The router has moved already, so the absolute report after the drag carries
  // the final position.
  if (previous != 0 && held_ != 0 && (report.x != 0 || report.y != 0)) {
    // A drag travels as relative motion with the buttons held.
    sendRelative(report, false);
    return;
  }
  // With relativeHeld_ 3 and held_ 1, 3 & ~1 leaves 2, a button the relative side still holds; 3 &
  // 1 sends 1 and keeps the other down.
  if (held_ != 0 && (relativeHeld_ & ~held_) != 0) {
    // A button let go during a drag while another stays down: release it where the drag holds it.
    sendRelative(PointerReport(static_cast<uint8_t>(relativeHeld_ & held_), 0, 0, 0, 0), true);
  }
  if (report.wheel != 0 || report.pan != 0) {
    sendRelative(PointerReport(0, 0, 0, report.wheel, report.pan), false);
  }
  // Including the previous buttons catches the release too: middle going up has previous 4 and
  // held_ 0, and 4 & 0x1C is not zero.
  if (((previous | held_) & kRelativeButtons) != 0) {
    sendRelative(PointerReport(report.buttons, 0, 0, 0, 0), true);
  }
  if (const std::optional<Bytes> absolute = AbsolutePointerReport::data(p.x, p.y, held_)) {
    bluetooth_.sendAbsolute(*absolute, false);
  }
}

void InputCoordinator::sendRelative(const PointerReport& report, bool immediate) {
  relativeHeld_ = report.buttons;
  bluetooth_.sendPointer(report, immediate);
}

// Also runs without a stay: forwarding stops and input is released, but there is no warp, cooldown
// or onActiveDevice call. Raising the generation first turns queued gesture steps into no-ops, and
// wasActive is read before the reset clears it.
void InputCoordinator::returnToMac() {
  ++gestureGeneration_;
  gestureRunning_ = false;
  const bool wasActive = router_.activeID().has_value();
  const std::optional<Point> point = router_.reset();
  (void)capture_.setForwarding(false, false);
  bluetooth_.releaseInput();
  held_ = 0;
  relativeHeld_ = 0;
  lease_.end();
  refreshHints();
  if (!wasActive)
    return;
  if (point)
    warpCursor(*point);
  cooldown_ = clock_.uptime() + kReturnCooldown;
  if (onActiveDevice)
    onActiveDevice(std::nullopt);
}

void InputCoordinator::checkSafety() {
  if (enabled_) {
    // When permission is missing and secure input is on as well, the permission message wins.
    const bool permission = capture_.hasPermission();
    if (!permission || platform_.isSecureInputEnabled()) {
      returnToMac();
      if (onStop)
        onStop(permission ? kSecureInputMessage : kPermissionMessage);
      return;
    }
  }
  if (!router_.activeID())
    return;
  if (lease_.expired(clock_.uptime()))
    returnToMac();
}

void InputCoordinator::showAppSwitcher() {
  const std::optional<Uuid> id = router_.activeID();
  // Forwarding is still off while focus is pending, so a gesture cannot start before the entry
  // completes.
  if (!id || !capture_.forwarding() || held_ != 0 || gestureRunning_)
    return;
  const int64_t generation = ++gestureGeneration_;
  gestureRunning_ = true;
  lease_.touch(clock_.uptime());
  const auto& steps = AppSwitcherGesture::steps();
  // The steps are queued at once, each with its delay counted from now, rather than one starting
  // the next.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    main_.schedule(steps[i].delay, 0.0,
                   [this, alive = std::weak_ptr<int>(alive_), generation, id = *id, i] {
                     if (!alive.expired())
                       playGestureStep(generation, id, i);
                   });
  }
}

void InputCoordinator::playGestureStep(int64_t generation, const Uuid& id, std::size_t index) {
  if (gestureGeneration_ != generation || router_.activeID() != id || !gestureRunning_)
    return;
  const auto& steps = AppSwitcherGesture::steps();
  const AppSwitcherGesture::Step& step = steps[index];
  if (const std::optional<Bytes> report =
          AbsolutePointerReport::data(step.point.x, step.point.y, step.buttons)) {
    bluetooth_.sendAbsolute(*report, true);
  }
  if (step == steps.back()) {
    // Tells the router where the script left the phone's pointer, so the next movement continues
    // from there once reports are routed again.
    router_.reposition(step.point);
    gestureRunning_ = false;
  }
}

void InputCoordinator::configure(const std::vector<RememberedDevice>& devices,
                                 const std::vector<DisplayGeometry>& displays,
                                 const std::set<Uuid>& ready) {
  // Must precede the new router, which knows nothing of the old stay or its return point.
  returnToMac();
  router_ = MultiDeviceRouter(devices, displays, ready);
  closePanels();
  for (const ScreenPortal& portal : router_.portals()) {
    if (std::unique_ptr<HintPanel> panel = hintPanels_.createPanel(portal.hintRect())) {
      panels_.push_back(std::move(panel));
    }
  }
  refreshHints();
}

void InputCoordinator::refreshInterest() {
  // An entry needs the location only near a doorway; a stay on a phone needs it everywhere.
  PointerInterest interest = PointerInterest::within({});
  if (router_.activeID())
    interest = PointerInterest::everywhere();
  else if (enabled_ && !editing_)
    interest = router_.interest();
  // Passes on changes only, so frequent refreshes do not reach the capture.
  if (interest != interest_) {
    interest_ = interest;
    capture_.setPointerInterest(interest_);
  }
}

void InputCoordinator::refreshHints() {
  refreshInterest();
  const bool visible = enabled_ && showHints_ && !editing_ && !router_.activeID();
  for (const std::unique_ptr<HintPanel>& panel : panels_) {
    if (visible && !panel->isVisible())
      panel->orderFront();
    if (!visible && panel->isVisible())
      panel->orderOut();
  }
}

void InputCoordinator::hideHints() {
  for (const std::unique_ptr<HintPanel>& panel : panels_) {
    if (panel->isVisible())
      panel->orderOut();
  }
}

void InputCoordinator::closePanels() {
  for (const std::unique_ptr<HintPanel>& panel : panels_)
    panel->close();
  // Emptying the list lets the destructor run this again after shutdown().
  panels_.clear();
}

void InputCoordinator::shutdown() {
  setEnabled(false);
  returnToMac();
  capture_.uninstall();
  closePanels();
}

}  // namespace korvane

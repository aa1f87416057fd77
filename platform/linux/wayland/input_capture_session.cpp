/*
 * Drives a single portal session through its states, one asynchronous portal step at a time. The
 * path is create(), configure(), armed(), then an activation that release() or the desktop ends.
 * Completions and signals arrive later, so each one compares state_ with the state it expects and
 * drops out when stop() or another signal has moved on. A failed step goes through broken() to
 * recreate(), which closes the session and schedules the next attempt. Changes that arrive
 * mid-step only set dirty_, which armed() and release() act on once the session can be changed
 * again.
 */
#include "platform/linux/wayland/input_capture_session.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvane {

namespace {

// Ids 3 and 7 give "3 7"; an empty list gives an empty text.
std::string barrierList(const std::vector<uint32_t>& ids) {
  std::string text;
  for (const uint32_t id : ids) {
    if (!text.empty())
      text += ' ';
    text += std::to_string(id);
  }
  return text;
}

}  // namespace

std::string_view describe(InputCaptureSession::State state) {
  using State = InputCaptureSession::State;
  switch (state) {
    case State::idle:
      return "idle";
    case State::creating:
      return "creating";
    case State::configuring:
      return "configuring";
    case State::ready:
      return "ready";
    case State::enabled:
      return "enabled";
    case State::active:
      return "active";
    case State::waiting:
      return "waiting";
    case State::refused:
      return "refused";
    case State::unusable:
      return "unusable";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown";
}

InputCaptureSession::InputCaptureSession(InputCapturePortal& portal,
                                         CompositorRules rules,
                                         Executor& main,
                                         const Clock& clock)
    : portal_(portal), rules_(rules), main_(main), clock_(clock) {
  // These callbacks hold a bare `this`, so the destructor has to take them out again.
  portal_.onActivated = [this](const PortalActivation& a) { activated(a); };
  portal_.onDeactivated = [this](uint32_t id) { deactivated(id); };
  portal_.onDisabled = [this] { disabled(); };
  portal_.onZonesChanged = [this](uint32_t zoneSet) { zonesChanged(zoneSet); };
  portal_.onClosed = [this] { closed(); };
}

InputCaptureSession::~InputCaptureSession() {
  // The portal is only referenced and may outlive this object. The callbacks go before
  // closeSession(), so no signal can reach an object being destroyed.
  portal_.onActivated = nullptr;
  portal_.onDeactivated = nullptr;
  portal_.onDisabled = nullptr;
  portal_.onZonesChanged = nullptr;
  portal_.onClosed = nullptr;
  portal_.closeSession();
}

void InputCaptureSession::log(std::string line) const {
  if (onLog)
    onLog(std::move(line));
}

void InputCaptureSession::setState(State state) {
  if (state == state_)
    return;
  // Stored before the callback, so an observer that reads state() sees the new one.
  state_ = state;
  if (onStateChanged)
    onStateChanged();
}

// The states between a created session and its end. `creating` is left out, so zonesChanged()
// tests for it separately.
bool InputCaptureSession::live() const {
  return state_ == State::configuring || state_ == State::ready || state_ == State::enabled ||
         state_ == State::active;
}

void InputCaptureSession::setArrangement(std::vector<ScreenPortal> portals,
                                         std::vector<DisplayGeometry> displays) {
  portals_ = std::move(portals);
  displays_ = std::move(displays);
  // Without zones nothing can be planned yet, and configure() will use the stored arrangement.
  // During planning_ this call comes from inside onZones, and configure() makes the plan as soon
  // as that returns.
  if (!zones_ || planning_)
    return;
  BarrierPlan next = BarrierPlan::make(portals_, displays_, *zones_, rules_);
  if (next.barriers() == plan_.barriers()) {
    plan_ = std::move(next);
    return;
  }
  // plan_ stays the old one here: it describes the barriers the desktop still has, and activations
  // are read against it until configure() replaces it.
  reconfigure();
}

void InputCaptureSession::start() {
  switch (state_) {
    case State::creating:
    case State::configuring:
    case State::enabled:
    case State::active:
      return;
    case State::waiting:
      // An explicit start does not sit out the rate limit; the pending timer would otherwise make
      // a second session.
      recreateTimer_.cancel();
      break;
    default:
      break;
  }
  // Not automatic: if CreateSession fails now, the result is `unusable` and a notice, not a series
  // of retries.
  automatic_ = false;
  retryDelay_ = kRecreateInterval;
  create();
}

void InputCaptureSession::stop() {
  recreateTimer_.cancel();
  // The capture ends before the session does, so the owner hears onCaptureEnded before
  // onSessionEnded.
  if (state_ == State::active)
    endCapture();
  portal_.closeSession();
  if (connected_ && onSessionEnded)
    onSessionEnded();
  connected_ = false;
  zones_.reset();
  plan_ = {};
  dirty_ = false;
  setState(State::idle);
}

void InputCaptureSession::create() {
  if (lockGate != nullptr && !lockGate->admit(guard_.wrap([this] {
        // The unlocked desktop asks again: say why its dialog appears.
        if (state_ == State::waiting)
          afterUnlock();
      }))) {
    // It would fail, or ask behind the lock screen.
    log("InputCapture: the screen is locked; a session once it is unlocked");
    // No timer runs in this wait; the callback given to the gate continues it, and does nothing if
    // stop() came first.
    setState(State::waiting);
    return;
  }
  if (connected_ && onSessionEnded)
    onSessionEnded();
  connected_ = false;
  zones_.reset();
  dirty_ = false;
  // Taken when the request is sent, whatever its outcome, since recreate() spaces attempts from
  // here.
  lastCreate_ = clock_.uptime();
  setState(State::creating);
  portal_.createSession(guard_.wrap([this](PortalOutcome outcome) {
    if (state_ != State::creating)
      return;
    switch (outcome.kind) {
      case PortalOutcome::Kind::ok:
        log("InputCapture session created");
        configure();
        return;
      case PortalOutcome::Kind::refused:
        log("InputCapture session refused by the user");
        // A refusal ends automatic attempts too; only start() asks again.
        setState(State::refused);
        if (onNotice)
          onNotice(kRefusedMessage);
        return;
      case PortalOutcome::Kind::unusable:
        if (automatic_) {
          broken("CreateSession: " + outcome.why);
          return;
        }
        log("InputCapture session unavailable: " + outcome.why);
        setState(State::unusable);
        if (onNotice)
          onNotice(kUnusableMessage);
        return;
    }
  }));
}

// Runs for a new session and again for each change to an existing one. dirty_ is cleared before
// the zones are read, so a change arriving after that sets it again and armed() starts another
// round.
void InputCaptureSession::configure() {
  setState(State::configuring);
  dirty_ = false;
  portal_.getZones(guard_.wrap([this](PortalOutcome outcome, PortalZones zones) {
    if (state_ != State::configuring)
      return;
    if (!outcome.succeeded()) {
      broken("GetZones: " + outcome.why);
      return;
    }
    // Stored before onZones, so a callee that asks zones() already gets the new ones.
    zones_ = zones;
    // The screens follow the zones, and the arrangement the screens: taken in before planning.
    planning_ = true;
    if (onZones)
      onZones(zones);
    planning_ = false;
    plan_ = BarrierPlan::make(portals_, displays_, zones, rules_);
    portal_.setPointerBarriers(
        plan_.barriers(), plan_.zoneSet(),
        guard_.wrap([this](PortalOutcome set, std::vector<uint32_t> failed) {
          if (state_ != State::configuring)
            return;
          if (!set.succeeded()) {
            broken("SetPointerBarriers: " + set.why);
            return;
          }
          // Refused barriers are only logged; the session goes on with the others.
          if (!failed.empty())
            log("barriers refused by the desktop: " + barrierList(failed));
          // A session set up again keeps its EIS connection and goes straight to arming.
          if (connected_) {
            armed();
            return;
          }
          portal_.connectToEIS(guard_.wrap([this](PortalOutcome connection, int fd) {
            // The descriptor belongs to this completion, so it must be closed even when the step
            // is no longer wanted, or it would leak.
            if (state_ != State::configuring) {
              if (fd >= 0)
                close(fd);
              return;
            }
            if (!connection.succeeded()) {
              broken("ConnectToEIS: " + connection.why);
              return;
            }
            connected_ = true;
            if (onConnection)
              onConnection(fd);
            else
              close(fd);
            armed();
          }));
        }));
  }));
}

void InputCaptureSession::armed() {
  if (plan_.barriers().empty()) {
    // Nothing to arm. Not enabled either: GNOME 48 takes barriers only before the first Enable,
    // so the first phone placed later needs no new session.
    automatic_ = false;
    retryDelay_ = kRecreateInterval;
    log("InputCapture ready, no doorway to arm yet");
    setState(State::ready);
    if (dirty_)
      reconfigure();
    return;
  }
  portal_.enable(guard_.wrap([this](PortalOutcome outcome) {
    if (state_ != State::configuring)
      return;
    if (!outcome.succeeded()) {
      broken("Enable: " + outcome.why);
      return;
    }
    // A session that got this far ends the run of failures, so the next loss waits the short
    // interval again.
    automatic_ = false;
    retryDelay_ = kRecreateInterval;
    log("InputCapture enabled with " + std::to_string(plan_.barriers().size()) + " barriers");
    setState(State::enabled);
    if (dirty_)
      reconfigure();
  }));
}

// Applies a changed arrangement or changed zones as the state allows: put off during a step or a
// capture, done at once when enabled or ready. In the remaining states there is no session to
// change, and the next configure() reads the stored arrangement.
void InputCaptureSession::reconfigure() {
  switch (state_) {
    case State::creating:
    case State::configuring:
    case State::active:
      dirty_ = true;
      return;
    case State::enabled:
      break;
    case State::ready:
      configure();
      return;
    default:
      return;
  }
  if (!rules_.reenableWorks) {
    recreate();
    return;
  }
  // Leaving `enabled` before Disable is sent makes activated() hand back a late activation, and
  // keeps disabled() from starting a second configure().
  setState(State::configuring);
  portal_.disable(guard_.wrap([this](PortalOutcome outcome) {
    if (state_ != State::configuring)
      return;
    if (!outcome.succeeded()) {
      broken("Disable: " + outcome.why);
      return;
    }
    configure();
  }));
}

void InputCaptureSession::recreate() {
  portal_.closeSession();
  if (connected_ && onSessionEnded)
    onSessionEnded();
  connected_ = false;
  zones_.reset();
  automatic_ = true;
  setState(State::waiting);
  const double now = clock_.uptime();
  // With the last attempt at 100 and a delay of 10, a loss at 104 is due at 110 and waits 6
  // seconds; a loss at 130 is due at once.
  const double due = lastCreate_ ? std::max(now, *lastCreate_ + retryDelay_) : now;
  recreateTimer_.start(main_, due - now, 0.1, guard_.wrap([this] {
    if (state_ != State::waiting)
      return;
    log("InputCapture: a new session, which the desktop confirms again");
    if (onNotice)
      onNotice(kNewSessionMessage);
    create();
  }));
}

void InputCaptureSession::broken(const std::string& why) {
  log("InputCapture session unusable (" + why + "): making a new one");
  // A new session that breaks again waits longer each time.
  if (automatic_)
    retryDelay_ = std::min(retryDelay_ * 2, kMaxRecreateDelay);
  recreate();
}

// For captures ended by something other than release(): the portal is not asked to give the
// pointer back. The state is `enabled` when the callback runs, and callers then move on from
// there.
void InputCaptureSession::endCapture() {
  activationID_.reset();
  entry_.reset();
  setState(State::enabled);
  if (onCaptureEnded)
    onCaptureEnded();
}

void InputCaptureSession::release(std::optional<Point> cursorPosition) {
  if (state_ != State::active || !activationID_)
    return;
  if (!cursorPosition && entry_) {
    // The pointer goes back where it came in, one pixel inside.
    cursorPosition = plan_.toPortal(entry_->point);
  }
  // Our own release does not call onCaptureEnded. The Deactivated signal that may follow finds the
  // state no longer `active` and is ignored.
  portal_.release(*activationID_, cursorPosition);
  activationID_.reset();
  entry_.reset();
  setState(State::enabled);
  if (dirty_)
    reconfigure();
}

void InputCaptureSession::connectionEnded() {
  if (!live())
    return;
  log("InputCapture: the EIS connection ended");
  if (state_ == State::active)
    endCapture();
  // Cleared first, so recreate() does not report the end of a connection the owner already knows
  // is lost.
  connected_ = false;  // already gone
  broken("EIS connection ended");
}

void InputCaptureSession::activated(const PortalActivation& activation) {
  if (state_ != State::enabled) {
    // Not ours to take now (a stale activation, or the session is being changed).
    portal_.release(activation.activationID, std::nullopt);
    return;
  }
  // NaN marks a position the desktop did not report. The isFinite() test below keeps such a point
  // from being sent to the portal.
  const Point cursor = activation.cursorPosition.value_or(
      Point{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()});
  const BarrierActivation reading = plan_.activate(activation.barrierID, cursor);
  if (reading.kind == BarrierActivation::Kind::release) {
    portal_.release(activation.activationID,
                    reading.point.isFinite() ? std::optional(reading.point) : std::nullopt);
    return;
  }
  // Id and entry are set before the callbacks, so a release() made from inside them already works.
  activationID_ = activation.activationID;
  entry_ = reading;
  setState(State::active);
  if (onEntered)
    onEntered(activation, reading);
}

void InputCaptureSession::deactivated(uint32_t activationID) {
  // An id of 0 matches whichever capture is running: with 7 active, 0 and 7 end it and 6 is
  // ignored.
  if (state_ != State::active || (activationID != 0 && activationID != activationID_))
    return;
  log("InputCapture: the desktop ended the capture");
  endCapture();
  // GNOME 48 has silently disabled the session (its cancel chord): it delivers nothing again.
  if (!rules_.reenableWorks)
    recreate();
}

void InputCaptureSession::disabled() {
  if (state_ == State::active)
    endCapture();
  // endCapture() has just turned `active` into `enabled`, so an interrupted capture passes this
  // test as well.
  if (state_ != State::enabled)
    return;
  log("InputCapture: the desktop disabled the session");
  if (rules_.reenableWorks) {
    configure();  // already disabled: zones, barriers, Enable
    return;
  }
  recreate();
}

void InputCaptureSession::zonesChanged(uint32_t zoneSet) {
  if (!live() && state_ != State::creating)
    return;
  log("InputCapture: zones changed (zone set " + std::to_string(zoneSet) + ")");
  if (state_ == State::active)
    endCapture();
  if (state_ == State::enabled || state_ == State::ready) {
    reconfigure();
    return;
  }
  // Left for `creating` and `configuring`. In the first case configure() clears the mark again, as
  // it reads fresh zones anyway.
  dirty_ = true;
}

void InputCaptureSession::closed() {
  if (state_ == State::idle || state_ == State::refused || state_ == State::unusable)
    return;
  log("InputCapture: the desktop closed the session");
  if (state_ == State::active)
    endCapture();
  if (lockGate == nullptr) {
    recreate();
    return;
  }
  // GNOME closes it as the screen locks, maybe before the lock is known here.
  portal_.closeSession();
  if (connected_ && onSessionEnded)
    onSessionEnded();
  connected_ = false;
  zones_.reset();
  // Waits without a timer until the gate tells whether the lock was the cause.
  setState(State::waiting);
  lockGate->closedUnasked(guard_.wrap([this](bool byLock) {
    if (state_ != State::waiting)
      return;
    // After a lock the new session follows the unlock without the rate limit; any other close goes
    // through recreate() and its delay.
    if (byLock)
      afterUnlock();
    else
      recreate();
  }));
}

void InputCaptureSession::afterUnlock() {
  // Still locked: the gate gets this same step again, so it repeats until admitted.
  if (!lockGate->admit(guard_.wrap([this] {
        if (state_ == State::waiting)
          afterUnlock();
      }))) {
    log("InputCapture: closed for the screen lock; a new session once it is unlocked");
    return;
  }
  if (onNotice)
    onNotice(kUnlockedMessage);
  // Marks the attempt as automatic, so a CreateSession failure leads to retries instead of
  // `unusable`.
  automatic_ = true;
  create();
}

}  // namespace korvane

#include "platform/linux/wayland/wayland_capture.h"

#include <unistd.h>

#include <utility>

namespace korvane {

namespace {

// How far past the planned point the crossing move reaches: within the router's reach of the edge.
constexpr double kCrossingDepth = 0.5;

}  // namespace

WaylandCapture::WaylandCapture(InputCapturePortal& portal,
                               CompositorRules rules,
                               Executor& main,
                               const Clock& clock,
                               EiFactory makeEi)
    : main_(main),
      lockGate_(main, clock, [this] { return sessionLocked && sessionLocked(); }),
      session_(portal, rules, main, clock),
      makeEi_(std::move(makeEi)) {
  session_.lockGate = &lockGate_;
  session_.onConnection = [this](int fd) { connection(fd); };
  session_.onSessionEnded = [this] {
    if (ei_)
      ei_->close();
  };
  session_.onEntered = [this](const PortalActivation& activation, const BarrierActivation& enter) {
    entered(activation, enter);
  };
  session_.onCaptureEnded = [this] { compositorEnded(); };
  session_.onZones = [this](const PortalZones& zones) {
    if (onZones)
      onZones(zones);
  };
  session_.onNotice = [this](std::string_view text) {
    // A refusal, or a portal that cannot serve, reaches the owner as the permission's outcome,
    // which it words itself.
    const InputCaptureSession::State state = session_.state();
    if (onPermissionOutcome && (state == InputCaptureSession::State::refused ||
                                state == InputCaptureSession::State::unusable)) {
      log(std::string(text));
      return;
    }
    if (onNotice)
      onNotice(text);
  };
  session_.onLog = [this](std::string line) { log(std::move(line)); };
  session_.onStateChanged = [this] { stateChanged(); };
}

void WaylandCapture::setForwarding(bool forwarding) {
  if (forwarding == forwarding_)
    return;
  forwarding_ = forwarding;
  if (onCaptureChanged)
    onCaptureChanged(forwarding);
}

void WaylandCapture::stateChanged() {
  using State = InputCaptureSession::State;
  const State now = session_.state();
  const State before = std::exchange(lastState_, now);
  if (before != State::creating || !onPermissionOutcome)
    return;
  // The desktop's dialog was answered.
  if (now == State::configuring)
    onPermissionOutcome(PermissionOutcome::granted);
  else if (now == State::refused)
    onPermissionOutcome(PermissionOutcome::refused);
  else if (now == State::unusable)
    onPermissionOutcome(PermissionOutcome::unavailable);
}

WaylandCapture::~WaylandCapture() {
  handler_ = nullptr;
  session_.stop();
  if (ei_)
    ei_->close();
}

void WaylandCapture::log(std::string line) const {
  if (onLog)
    onLog(std::move(line));
}

void WaylandCapture::setArrangement(std::vector<ScreenPortal> portals,
                                    std::vector<DisplayGeometry> displays) {
  session_.setArrangement(std::move(portals), std::move(displays));
}

bool WaylandCapture::isEnabled() const {
  using State = InputCaptureSession::State;
  return started_ && (session_.state() == State::ready || session_.state() == State::enabled ||
                      session_.state() == State::active);
}

bool WaylandCapture::start(Handler handler) {
  handler_ = std::move(handler);
  started_ = true;
  // The owner retries while the tap is not enabled: a session being made or about to be made
  // again (after the rate limit) is left to it.
  if (session_.state() == InputCaptureSession::State::idle)
    session_.start();
  return session_.state() != InputCaptureSession::State::unusable &&
         session_.state() != InputCaptureSession::State::refused;
}

void WaylandCapture::stop() {
  if (forwarding_)
    deliverReleases();
  setForwarding(false);
  handler_ = nullptr;
  started_ = false;
  session_.stop();
}

void WaylandCapture::reenable() {
  if (started_ && session_.state() == InputCaptureSession::State::idle)
    session_.start();
}

void WaylandCapture::connection(int fd) {
  if (!ei_ && makeEi_)
    ei_ = makeEi_(*this);
  if (!ei_) {
    close(fd);
    log("InputCapture: no EIS receiver in this build");
    session_.connectionEnded();
    return;
  }
  std::string why;
  if (!ei_->connect(fd, why)) {
    log("InputCapture: the EIS connection failed: " + why);
    session_.connectionEnded();
  }
}

void WaylandCapture::entered(const PortalActivation& activation, const BarrierActivation& enter) {
  entryPoint_ = enter.point;
  releasing_ = false;
  returnPoint_.reset();
  bool taken = false;
  if (handler_ && started_) {
    // Pressed against the doorway from inside, then just past it: the router's two ways of
    // seeing a crossing, both at the planned point.
    Point outward{0, 0};
    if (enter.portalIndex < session_.portals().size()) {
      const ScreenPortal& portal = session_.portals()[enter.portalIndex];
      outward = portal.vertical() ? Point{portal.normal(), 0} : Point{0, portal.normal()};
    }
    CaptureEvent press;
    press.type = CaptureEventType::mouseMoved;
    press.location = {enter.point.x - outward.x, enter.point.y - outward.y};
    press.deltaX = outward.x;
    press.deltaY = outward.y;
    taken = !handler_(press).has_value();
    if (!taken && handler_) {
      CaptureEvent cross = press;
      cross.location = {enter.point.x + outward.x * kCrossingDepth,
                        enter.point.y + outward.y * kCrossingDepth};
      taken = !handler_(cross).has_value();
    }
  }
  if (!taken || session_.state() != InputCaptureSession::State::active) {
    // Not wanted now (sharing off, no phone there, cooling down): the pointer goes back at once.
    setForwarding(false);
    session_.release(std::nullopt);
    return;
  }
  setForwarding(true);
  if (ei_)
    ei_->beginCapture(activation.cursorPosition.value_or(enter.point));
}

void WaylandCapture::deliverReleases() {
  if (!ei_)
    return;
  for (const CaptureEvent& event : ei_->endCapture()) {
    if (handler_)
      (void)handler_(event);
  }
}

void WaylandCapture::compositorEnded() {
  if (!forwarding_)
    return;
  // Keys held now are never released by the compositor: up first, then the interruption.
  deliverReleases();
  setForwarding(false);
  releasing_ = false;
  if (onInterrupted)
    onInterrupted();
}

void WaylandCapture::eiDidReceive(const CaptureEvent& event) {
  if (forwarding_ && handler_)
    (void)handler_(event);
}

void WaylandCapture::eiDidEnd(std::string why) {
  log("InputCapture: the EIS connection ended: " + why);
  // Its releases came through eiDidReceive already.
  const bool wasForwarding = forwarding_;
  setForwarding(false);
  if (wasForwarding && onInterrupted)
    onInterrupted();
  session_.connectionEnded();
}

void WaylandCapture::prepare(std::function<void(bool ok)> completion) {
  completion(session_.state() == InputCaptureSession::State::active);
}

bool WaylandCapture::lock() {
  return session_.state() == InputCaptureSession::State::active;
}

void WaylandCapture::end() {
  if (!forwarding_ || releasing_)
    return;
  releasing_ = true;
  // After this turn: the caller places the pointer (warpCursor) right after ending, and the
  // releases must not reach the capture from inside its own call.
  main_.post(guard_.wrap([this] {
    if (!releasing_)
      return;
    releasing_ = false;
    deliverReleases();
    setForwarding(false);
    std::optional<Point> at;
    if (returnPoint_)
      at = session_.plan().toPortal(*returnPoint_);
    session_.release(at);
  }));
}

void WaylandCapture::containPointer(Point at) {
  (void)at;
}

bool WaylandCapture::isAccessibilityTrusted() const {
  return session_.state() != InputCaptureSession::State::refused &&
         session_.state() != InputCaptureSession::State::unusable;
}

bool WaylandCapture::requestAccessibilityTrust() {
  if (!isAccessibilityTrusted())
    session_.start();
  return isAccessibilityTrusted();
}

bool WaylandCapture::isSecureInputEnabled() const {
  return sessionLocked && sessionLocked();
}

std::optional<Point> WaylandCapture::cursorLocation() const {
  if (!forwarding_)
    return std::nullopt;
  return entryPoint_;
}

bool WaylandCapture::warpCursor(Point to) {
  if (!releasing_ || !to.isFinite())
    return false;
  returnPoint_ = to;
  return true;
}

bool WaylandCapture::associateMouseAndCursor(bool associated) {
  (void)associated;
  return true;
}

bool WaylandCapture::hideCursor() {
  return true;
}

bool WaylandCapture::showCursor() {
  return true;
}

}  // namespace korvane

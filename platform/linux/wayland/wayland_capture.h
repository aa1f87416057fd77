#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_event_tap.h"
#include "capture/cursor_session.h"
#include "capture/input_platform.h"
#include "platform/linux/wayland/ei_input.h"
#include "platform/linux/wayland/input_capture_session.h"
#include "platform/linux/wayland/session_lock_gate.h"
#include "runtime/lifetime_guard.h"

namespace korvane {

// The computer's input on Wayland: nothing is seen until the compositor activates a barrier of the
// InputCapture session, and then everything arrives over EIS. An activation inside a doorway
// becomes the crossing move the coordinator enters a phone on (one move pressed against the edge at
// the planned point); one the coordinator does not take is given back at once, one pixel inside.
// Every end of a capture sends the releases of what is still held before anything else, since the
// compositor never sends them. Also the cursor session and the input platform of the Wayland
// desktop (the compositor holds and hides the pointer itself). Lives on the main executor.
class WaylandCapture final : public CaptureEventTap,
                             public CursorSession,
                             public InputPlatform,
                             private EiInputDelegate {
 public:
  using EiFactory = std::function<std::unique_ptr<EiInput>(EiInputDelegate&)>;

  WaylandCapture(InputCapturePortal& portal,
                 CompositorRules rules,
                 Executor& main,
                 const Clock& clock,
                 EiFactory makeEi);
  ~WaylandCapture() override;
  WaylandCapture(const WaylandCapture&) = delete;
  WaylandCapture& operator=(const WaylandCapture&) = delete;

  // The phones' doorways, in the desktop plane of the screens (the portal's zones).
  void setArrangement(std::vector<ScreenPortal> portals, std::vector<DisplayGeometry> displays);
  [[nodiscard]] InputCaptureSession& session() { return session_; }

  // A text for the user, and a line for the log.
  std::function<void(std::string_view)> onNotice;
  std::function<void(std::string)> onLog;
  // The zones, whenever they are read.
  std::function<void(const PortalZones&)> onZones;
  // The session is locked (set by the desktop); secure input while it says so, and no capture
  // session is made then.
  std::function<bool()> sessionLocked;
  // The input went to a phone (true) or came back (false).
  std::function<void(bool captured)> onCaptureChanged;

  // CaptureEventTap
  [[nodiscard]] bool isEnabled() const override;
  [[nodiscard]] bool start(Handler handler) override;
  void stop() override;
  void reenable() override;

  // CursorSession: the compositor already holds the pointer while captured.
  void prepare(std::function<void(bool ok)> completion) override;
  [[nodiscard]] bool lock() override;
  void end() override;
  void containPointer(Point at) override;

  // InputPlatform
  [[nodiscard]] bool isAccessibilityTrusted() const override;
  [[nodiscard]] bool requestAccessibilityTrust() override;
  [[nodiscard]] bool isSecureInputEnabled() const override;
  [[nodiscard]] bool isKeyboardGrabbedElsewhere() const override { return false; }
  [[nodiscard]] std::optional<Point> cursorLocation() const override;
  // While a capture ends: where Release places the pointer. False otherwise (Wayland lets no
  // client move the pointer).
  [[nodiscard]] bool warpCursor(Point to) override;
  [[nodiscard]] bool associateMouseAndCursor(bool associated) override;
  [[nodiscard]] bool hideCursor() override;
  [[nodiscard]] bool showCursor() override;

 private:
  void eiDidReceive(const CaptureEvent& event) override;
  void eiDidEnd(std::string why) override;

  void connection(int fd);
  void entered(const PortalActivation& activation, const BarrierActivation& enter);
  void compositorEnded();
  void deliverReleases();
  void log(std::string line) const;
  void stateChanged();
  void setForwarding(bool forwarding);

  Executor& main_;
  SessionLockGate lockGate_;  // before the session, which uses it to its end
  InputCaptureSession session_;
  EiFactory makeEi_;
  std::unique_ptr<EiInput> ei_;
  Handler handler_;
  bool started_ = false;
  // The coordinator took the activation: events go to the handler.
  bool forwarding_ = false;
  // end() was called: the release follows on the next turn, at returnPoint_ once known.
  bool releasing_ = false;
  std::optional<Point> returnPoint_;
  std::optional<Point> entryPoint_;
  InputCaptureSession::State lastState_ = InputCaptureSession::State::idle;
  LifetimeGuard guard_;
};

}  // namespace korvane

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/display_geometry.h"
#include "core/screen_portal.h"
#include "platform/linux/wayland/barrier_planner.h"
#include "platform/linux/wayland/compositor_rules.h"
#include "platform/linux/wayland/input_capture_portal.h"
#include "platform/linux/wayland/session_lock_gate.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/lifetime_guard.h"
#include "runtime/scoped_timer.h"

namespace korvane {

// One InputCapture session at a time, kept usable under the desktop's rules: created (the
// desktop's permission dialog), zones read before every SetPointerBarriers, the EIS connection
// asked for once per session, enabled. Where the desktop cannot be enabled again after a Disable
// (GNOME 48 then activates but delivers no events), every Disable, monitor change and lost session
// is answered by a new session instead, no sooner than kRecreateInterval after the last one and
// saying why a dialog appears again; elsewhere it is Disable → GetZones → SetPointerBarriers →
// Enable. An activation is read against the barrier plan: outside the wanted segment the pointer
// is given back at once, one pixel inside; inside it the capture begins. Lives on the main
// executor; callbacks arrive there.
class InputCaptureSession {
 public:
  enum class State {
    idle,         // no session, none wanted
    creating,     // CreateSession sent: the dialog may be showing
    configuring,  // zones, barriers, EIS, Enable under way
    ready,        // configured without barriers: not enabled, so barriers can still be set
    enabled,      // barriers armed
    active,       // the compositor gave us the input
    waiting,      // a new session follows after the rate limit
    refused,      // the user said no
    unusable,     // the portal cannot give a session here
  };

  static constexpr double kRecreateInterval = 10.0;
  // Automatic attempts that keep failing wait longer, up to this.
  static constexpr double kMaxRecreateDelay = 300.0;

  static constexpr std::string_view kRefusedMessage =
      "输入捕获请求被拒绝：在系统对话框中允许后，才能把键盘和鼠标转到手机。";
  static constexpr std::string_view kUnusableMessage =
      "桌面的输入捕获门户无法使用，键盘和鼠标无法转到手机。";
  static constexpr std::string_view kNewSessionMessage =
      "桌面结束了输入捕获（显示器变化或取消快捷键），需要再次在系统对话框中允许。";
  static constexpr std::string_view kUnlockedMessage =
      "屏幕已解锁：请在系统对话框中再次允许捕获键盘和鼠标。";

  InputCaptureSession(InputCapturePortal& portal,
                      CompositorRules rules,
                      Executor& main,
                      const Clock& clock);
  ~InputCaptureSession();
  InputCaptureSession(const InputCaptureSession&) = delete;
  InputCaptureSession& operator=(const InputCaptureSession&) = delete;

  // The phones' doorways to arm, in the desktop plane of `displays`. Barriers are set again only
  // when they change.
  void setArrangement(std::vector<ScreenPortal> portals, std::vector<DisplayGeometry> displays);
  // Makes a session unless one exists or is being made; after a refusal it asks again.
  void start();
  // Closes the session; nothing is made again until start().
  void stop();
  // Ends our capture, the pointer placed at `cursorPosition` (portal coordinates) or, without one,
  // one pixel inside where it came in. Only while active.
  void release(std::optional<Point> cursorPosition);
  // The session's EIS connection ended: the session is of no use any more.
  void connectionEnded();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const BarrierPlan& plan() const { return plan_; }
  [[nodiscard]] const std::vector<ScreenPortal>& portals() const { return portals_; }
  [[nodiscard]] const std::optional<PortalZones>& zones() const { return zones_; }
  [[nodiscard]] std::optional<uint32_t> activationID() const { return activationID_; }
  [[nodiscard]] const CompositorRules& rules() const { return rules_; }

  // A new session's EIS descriptor, owned by the callee.
  std::function<void(int fd)> onConnection;
  // The session whose connection was handed over has ended; its connection may be closed.
  std::function<void()> onSessionEnded;
  // An activation inside a doorway: `enter.point` is the crossing point in the desktop plane.
  std::function<void(const PortalActivation&, const BarrierActivation& enter)> onEntered;
  // The compositor ended the capture (not our release).
  std::function<void()> onCaptureEnded;
  std::function<void(const PortalZones&)> onZones;
  // A text for the user.
  std::function<void(std::string_view)> onNotice;
  // When set, no session is made while the screen is locked, and one the desktop closed for the
  // lock is made again once it is unlocked (the owner's; it outlives the session).
  SessionLockGate* lockGate = nullptr;
  // A line for the log.
  std::function<void(std::string)> onLog;
  std::function<void()> onStateChanged;

 private:
  void create();
  void configure();
  void armed();
  void reconfigure();
  void recreate();
  void afterUnlock();
  void broken(const std::string& why);
  void endCapture();
  void setState(State state);
  void log(std::string line) const;
  [[nodiscard]] bool live() const;

  void activated(const PortalActivation& activation);
  void deactivated(uint32_t activationID);
  void disabled();
  void zonesChanged(uint32_t zoneSet);
  void closed();

  InputCapturePortal& portal_;
  CompositorRules rules_;
  Executor& main_;
  const Clock& clock_;
  State state_ = State::idle;
  std::vector<ScreenPortal> portals_;
  std::vector<DisplayGeometry> displays_;
  std::optional<PortalZones> zones_;
  BarrierPlan plan_;
  // Barriers changed while a step was under way: set them again once it is done.
  bool dirty_ = false;
  // Between reading the zones and planning the barriers for them.
  bool planning_ = false;
  bool connected_ = false;
  std::optional<uint32_t> activationID_;
  std::optional<BarrierActivation> entry_;
  std::optional<double> lastCreate_;
  double retryDelay_ = kRecreateInterval;
  bool automatic_ = false;
  ScopedTimer recreateTimer_;
  LifetimeGuard guard_;
};

[[nodiscard]] std::string_view describe(InputCaptureSession::State state);

}  // namespace korvane

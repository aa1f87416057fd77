#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "bluetooth/bluetooth_input.h"
#include "capture/input_platform.h"
#include "capture/keyboard_capture.h"
#include "coordination/hint_panels.h"
#include "core/display_geometry.h"
#include "core/input_activity_lease.h"
#include "core/multi_device_router.h"
#include "core/pointer_interest.h"
#include "core/pointer_report.h"
#include "core/remembered_device.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

// Decides when the computer's pointer enters a phone, starts forwarding, turns the capture's
// relative pointer reports into absolute and relative reports for the phone, hands the pointer back
// when it leaves or something goes wrong, shows the edge hints and plays the app-switcher gesture.
// Lives on the main executor; gesture steps are scheduled there and carry a generation.
class InputCoordinator {
 public:
  static constexpr std::string_view kFocusFailedMessage = "无法取得输入焦点，请重新开启共享。";
  static constexpr std::string_view kSecureInputMessage = "安全输入已开启，共享已暂停。";
  static constexpr std::string_view kPermissionMessage = "请允许辅助功能访问。";
  // No input for this long on a phone hands the pointer back.
  static constexpr double kLeaseTimeout = 180;
  // No phone can be entered this soon after the pointer came back.
  static constexpr double kReturnCooldown = 0.12;
  // Buttons that travel in relative reports: middle, fourth and fifth.
  static constexpr uint8_t kRelativeButtons = 0x1C;

  InputCoordinator(BluetoothInput& bluetooth,
                   KeyboardCapture& capture,
                   InputPlatform& platform,
                   HintPanelService& hintPanels,
                   Executor& main,
                   const Clock& clock);
  ~InputCoordinator();
  InputCoordinator(const InputCoordinator&) = delete;
  InputCoordinator& operator=(const InputCoordinator&) = delete;

  // The phone that has the pointer; absent when it is back on the computer.
  std::function<void(const std::optional<Uuid>&)> onActiveDevice;
  // Forwarding stopped involuntarily.
  std::function<void(std::string_view message)> onStop;
  // The sharing shortcut was pressed.
  std::function<void()> onToggle;
  // True forbids entering a phone from this pointer location.
  std::function<bool(Point)> blocksMacMovement;
  // Forwarding is about to begin.
  std::function<void()> onWillEnter;
  // Puts the computer's cursor somewhere; by default through the input platform.
  std::function<void(Point)> warpCursor;
  // A three-finger upward swipe plays the app-switcher gesture.
  bool threeFingerAppSwitcher = false;

  [[nodiscard]] KeyboardCapture& capture() const { return capture_; }

  // Sharing is on and input may be captured; off returns the pointer to the computer.
  void setEnabled(bool enabled);
  [[nodiscard]] bool enabled() const { return enabled_; }
  void setShowHints(bool showHints);
  [[nodiscard]] bool showHints() const { return showHints_; }
  // The user records a shortcut; on returns the pointer to the computer.
  void setEditing(bool editing);
  [[nodiscard]] bool editing() const { return editing_; }

  // Rebuilds routing and hints; returns to the computer first.
  void configure(const std::vector<RememberedDevice>& devices,
                 const std::vector<DisplayGeometry>& displays,
                 const std::set<Uuid>& ready);
  // Ends any stay on a phone and releases everything there.
  void returnToMac();
  // Called periodically: permission, secure input and the inactivity lease.
  void checkSafety();
  // Plays the app-switcher gesture on the active phone.
  void showAppSwitcher();
  // For good, at exit: input back to the computer, tap removed, panels closed.
  void shutdown();
  // Shows or hides the hint panels from enabled, showHints, editing and the active phone.
  void refreshHints();

  [[nodiscard]] std::optional<Uuid> activeDevice() const { return router_.activeID(); }
  [[nodiscard]] bool gestureRunning() const { return gestureRunning_; }
  [[nodiscard]] std::size_t panelCount() const { return panels_.size(); }

 private:
  bool enter(Point location, Point delta, bool dragging);
  void entered(const MultiDeviceRouter::Entry& entry, bool ok);
  void routePointer(const PointerReport& report);
  void sendRelative(const PointerReport& report, bool immediate);
  void hideHints();
  void refreshInterest();
  void closePanels();
  void playGestureStep(int64_t generation, const Uuid& id, std::size_t index);

  BluetoothInput& bluetooth_;
  KeyboardCapture& capture_;
  InputPlatform& platform_;
  HintPanelService& hintPanels_;
  Executor& main_;
  const Clock& clock_;
  // Work queued on the main executor and completions given to the capture hold this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  MultiDeviceRouter router_;
  // What the capture was last told; everywhere is what it assumes before.
  PointerInterest interest_;
  uint8_t held_ = 0;
  // The buttons of the last relative report sent.
  uint8_t relativeHeld_ = 0;
  InputActivityLease lease_{kLeaseTimeout};
  double cooldown_ = 0;
  std::vector<std::unique_ptr<HintPanel>> panels_;
  int64_t gestureGeneration_ = 0;
  bool gestureRunning_ = false;
  bool enabled_ = false;
  bool showHints_ = true;
  bool editing_ = false;
};

}  // namespace korvane

#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/capture_event.h"
#include "capture/capture_event_tap.h"
#include "capture/cursor_session.h"
#include "capture/process_activity.h"
#include "core/bytes.h"
#include "core/geometry.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "core/sharing_shortcut.h"
#include "runtime/executor.h"

namespace korvane {

// Sees every keyboard and pointer event of the computer through the event tap, decides for each
// whether the computer keeps it or it is withheld, and while forwarding turns the input into
// keyboard and relative pointer reports for its owner. Recognises the sharing shortcut and the
// fixed emergency stop ⌃⌥Esc, holds the cursor through the cursor session, and stops forwarding by
// itself when the system takes its input away. Lives on the main executor; every callback is called
// synchronously from the tap handler except onToggle, which is posted to the main executor.
class KeyboardCapture {
 public:
  static constexpr std::string_view kTapDisabledMessage =
      "系统暂停了键盘监听，转发已停止。请重新开启。";
  static constexpr std::string_view kShortcutStopMessage = "已通过快捷键停止转发";
  static constexpr std::string_view kFocusLostMessage = "Mac 已切换应用，输入已交还 Mac。";
  static constexpr std::string_view kActivityReason =
      "Forward keyboard and pointer input to Korvane";
  // User initiated, allowing idle system sleep.
  static constexpr uint64_t kActivityOptions = 0xEFFFFF;

  static constexpr uint16_t kEscapeKeyCode = 53;
  static constexpr uint16_t kCapsLockKeyCode = 57;
  static constexpr uint8_t kCapsLockUsage = 0x39;

  KeyboardCapture(CaptureEventTap& eventTap,
                  std::function<bool()> permissionCheck,
                  CursorSession& cursorSession,
                  ProcessActivity& activity,
                  Executor& main);
  ~KeyboardCapture();
  KeyboardCapture(const KeyboardCapture&) = delete;
  KeyboardCapture& operator=(const KeyboardCapture&) = delete;

  // A keyboard report to send (8 bytes).
  std::function<void(const Bytes&)> onReport;
  // The computer's pointer moved while not forwarding; true withholds the event.
  std::function<bool(bool dragging, Point location, Point delta)> onMacMovement;
  // A relative pointer report to send.
  std::function<void(const PointerReport&, bool immediate)> onPointer;
  // User input was seen while forwarding.
  std::function<void()> onActivity;
  // The sharing shortcut was pressed.
  std::function<void()> onToggle;
  // The capture stopped forwarding by itself.
  std::function<void(std::string_view message)> onStop;
  // The cursor session saw a three-finger upward swipe.
  std::function<void()> onSwipeUp;

  // Absent means no shortcut.
  std::optional<SharingShortcut> shortcut = SharingShortcut::defaultShortcut();
  // While the user records a new shortcut, the current one is not recognised.
  bool recordingShortcut = false;
  // Forward pointer input too.
  bool includePointer = false;
  double pointerSpeed = 1.0;
  double scrollSpeed = 1.0;
  bool reverseScroll = false;

  // False without permission; otherwise what the tap's start answers.
  [[nodiscard]] bool install();
  void uninstall();
  [[nodiscard]] bool isInstalled() const { return eventTap_.isEnabled(); }
  // Where onMacMovement needs the pointer's location (CaptureEventTap::setPointerInterest).
  void setPointerInterest(const PointerInterest& interest) {
    eventTap_.setPointerInterest(interest);
  }
  [[nodiscard]] bool hasPermission() const { return permissionCheck_(); }

  // Requests forwarding; with the pointer included it waits for the cursor session. The completion
  // gets whether forwarding began, and is never called when forwarding is stopped first.
  void beginForwarding(std::function<void(bool started)> completion);
  // Switches forwarding on or off at once, releasing everything on the phone. Turning on fails
  // without permission, without a running tap, or when the cursor cannot be held.
  [[nodiscard]] bool setForwarding(bool enabled, bool notifyPointerReset);

  // The tap handler: the event for the computer, or nothing to withhold it.
  [[nodiscard]] std::optional<CaptureEvent> handle(const CaptureEvent& event);

  [[nodiscard]] bool forwarding() const { return forwarding_; }
  [[nodiscard]] bool pendingForwarding() const { return pendingForwarding_; }
  [[nodiscard]] bool cursorCaptured() const { return cursorCaptured_; }
  [[nodiscard]] const KeyboardReport& report() const { return report_; }
  [[nodiscard]] uint8_t buttons() const { return buttons_; }
  [[nodiscard]] std::optional<uint16_t> hotkeyHeld() const { return hotkeyHeld_; }
  [[nodiscard]] bool isSwallowed(uint16_t keyCode) const { return swallowed_.test(keyCode); }
  [[nodiscard]] bool isButtonSwallowed(int64_t button) const;
  [[nodiscard]] bool anythingSwallowed() const {
    return swallowed_.any() || !swallowedButtons_.empty();
  }

  // The HID modifier byte for the event flags.
  [[nodiscard]] static uint8_t modifierByte(uint64_t flags);

 private:
  std::optional<CaptureEvent> handleKeyboard(const CaptureEvent& event);
  std::optional<CaptureEvent> handlePointer(const CaptureEvent& event);
  [[nodiscard]] bool matchesShortcut(const CaptureEvent& event) const;
  void sendKeyboardState() const;
  void sendPointer(const PointerReport& report, bool immediate) const;
  void activity() const;
  void stopped(std::string_view message) const;
  void holdCursor(Point at);
  void insertButton(int64_t button);
  bool eraseButton(int64_t button);

  CaptureEventTap& eventTap_;
  std::function<bool()> permissionCheck_;
  CursorSession& cursorSession_;
  ProcessActivity& processActivity_;
  Executor& main_;
  // Work queued on the main executor and the tap handler hold this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool forwarding_ = false;
  KeyboardReport report_;
  std::bitset<65536> swallowed_;  // key codes whose key down was withheld
  std::optional<uint16_t> hotkeyHeld_;
  PointerAccumulator pointer_;
  PointerMotion motion_;
  uint8_t buttons_ = 0;
  std::vector<int64_t> swallowedButtons_;  // button numbers whose press was withheld
  bool cursorCaptured_ = false;
  bool pendingForwarding_ = false;
  int64_t forwardingGeneration_ = 0;
  std::optional<ProcessActivity::Token> forwardingActivity_;
};

}  // namespace korvane

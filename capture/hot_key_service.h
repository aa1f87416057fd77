#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// Where a registered hot key is heard.
enum class HotKeyReach {
  everywhere,       // also while input stays on this computer
  noSystemSupport,  // only while forwarding: the desktop offers no global shortcuts
  notAllowed,       // only while forwarding: the user or the desktop declined the shortcut
};

// A system-wide hot key facility. Main executor only; the pressed handler is called there, once
// per press of a registered key, never from inside these calls.
//
// A registered key is always recognised by the capture while forwarding (it sees every key then).
// Where the system decides later, or elsewhere, whether the key also works while idle (a
// desktop's shortcut portal, which may ask the user), registerHotKey answers a reference at once
// and reach() tells what the system made of it; onReachChanged is called each time the system
// answers (also with an unchanged reach), never from inside these calls.
class HotKeyService {
 public:
  using HotKeyRef = uint64_t;

  // Modifier mask bits of registerHotKey().
  static constexpr uint32_t kCommand = 0x0100;
  static constexpr uint32_t kShift = 0x0200;
  static constexpr uint32_t kOption = 0x0800;
  static constexpr uint32_t kControl = 0x1000;

  virtual ~HotKeyService() = default;

  // Installs the one handler called when any registered hot key is pressed; false when it cannot.
  [[nodiscard]] virtual bool installHandler(std::function<void()> pressed) = 0;
  virtual void removeHandler() = 0;
  // Registers one Mac key code with modifiers; absent when refused (another program owns it).
  [[nodiscard]] virtual std::optional<HotKeyRef> registerHotKey(uint16_t keyCode,
                                                                uint32_t modifiers) = 0;
  virtual void unregisterHotKey(HotKeyRef hotKey) = 0;

  [[nodiscard]] virtual HotKeyReach reach() const { return HotKeyReach::everywhere; }
  std::function<void()> onReachChanged;
};

}  // namespace korvane

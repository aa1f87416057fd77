#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// A system-wide hot key facility. Main executor only; the pressed handler is called there, once
// per press of a registered key, never from inside these calls.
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
};

}  // namespace korvane

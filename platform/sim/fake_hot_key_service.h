#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "capture/hot_key_service.h"

namespace korvane {

// Hot keys that the test presses; combinations in `taken` are refused as owned by another program.
class FakeHotKeyService final : public HotKeyService {
 public:
  struct Combination {
    uint16_t keyCode = 0;
    uint32_t modifiers = 0;
    friend auto operator<=>(const Combination&, const Combination&) = default;
  };

  bool handlerRefused = false;
  std::set<Combination> taken;
  std::map<HotKeyRef, Combination> registered;
  bool handlerInstalled = false;
  // What the system is said to make of the registered key.
  HotKeyReach reachValue = HotKeyReach::everywhere;

  [[nodiscard]] bool installHandler(std::function<void()> pressed) override {
    if (handlerRefused)
      return false;
    pressed_ = std::move(pressed);
    handlerInstalled = true;
    return true;
  }
  void removeHandler() override {
    pressed_ = nullptr;
    handlerInstalled = false;
  }
  [[nodiscard]] std::optional<HotKeyRef> registerHotKey(uint16_t keyCode,
                                                        uint32_t modifiers) override {
    const Combination combination{keyCode, modifiers};
    if (taken.contains(combination))
      return std::nullopt;
    registered.emplace(++next_, combination);
    return next_;
  }
  void unregisterHotKey(HotKeyRef hotKey) override { registered.erase(hotKey); }
  [[nodiscard]] HotKeyReach reach() const override { return reachValue; }

  // The system answers about the key.
  void answer(HotKeyReach reach) {
    reachValue = reach;
    if (onReachChanged)
      onReachChanged();
  }

  // The user presses a combination; only a registered one reaches the handler.
  void press(uint16_t keyCode, uint32_t modifiers) const {
    for (const auto& [ref, combination] : registered) {
      if (combination.keyCode == keyCode && combination.modifiers == modifiers && pressed_) {
        pressed_();
        return;
      }
    }
  }

 private:
  std::function<void()> pressed_;
  HotKeyRef next_ = 0;
};

}  // namespace korvane

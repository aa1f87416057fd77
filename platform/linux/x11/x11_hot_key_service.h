#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "capture/hot_key_service.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_key_grabs.h"

namespace korvane {

// Hot keys as passive key grabs on the root window, one per lock-modifier variant, checked with
// the server at once: another client's grab of any variant refuses the key and releases what was
// taken. A press fires once; the server's autorepeat (detectable on our connection, so
// presses without releases) does not fire again. A press the event tap already withheld (the
// capture saw it and toggled) does not fire either. While any active keyboard grab is held (ours
// while forwarding included) passive grabs do not fire at all; the capture sees the keys then. Main
// executor only.
class X11HotKeyService final : public HotKeyService {
 public:
  explicit X11HotKeyService(X11Connection& connection);
  ~X11HotKeyService() override;
  X11HotKeyService(const X11HotKeyService&) = delete;
  X11HotKeyService& operator=(const X11HotKeyService&) = delete;

  [[nodiscard]] bool installHandler(std::function<void()> pressed) override;
  void removeHandler() override;
  [[nodiscard]] std::optional<HotKeyRef> registerHotKey(uint16_t keyCode,
                                                        uint32_t modifiers) override;
  void unregisterHotKey(HotKeyRef hotKey) override;

 private:
  struct Registration {
    std::vector<uint8_t> keycodes;
    uint16_t modifiers = 0;
    X11ModifierMasks masks;  // as when grabbed, so the same variants are let go
  };
  void event(const xcb_generic_event_t& event);

  X11Connection& connection_;
  X11Connection::ListenerId listener_ = 0;
  std::function<void()> pressed_;
  std::map<HotKeyRef, Registration> registrations_;
  HotKeyRef next_ = 1;
  std::bitset<256> down_;  // grabbed keys pressed and not yet released
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

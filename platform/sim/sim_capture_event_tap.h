#pragma once

#include <optional>
#include <utility>

#include "capture/capture_event_tap.h"

namespace korvane {

// A capture tap driven by the test: deliver() plays one event through the handler and answers
// what the computer would receive.
class SimCaptureEventTap final : public CaptureEventTap {
 public:
  // What start() answers; a refused start leaves nothing installed.
  bool startSucceeds = true;
  int startCount = 0;
  int reenableCount = 0;

  [[nodiscard]] bool isEnabled() const override { return installed_ && enabled_; }
  [[nodiscard]] bool start(Handler handler) override {
    ++startCount;
    if (!startSucceeds) {
      stop();
      return false;
    }
    handler_ = std::move(handler);
    installed_ = true;
    enabled_ = true;
    return true;
  }
  void stop() override {
    installed_ = false;
    enabled_ = false;
    handler_ = nullptr;
  }
  void reenable() override {
    ++reenableCount;
    if (installed_)
      enabled_ = true;
  }

  [[nodiscard]] bool installed() const { return installed_; }

  // The event as the computer receives it, or nothing when withheld. Without a handler (or
  // without taps) every event passes.
  std::optional<CaptureEvent> deliver(const CaptureEvent& event) {
    if (!installed_ || !handler_)
      return event;
    return handler_(event);
  }

  // The system switches the taps off and tells the handler.
  std::optional<CaptureEvent> disableBySystem(
      CaptureEventType type = CaptureEventType::tapDisabledByTimeout) {
    enabled_ = false;
    CaptureEvent event;
    event.type = type;
    return deliver(event);
  }

 private:
  Handler handler_;
  bool installed_ = false;
  bool enabled_ = false;
};

}  // namespace korvane

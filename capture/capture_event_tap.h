#pragma once

#include <functional>
#include <optional>

#include "capture/capture_event.h"
#include "core/pointer_interest.h"

namespace korvane {

// The source of every keyboard and pointer event of the computer, seen before applications get it.
// Lives on the main executor: start, stop and reenable are called there and the handler is called
// there, synchronously, once per event. The handler must return promptly; a backend may switch
// itself off when it does not and then delivers a tapDisabled… event, which always reaches the
// handler. The handler answers the event to let the computer have it, or nothing to withhold it;
// a backend that cannot withhold an event at some moment (no grab held) delivers it anyway.
class CaptureEventTap {
 public:
  using Handler = std::function<std::optional<CaptureEvent>(const CaptureEvent&)>;

  virtual ~CaptureEventTap() = default;

  // Every tap exists and is switched on.
  [[nodiscard]] virtual bool isEnabled() const = 0;
  // Installs the taps, or revives ones the system switched off, and routes every event to
  // `handler`, replacing any earlier one. False when they cannot be made to run; nothing is left
  // installed then.
  [[nodiscard]] virtual bool start(Handler handler) = 0;
  // Removes the taps and forgets the handler. Harmless when stopped.
  virtual void stop() = 0;
  // Switches every tap it holds on again after the system switched one off.
  virtual void reenable() = 0;
  // Where the handler needs to know the pointer's location; everywhere until told otherwise. A
  // backend that pays to learn it may deliver events without a location (not finite) while the
  // pointer cannot be in that region.
  virtual void setPointerInterest(const PointerInterest& interest) { (void)interest; }
};

}  // namespace korvane

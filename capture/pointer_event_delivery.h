#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/capture_event.h"

namespace korvane {

// Where a tap sits in the system's event path; the session tap sees an event first.
enum class TapLocation : uint32_t {
  session = 1,
  annotatedSession = 2,
};

// Keeps a pointer event that reaches two taps from being handled twice: it is handled at the
// session tap, and at a later tap only when the session tap never saw it. Keyboard events and tap
// notifications are always handled. An event the first tap withholds never reaches the second,
// so its id stays until newer ones push it out.
class PointerEventDelivery {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Equal when all three fields are equal.
  struct EventID {
    uint64_t timestamp = 0;
    CaptureEventType type = CaptureEventType::mouseMoved;
    int64_t source = 0;

    friend bool operator==(const EventID&, const EventID&) = default;
  };

  // The 11 pointer types the taps receive.
  [[nodiscard]] static bool isPointerEvent(CaptureEventType type);

  // Whether the tap at `location` is to hand the event to its handler.
  [[nodiscard]] bool shouldHandle(CaptureEventType type,
                                  const CaptureEvent& event,
                                  TapLocation location);

  // Oldest first.
  [[nodiscard]] const std::vector<EventID>& pending() const { return pending_; }
  // Forgets every id, keeping the storage.
  void clear() { pending_.clear(); }

 private:
  std::vector<EventID> pending_;
};

}  // namespace korvane

/*
 * Decides whether a tap hands its event on. A pointer event at the session tap leaves its id in
 * pending_; a matching id at the other tap is taken out and answered with false. Other event types
 * pass without touching pending_.
 */
#include "capture/pointer_event_delivery.h"

#include <algorithm>

namespace korvane {

bool PointerEventDelivery::isPointerEvent(CaptureEventType type) {
  using enum CaptureEventType;
  switch (type) {
    case mouseMoved:
    case leftMouseDown:
    case leftMouseUp:
    case rightMouseDown:
    case rightMouseUp:
    case otherMouseDown:
    case otherMouseUp:
    case leftMouseDragged:
    case rightMouseDragged:
    case otherMouseDragged:
    case scrollWheel:
      return true;
    default:
      return false;
  }
}

bool PointerEventDelivery::shouldHandle(CaptureEventType type,
                                        const CaptureEvent& event,
                                        TapLocation location) {
  if (!isPointerEvent(type))
    return true;
  const EventID id{event.timestamp, type, event.sourcePid};
  if (location == TapLocation::session) {
    if (pending_.capacity() < kCapacity)
      pending_.reserve(kCapacity);
    // At 32 ids the front one, the oldest, makes room, so the vector never outgrows the storage
    // reserved above.
    if (pending_.size() >= kCapacity)
      pending_.erase(pending_.begin());
    pending_.push_back(id);
    return true;
  }
  const auto seen = std::find(pending_.begin(), pending_.end(), id);
  if (seen == pending_.end())
    return true;
  pending_.erase(seen);
  return false;
}

}  // namespace korvane

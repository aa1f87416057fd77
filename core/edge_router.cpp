/*
 * Moves a pointer between a Mac display and a phone rectangle that share an edge, using the portal
 * to decide where a movement passes through. While the pointer is on the Mac, enter() compares
 * each location with the remembered previous one, and activate() starts the stay on a hit. From
 * then on move() advances a virtual position in desktop coordinates, until a crossing or reset()
 * ends the stay. The router itself shows no cursor: it answers normalised phone points or Mac
 * locations, and the caller applies them.
 */
#include "core/edge_router.h"

#include <algorithm>
#include <cmath>

namespace korvane {

using Side = ScreenPortal::Side;
using Owner = ScreenPortal::Owner;

std::optional<EdgeRouter> EdgeRouter::make(const Rect& mac, const Rect& phone) {
  auto portal = ScreenPortal::make(mac, phone);
  if (!portal)
    return std::nullopt;
  return EdgeRouter(*portal);
}

EdgeRouter::EdgeRouter(const ScreenPortal& portal)
    : portal_(portal), position_{portal.phone().midX(), portal.phone().midY()} {}

Point EdgeRouter::activate(Point q) {
  // The crossing point is pulled inside the phone, so a hit at (900, 1080) on a phone whose top is
  // 1080 lands at (900, 1082).
  position_ = portal_.phone().insetBy(kEntryInset).clamp(q);
  onPhone_ = true;
  return portal_.normalizedPhonePoint(position_);
}

std::optional<Point> EdgeRouter::enter(Point location, Point delta, bool dragging) {
  if (!location.isFinite() || !delta.isFinite())
    return std::nullopt;
  if (dragging || onPhone_) {
    previousMacLocation_ = location;
    return std::nullopt;
  }
  // Without a remembered location the start is rebuilt from the delta: (900, 1079.5) with delta
  // (0, 3) gives (900, 1076.5).
  const Point previous = previousMacLocation_.value_or(location - delta);
  const Rect& mac = portal_.mac();
  // Rect::contains excludes the right and bottom edges, so the extra point keeps a location
  // exactly on them eligible.
  const Rect nearMac = mac.insetBy(-1);

  std::optional<Point> q;
  if (nearMac.contains(previous))
    q = portal_.crossing(previous, location, Owner::mac);
  if (!q && nearMac.contains(location)) {
    // The system keeps the cursor on the display, so successive locations may never pass the
    // edge: enter where the pointer presses against the doorway while moving outwards.
    const Point moved = location - previous;
    const Point effective{delta.x == 0 ? moved.x : delta.x, delta.y == 0 ? moved.y : delta.y};
    switch (portal_.side()) {
      case Side::left:
        if (location.x <= mac.minX() + kPressDistance && effective.x < 0) {
          q = portal_.crossing({mac.minX() + 1, location.y}, {mac.minX() - 1, location.y},
                               Owner::mac);
        }
        break;
      case Side::right:
        if (location.x >= mac.maxX() - kPressDistance && effective.x > 0) {
          q = portal_.crossing({mac.maxX() - 1, location.y}, {mac.maxX() + 1, location.y},
                               Owner::mac);
        }
        break;
      case Side::top:
        if (location.y <= mac.minY() + kPressDistance && effective.y < 0) {
          q = portal_.crossing({location.x, mac.minY() + 1}, {location.x, mac.minY() - 1},
                               Owner::mac);
        }
        break;
      case Side::bottom:
        if (location.y >= mac.maxY() - kPressDistance && effective.y > 0) {
          // The probe straddles the edge by one point on each side, leaving the portal to reject a
          // location outside the shared segment.
          q = portal_.crossing({location.x, mac.maxY() - 1}, {location.x, mac.maxY() + 1},
                               Owner::mac);
        }
        break;
    }
  }
  previousMacLocation_ = location;
  if (!q)
    return std::nullopt;
  return activate(*q);
}

EdgeRouter::Result EdgeRouter::move(double dx, double dy, uint8_t buttons) {
  // A non-finite motion would poison the virtual pointer for the rest of the stay.
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    return Result::position(portal_.normalizedPhonePoint(position_));
  }
  const Point proposed = position_ + Point{dx, dy};
  // With a button held the crossing test is skipped and the clamp below pins the pointer: (900,
  // 1082) moved by (10, -5) stops at (910, 1080).
  if (buttons == 0) {
    if (auto q = portal_.crossing(position_, proposed, Owner::phone)) {
      onPhone_ = false;
      const Point back = portal_.mac().insetBy(kReturnInset).clamp(*q);
      previousMacLocation_ = back;
      return Result::returned(back);
    }
  }
  position_ = portal_.phone().clamp(proposed);
  return Result::position(portal_.normalizedPhonePoint(position_));
}

void EdgeRouter::reposition(Point normalized) {
  // The finite check must stay, because NaN would pass all four range comparisons below.
  if (!onPhone_ || !normalized.isFinite())
    return;
  if (normalized.x < 0 || normalized.x > 1 || normalized.y < 0 || normalized.y > 1)
    return;
  const Rect& phone = portal_.phone();
  position_ = {phone.minX() + normalized.x * phone.width,
               phone.minY() + normalized.y * phone.height};
}

Point EdgeRouter::reset() {
  onPhone_ = false;
  previousMacLocation_.reset();
  const Rect& mac = portal_.mac();
  Point edge;
  switch (portal_.side()) {
    case Side::left:
      edge = {mac.minX(), position_.y};
      break;
    case Side::right:
      edge = {mac.maxX(), position_.y};
      break;
    case Side::top:
      edge = {position_.x, mac.minY()};
      break;
    case Side::bottom:
      edge = {position_.x, mac.maxY()};
      break;
  }
  double& along = portal_.vertical() ? edge.y : edge.x;
  // `along` refers into `edge`, so this limits the answer to the shared segment before the inset
  // is applied.
  along = std::min(std::max(along, portal_.start()), portal_.end());
  return mac.insetBy(kReturnInset).clamp(edge);
}

}  // namespace korvane

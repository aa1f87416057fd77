#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/display_geometry.h"
#include "core/geometry.h"
#include "core/screen_portal.h"
#include "platform/linux/wayland/compositor_rules.h"

namespace korvane {

// One entry of the portal's GetZones answer: a logical monitor in the portal's coordinates.
struct PortalZone {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;

  friend bool operator==(const PortalZone&, const PortalZone&) = default;
};

// The whole GetZones answer; `zoneSet` is passed back with the barriers.
struct PortalZones {
  std::vector<PortalZone> zones;
  uint32_t zoneSet = 0;

  friend bool operator==(const PortalZones&, const PortalZones&) = default;
};

// One entry of SetPointerBarriers: a horizontal or vertical line on a zone edge, both ends
// inclusive, in the portal's coordinates. `barrierID` is never 0.
struct PointerBarrier {
  uint32_t barrierID = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;

  friend bool operator==(const PointerBarrier&, const PointerBarrier&) = default;
};

// What to do with one activation of the session.
struct BarrierActivation {
  enum class Kind { enter, release };

  Kind kind = Kind::release;
  // enter: the portal (index into the planned portals) the pointer goes through.
  std::size_t portalIndex = 0;
  // enter: the crossing point on the portal's edge, in the desktop plane.
  // release: the cursor position to hand to Release, in the portal's coordinates.
  Point point;

  static BarrierActivation enter(std::size_t portalIndex, Point onEdge) {
    return {Kind::enter, portalIndex, onEdge};
  }
  static BarrierActivation release(Point cursorPosition) {
    return {Kind::release, 0, cursorPosition};
  }

  friend bool operator==(const BarrierActivation&, const BarrierActivation&) = default;
};

// The pointer barriers for the arrangement's portals under one zone set, and the reading of an
// activation against them. A plain value: built again on every ZonesChanged and every change of
// the arrangement.
//
// Displays are paired with zones by their order top-to-bottom, then left-to-right; each pair maps
// linearly (scale and offset per axis), so a display reported in device pixels maps onto a scaled
// logical zone. With a different number of displays and zones nothing is planned.
class BarrierPlan {
 public:
  // One barrier and the part of it that really is the doorway.
  struct Target {
    std::size_t portalIndex = 0;
    PointerBarrier barrier;
    // The shared segment along the edge in the portal's coordinates (y for a vertical edge,
    // x for a horizontal one). Narrower than the barrier where only whole edges are accepted.
    double start = 0;
    double end = 0;

    friend bool operator==(const Target&, const Target&) = default;
  };

  BarrierPlan() = default;
  static BarrierPlan make(const std::vector<ScreenPortal>& portals,
                          const std::vector<DisplayGeometry>& displays,
                          const PortalZones& zones,
                          CompositorRules rules);

  [[nodiscard]] uint32_t zoneSet() const { return zoneSet_; }
  [[nodiscard]] const std::vector<Target>& targets() const { return targets_; }
  // The barriers to pass to SetPointerBarriers, in target order.
  [[nodiscard]] std::vector<PointerBarrier> barriers() const;
  // Portals no barrier can serve: the segment lies on an edge another zone also touches (the
  // portal accepts barriers only on the outside of the zones' union), its display has no zone, or
  // the zones do not match the displays. The pointer cannot reach these phones.
  [[nodiscard]] const std::vector<std::size_t>& unreachable() const { return unreachable_; }

  // From Activated: `barrierID` where the desktop reports one (0 or absent: unknown).
  [[nodiscard]] BarrierActivation activate(std::optional<uint32_t> barrierID,
                                           Point cursorPosition) const;

  // A desktop-plane point in the portal's coordinates, kept on a pixel of the zone of the display
  // nearest to it (where Release may place the pointer). Absent without zones or for a point that
  // is not finite.
  [[nodiscard]] std::optional<Point> toPortal(Point desktop) const;

  friend bool operator==(const BarrierPlan&, const BarrierPlan&) = default;

 private:
  // A display and its zone.
  struct Pairing {
    Rect frame;
    Rect zone;

    [[nodiscard]] Point toZone(Point p) const;
    [[nodiscard]] Point toDesktop(Point p) const;

    friend bool operator==(const Pairing&, const Pairing&) = default;
  };
  struct Placed {
    ScreenPortal portal;
    std::size_t pairing = 0;

    friend bool operator==(const Placed&, const Placed&) = default;
  };

  [[nodiscard]] const Target* targetFor(std::optional<uint32_t> barrierID, Point cursor) const;

  uint32_t zoneSet_ = 0;
  bool barrierIdReported_ = false;
  std::vector<Pairing> pairings_;
  std::vector<Target> targets_;
  // Parallel to targets_.
  std::vector<Placed> placed_;
  std::vector<std::size_t> unreachable_;
};

}  // namespace korvane

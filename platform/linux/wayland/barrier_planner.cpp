/*
 * Turns screen portals into pointer barriers on the edges of compositor zones, and turns a later
 * barrier hit back into either a crossing point on the desktop or a release position. make pairs
 * displays with zones, maps each portal's segment into zone coordinates, cuts away what
 * neighbouring zones cover and numbers the remaining barriers. activate picks the barrier that was
 * hit and uses the stored pairing to map in the opposite direction. Targets and their placement
 * data sit in two vectors that have to stay in step, because one index serves both.
 */
#include "platform/linux/wayland/barrier_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvane {
namespace {

using Side = ScreenPortal::Side;

// Zone coordinates pass through floating point, so edges count as meeting when they differ by less
// than the tolerance.
bool touches(double a, double b) {
  return std::abs(a - b) < ScreenPortal::kContactTolerance;
}

bool topLeftFirst(const Rect& a, const Rect& b) {
  return std::pair(a.y, a.x) < std::pair(b.y, b.x);
}

Rect zoneRect(const PortalZone& zone) {
  return {static_cast<double>(zone.x), static_cast<double>(zone.y), static_cast<double>(zone.width),
          static_cast<double>(zone.height)};
}

// The edge of `zone` on `side`: its coordinate across and its range along.
struct Edge {
  double axis = 0;
  double low = 0;
  double high = 0;
};

// The range runs along y for left and right, along x for top and bottom. A 1280x720 zone at (1920,
// 0) gives, on its right side, axis 3200 and range 0 to 720.
Edge edgeOf(const Rect& zone, Side side) {
  switch (side) {
    case Side::left:
      return {zone.minX(), zone.minY(), zone.maxY()};
    case Side::right:
      return {zone.maxX(), zone.minY(), zone.maxY()};
    case Side::top:
      return {zone.minY(), zone.minX(), zone.maxX()};
    case Side::bottom:
      return {zone.maxY(), zone.minX(), zone.maxX()};
  }
  return {};
}

bool isVertical(Side side) {
  return side == Side::left || side == Side::right;
}

// The stretches of `edge` that other zones touch from the outside, sorted.
std::vector<std::pair<double, double>> coveredParts(const Edge& edge,
                                                    Side side,
                                                    const std::vector<Rect>& zones) {
  std::vector<std::pair<double, double>> covered;
  for (const Rect& other : zones) {
    // The side of the other zone that would lie against this edge: its right side for a left edge,
    // its bottom for a top edge. The zone that owns the edge is in the list too, but its opposite
    // side is a full width or height away.
    double facing = 0;
    double low = 0;
    double high = 0;
    switch (side) {
      case Side::left:
        facing = other.maxX(), low = other.minY(), high = other.maxY();
        break;
      case Side::right:
        facing = other.minX(), low = other.minY(), high = other.maxY();
        break;
      case Side::top:
        facing = other.maxY(), low = other.minX(), high = other.maxX();
        break;
      case Side::bottom:
        facing = other.minY(), low = other.minX(), high = other.maxX();
        break;
    }
    // Clipping to the edge also drops zones that meet it only at a corner: for an edge 0 to 1080,
    // a neighbour spanning 1080 to 2160 becomes 1080 to 1080, which is empty.
    low = std::max(low, edge.low);
    high = std::min(high, edge.high);
    if (touches(facing, edge.axis) && high > low)
      covered.emplace_back(low, high);
  }
  std::sort(covered.begin(), covered.end());
  return covered;
}

// [low, high) minus the sorted `covered` stretches.
std::vector<std::pair<double, double>>
freeParts(double low, double high, const std::vector<std::pair<double, double>>& covered) {
  std::vector<std::pair<double, double>> parts;
  // Overlapping stretches work because low never moves back. From [0, 1080) with [200, 500) and
  // [400, 700) covered, [0, 200) and [700, 1080) remain. Covered stretches beyond high can yield a
  // part whose low exceeds its high; barrierOver turns such a part into no barrier.
  for (const auto& [coveredLow, coveredHigh] : covered) {
    if (coveredLow > low)
      parts.emplace_back(low, std::min(coveredLow, high));
    low = std::max(low, coveredHigh);
  }
  if (high > low)
    parts.emplace_back(low, high);
  return parts;
}

// A barrier over the pixels [low, high) along the edge; none when that holds no whole pixel.
std::optional<PointerBarrier> barrierOver(Side side, double axis, double low, double high) {
  const auto across = static_cast<int32_t>(std::lround(axis));
  const auto first = static_cast<int32_t>(std::lround(low));
  // Barrier ends are inclusive, so [0, 1080) becomes 0 to 1079. Parts that share a boundary round
  // it alike and neither overlap nor leave a gap.
  const auto last = static_cast<int32_t>(std::lround(high)) - 1;
  if (last < first)
    return std::nullopt;
  // The ID 0 is a placeholder until make numbers the barrier.
  if (isVertical(side))
    return PointerBarrier{0, across, first, across, last};
  return PointerBarrier{0, first, across, last, across};
}

double distanceToBarrier(const PointerBarrier& barrier, Point p) {
  // The clamp needs ordered ends, which barrierOver ensures by refusing a last pixel before the
  // first.
  const double x =
      std::clamp(p.x, static_cast<double>(barrier.x1), static_cast<double>(barrier.x2));
  const double y =
      std::clamp(p.y, static_cast<double>(barrier.y1), static_cast<double>(barrier.y2));
  return std::hypot(p.x - x, p.y - y);
}

}  // namespace

// Scales each axis separately: with a 3840 wide frame and a 1920 wide zone, both at x 0, 1000 maps
// to 500. Division is by the frame's size here and the zone's in toDesktop, so make admits only
// rectangles with positive sizes.
Point BarrierPlan::Pairing::toZone(Point p) const {
  return {zone.x + (p.x - frame.x) * zone.width / frame.width,
          zone.y + (p.y - frame.y) * zone.height / frame.height};
}

Point BarrierPlan::Pairing::toDesktop(Point p) const {
  return {frame.x + (p.x - zone.x) * frame.width / zone.width,
          frame.y + (p.y - zone.y) * frame.height / zone.height};
}

BarrierPlan BarrierPlan::make(const std::vector<ScreenPortal>& portals,
                              const std::vector<DisplayGeometry>& displays,
                              const PortalZones& zones,
                              CompositorRules rules) {
  BarrierPlan plan;
  plan.zoneSet_ = zones.zoneSet;
  plan.barrierIdReported_ = rules.barrierIdReported;

  std::vector<Rect> frames;
  for (const DisplayGeometry& display : displays) {
    if (display.frame.isFinite() && display.frame.width > 0 && display.frame.height > 0)
      frames.push_back(display.frame);
  }
  std::vector<Rect> zoneRects;
  for (const PortalZone& zone : zones.zones) {
    if (zone.width > 0 && zone.height > 0)
      zoneRects.push_back(zoneRect(zone));
  }
  // Counts are compared after the empty rectangles are dropped. On a mismatch no pairing exists,
  // so every portal ends up unreachable and toPortal returns nothing.
  if (frames.size() == zoneRects.size()) {
    std::sort(frames.begin(), frames.end(), topLeftFirst);
    std::sort(zoneRects.begin(), zoneRects.end(), topLeftFirst);
    for (std::size_t i = 0; i < frames.size(); ++i)
      plan.pairings_.push_back({frames[i], zoneRects[i]});
  }

  for (std::size_t index = 0; index < portals.size(); ++index) {
    const ScreenPortal& portal = portals[index];
    // Matched by equality of rectangles, so the portals and the displays must describe the same
    // arrangement.
    const auto pairing = std::find_if(plan.pairings_.begin(), plan.pairings_.end(),
                                      [&](const Pairing& p) { return p.frame == portal.mac(); });
    if (pairing == plan.pairings_.end()) {
      plan.unreachable_.push_back(index);
      continue;
    }
    const Edge edge = edgeOf(pairing->zone, portal.side());
    const bool vertical = isVertical(portal.side());
    const Point from = pairing->toZone(vertical ? Point{portal.axis(), portal.start()}
                                                : Point{portal.start(), portal.axis()});
    const Point to = pairing->toZone(vertical ? Point{portal.axis(), portal.end()}
                                              : Point{portal.end(), portal.axis()});
    // Only the coordinate along the edge is taken from the mapped points; the one across comes
    // from the zone's own edge, so scaling cannot move the barrier off it.
    const double start = std::max(vertical ? from.y : from.x, edge.low);
    const double end = std::min(vertical ? to.y : to.x, edge.high);
    // Computed for the whole edge, not just the doorway: when only whole edges are accepted, a
    // neighbour touching any stretch of it rules the portal out.
    const auto covered = coveredParts(edge, portal.side(), zoneRects);

    std::vector<Target> found;
    if (rules.segmentsAccepted) {
      // A neighbour in the middle of the doorway splits it, so one portal can own several targets
      // with the same index.
      for (const auto& [low, high] : freeParts(start, end, covered)) {
        if (auto barrier = barrierOver(portal.side(), edge.axis, low, high))
          found.push_back({index, *barrier, low, high});
      }
    } else if (covered.empty()) {
      // The whole edge is the barrier; the activation is checked against the segment.
      if (auto barrier = barrierOver(portal.side(), edge.axis, edge.low, edge.high))
        found.push_back({index, *barrier, start, end});
    }
    if (found.empty())
      plan.unreachable_.push_back(index);
    for (Target& target : found) {
      // Numbering starts at 1 because targetFor reads 0 as an unknown barrier.
      target.barrier.barrierID = static_cast<uint32_t>(plan.targets_.size() + 1);
      plan.targets_.push_back(target);
      // Pushed together with the target to keep both vectors parallel. The pairing is kept as an
      // index, which stays valid when the plan is copied.
      plan.placed_.push_back({portal, static_cast<std::size_t>(pairing - plan.pairings_.begin())});
    }
  }
  return plan;
}

std::vector<PointerBarrier> BarrierPlan::barriers() const {
  std::vector<PointerBarrier> result;
  result.reserve(targets_.size());
  for (const Target& target : targets_)
    result.push_back(target.barrier);
  return result;
}

const BarrierPlan::Target* BarrierPlan::targetFor(std::optional<uint32_t> barrierID,
                                                  Point cursor) const {
  // An ID that matches no target falls through to the nearest barrier, as an absent one does.
  if (barrierIdReported_ && barrierID.value_or(0) != 0) {
    const auto byID = std::find_if(targets_.begin(), targets_.end(), [&](const Target& t) {
      return t.barrier.barrierID == *barrierID;
    });
    if (byID != targets_.end())
      return &*byID;
  }
  const Target* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const Target& target : targets_) {
    const double distance = distanceToBarrier(target.barrier, cursor);
    // On equal distance the earlier target stays. The result is null only without targets, given
    // the finite cursor that activate ensures.
    if (distance < best) {
      best = distance;
      nearest = &target;
    }
  }
  return nearest;
}

BarrierActivation BarrierPlan::activate(std::optional<uint32_t> barrierID,
                                        Point cursorPosition) const {
  if (!cursorPosition.isFinite())
    return BarrierActivation::release(cursorPosition);
  const Target* target = targetFor(barrierID, cursorPosition);
  if (target == nullptr)
    return BarrierActivation::release(cursorPosition);
  // The pointer's offset in targets_ is the index into placed_, so targetFor must return an
  // element of that vector, not a copy.
  const Placed& placed = placed_[static_cast<std::size_t>(target - targets_.data())];
  const Pairing& pairing = pairings_[placed.pairing];
  const Side side = placed.portal.side();
  const bool vertical = isVertical(side);
  const double along = vertical ? cursorPosition.y : cursorPosition.x;
  const Edge edge = edgeOf(pairing.zone, side);

  // A whole-edge barrier also fires outside the doorway: with a segment of 300 to 600 on an edge 0
  // to 1080, a hit at 800 is released.
  if (along >= target->start && along <= target->end) {
    const Point onEdge =
        pairing.toDesktop(vertical ? Point{edge.axis, along} : Point{along, edge.axis});
    // Clamped so that rounding in the mapping cannot put the crossing point past the portal's
    // ends.
    const double desktopAlong =
        std::clamp(vertical ? onEdge.y : onEdge.x, placed.portal.start(), placed.portal.end());
    return BarrierActivation::enter(target->portalIndex,
                                    vertical ? Point{placed.portal.axis(), desktopAlong}
                                             : Point{desktopAlong, placed.portal.axis()});
  }
  // Back one pixel inside the zone, at the same place along the edge.
  const double inside = edge.axis - placed.portal.normal();
  // The edge's high end is exclusive, so 1080 becomes 1079, the last pixel of the zone.
  const double kept = std::clamp(along, edge.low, edge.high - 1);
  return BarrierActivation::release(vertical ? Point{inside, kept} : Point{kept, inside});
}

std::optional<Point> BarrierPlan::toPortal(Point desktop) const {
  if (!desktop.isFinite())
    return std::nullopt;
  const Pairing* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const Pairing& pairing : pairings_) {
    // A point inside a frame has distance 0. On a border shared by two displays the earlier
    // pairing wins, the upper or left one.
    const double x = std::clamp(desktop.x, pairing.frame.minX(), pairing.frame.maxX());
    const double y = std::clamp(desktop.y, pairing.frame.minY(), pairing.frame.maxY());
    const double distance = std::hypot(desktop.x - x, desktop.y - y);
    if (distance < best) {
      best = distance;
      nearest = &pairing;
    }
  }
  if (nearest == nullptr)
    return std::nullopt;
  const Point p = nearest->toZone(desktop);
  const Rect& zone = nearest->zone;
  // A point outside every display maps beyond the zone and is pulled back here, at most to the
  // last pixel: x 1920 in a zone 0 to 1920 becomes 1919.
  return Point{std::clamp(p.x, zone.minX(), zone.maxX() - 1),
               std::clamp(p.y, zone.minY(), zone.maxY() - 1)};
}

}  // namespace korvane

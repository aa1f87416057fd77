#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/display_geometry.h"
#include "core/edge_router.h"
#include "core/pointer_interest.h"
#include "core/remembered_device.h"
#include "core/screen_portal.h"
#include "core/uuid.h"

namespace korvane {

// One EdgeRouter per phone that can take input now, tried in the devices' order, and which phone,
// if any, has the pointer. Built anew on every reconfiguration.
class MultiDeviceRouter {
 public:
  struct Entry {
    Uuid id;
    // Normalised entry position on that phone.
    Point point;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  MultiDeviceRouter() = default;
  // Routes every enabled, ready device whose placement is valid against all `devices`.
  MultiDeviceRouter(const std::vector<RememberedDevice>& devices,
                    const std::vector<DisplayGeometry>& displays,
                    const std::set<Uuid>& ready);

  [[nodiscard]] std::vector<ScreenPortal> portals() const;
  [[nodiscard]] bool isEmpty() const { return routes_.empty(); }
  // Where a Mac pointer location can make enter() answer: along each route's edge line, the strip
  // from the press distance before it to everything past it (the whole line: a move along it
  // decides by the location it comes from). Nowhere without routes.
  [[nodiscard]] PointerInterest interest() const;
  // The phone that has the pointer; absent while it is on the Mac.
  [[nodiscard]] const std::optional<Uuid>& activeID() const { return activeID_; }

  // At most one entry per stay on the Mac; the first route in order wins a tie.
  std::optional<Entry> enter(Point location, Point delta, bool dragging);
  // No value without an active phone. On `returned` every route is back on the Mac.
  std::optional<EdgeRouter::Result> move(double dx, double dy, uint8_t buttons);
  void reposition(Point normalized);
  // The Mac location for the cursor exactly when a phone was active.
  std::optional<Point> reset();

 private:
  void resetAll();

  std::vector<std::pair<Uuid, EdgeRouter>> routes_;
  std::optional<Uuid> activeID_;
  // The route that entered. Kept by position so that two routes with one id can never be mixed up.
  std::optional<std::size_t> activeIndex_;
  // The last Mac location seen while idle, which every route remembers alike (absent after a
  // stay); routes get it when they are asked to enter.
  std::optional<Point> macLocation_;
};

}  // namespace korvane

#include "core/multi_device_router.h"

#include <algorithm>

#include "core/layout_validation.h"

namespace korvane {

MultiDeviceRouter::MultiDeviceRouter(const std::vector<RememberedDevice>& devices,
                                     const std::vector<DisplayGeometry>& displays,
                                     const std::set<Uuid>& ready) {
  for (const auto& device : devices) {
    if (!device.enabled || !ready.contains(device.id))
      continue;
    if (!LayoutValidation::isValid(device, devices, displays))
      continue;
    const auto display =
        std::find_if(displays.begin(), displays.end(),
                     [&](const DisplayGeometry& d) { return d.id == device.layout.displayID; });
    if (display == displays.end())
      continue;
    auto router = EdgeRouter::make(display->frame, device.layout.rect(display->frame));
    if (!router)
      continue;
    routes_.emplace_back(device.id, std::move(*router));
  }
}

std::vector<ScreenPortal> MultiDeviceRouter::portals() const {
  std::vector<ScreenPortal> result;
  result.reserve(routes_.size());
  for (const auto& [id, router] : routes_)
    result.push_back(router.portal());
  return result;
}

PointerInterest MultiDeviceRouter::interest() const {
  // Far enough to stand for the rest of the plane, small enough to add to a coordinate exactly.
  constexpr double kFar = 1e9;
  constexpr double kNear = EdgeRouter::kPressDistance + 1;  // as mayEnter() rounds
  std::vector<Rect> areas;
  areas.reserve(routes_.size());
  for (const auto& [id, router] : routes_) {
    const ScreenPortal& portal = router.portal();
    const double from = portal.normal() > 0 ? portal.axis() - kNear : -kFar;
    const double to = portal.normal() > 0 ? kFar : portal.axis() + kNear;
    areas.push_back(portal.vertical() ? Rect{from, -kFar, to - from, 2 * kFar}
                                      : Rect{-kFar, from, 2 * kFar, to - from});
  }
  return PointerInterest::within(std::move(areas));
}

std::optional<MultiDeviceRouter::Entry> MultiDeviceRouter::enter(Point location,
                                                                 Point delta,
                                                                 bool dragging) {
  if (activeID_)
    return std::nullopt;
  // What every route would do without a value: a non-finite event changes nothing, a drag or an
  // event that cannot enter only moves the remembered location. While idle that location is the
  // same for every route, so it is kept here once and handed to a route only when it is asked.
  if (!location.isFinite() || !delta.isFinite())
    return std::nullopt;
  if (!dragging) {
    const Point previous = macLocation_.value_or(location - delta);
    for (std::size_t i = 0; i < routes_.size(); ++i) {
      auto& [id, router] = routes_[i];
      if (!router.mayEnter(location, previous))
        continue;
      router.rememberMacLocation(macLocation_);
      if (auto point = router.enter(location, delta, dragging)) {
        activeID_ = id;
        activeIndex_ = i;
        return Entry{id, *point};
      }
    }
  }
  macLocation_ = location;
  return std::nullopt;
}

std::optional<EdgeRouter::Result> MultiDeviceRouter::move(double dx, double dy, uint8_t buttons) {
  if (!activeIndex_)
    return std::nullopt;
  const auto result = routes_[*activeIndex_].second.move(dx, dy, buttons);
  if (result.kind == EdgeRouter::Result::Kind::returned)
    resetAll();
  return result;
}

void MultiDeviceRouter::reposition(Point normalized) {
  if (activeIndex_)
    routes_[*activeIndex_].second.reposition(normalized);
}

std::optional<Point> MultiDeviceRouter::reset() {
  if (!activeIndex_)
    return std::nullopt;
  const Point point = routes_[*activeIndex_].second.reset();
  resetAll();
  return point;
}

void MultiDeviceRouter::resetAll() {
  activeID_.reset();
  activeIndex_.reset();
  macLocation_.reset();
  // Clears every route's remembered Mac location, so the next enter starts from location − delta.
  for (auto& route : routes_)
    (void)route.second.reset();
}

}  // namespace korvane

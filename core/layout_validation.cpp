/*
 * Decides whether a phone's place around the displays is usable, and searches for a free one. Both
 * public functions go through isValidPlacement, so a layout that availableLayout offers has passed
 * the same checks that isValid applies later. Layouts are stored relative to a display; each is
 * first turned into a rectangle in the coordinates the displays share, and the comparisons work on
 * those. Nothing is kept between calls.
 */
#include "core/layout_validation.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/screen_portal.h"

namespace korvane::LayoutValidation {
namespace {

// The result points into `displays`, so it lasts only while that vector is unchanged. With a
// repeated id the first display counts.
const DisplayGeometry* findDisplay(const std::vector<DisplayGeometry>& displays,
                                   std::string_view id) {
  const auto it = std::find_if(displays.begin(), displays.end(),
                               [&](const DisplayGeometry& d) { return d.id == id; });
  return it == displays.end() ? nullptr : &*it;
}

// Whether `other`, placed as stored, overlaps the phone rectangle `phone` or shares a stretch of
// the same display edge with `portal`.
bool collides(const RememberedDevice& other,
              const Rect& phone,
              const ScreenPortal& portal,
              const DisplayGeometry& display,
              const std::vector<DisplayGeometry>& displays) {
  // A phone whose display is gone has no rectangle to compare, so it blocks nobody.
  const DisplayGeometry* otherDisplay = findDisplay(displays, other.layout.displayID);
  if (otherDisplay == nullptr)
    return false;
  const Rect otherPhone = other.layout.rect(otherDisplay->frame);
  if (phone.overlaps(otherPhone, kOverlapTolerance))
    return true;
  if (otherDisplay->id != display.id)
    return false;
  const auto otherPortal = ScreenPortal::make(otherDisplay->frame, otherPhone);
  // The shared stretch is the smaller end minus the larger start: 700 to 1000 against 990 to 1200
  // gives 10 and collides, while a start of 1100 gives -100 and does not.
  return otherPortal && otherPortal->side() == portal.side() &&
         std::min(portal.end(), otherPortal->end()) -
                 std::max(portal.start(), otherPortal->start()) >
             kOverlapTolerance;
}

// `skipSelf`: whether entries with the device's own id are skipped. A candidate of
// availableLayout has an id of its own, so every entry counts.
bool isValidPlacement(const RememberedDevice& device,
                      bool skipSelf,
                      const std::vector<RememberedDevice>& devices,
                      const std::vector<DisplayGeometry>& displays) {
  const DisplayGeometry* display = findDisplay(displays, device.layout.displayID);
  if (display == nullptr)
    return false;
  const Rect phone = device.layout.rect(display->frame);
  // Without a portal there is no doorway to the phone, and `*portal` below relies on having one.
  const auto portal = ScreenPortal::make(display->frame, phone);
  if (!portal)
    return false;

  for (const auto& other : displays) {
    if (other.id != display->id && phone.overlaps(other.frame, kOverlapTolerance))
      return false;
  }
  return std::ranges::none_of(devices, [&](const RememberedDevice& other) {
    return !(skipSelf && other.id == device.id) &&
           collides(other, phone, *portal, *display, displays);
  });
}

}  // namespace

bool isValid(const RememberedDevice& device,
             const std::vector<RememberedDevice>& devices,
             const std::vector<DisplayGeometry>& displays) {
  return isValidPlacement(device, /*skipSelf=*/true, devices, displays);
}

std::optional<DeviceLayout> availableLayout(const std::vector<DisplayGeometry>& displays,
                                            const std::vector<RememberedDevice>& devices) {
  // The nesting of the loops sets the preference: offsets change fastest, then sizes, then sides.
  // A phone of size 0.25 at the bottom is therefore chosen before one of the default size on the
  // right.
  constexpr std::array kSides = {DeviceSide::bottom, DeviceSide::right, DeviceSide::left,
                                 DeviceSide::top};
  constexpr std::array kSizes = {DeviceLayout::kDefaultSize, 0.4, 0.25};
  constexpr std::array kOffsets = {0.5, 0.05, 0.95};
  RememberedDevice candidate;
  for (const auto& display : displays) {
    for (const DeviceSide side : kSides) {
      for (const double size : kSizes) {
        for (const double offset : kOffsets) {
          candidate.layout = DeviceLayout(display.id, side, offset, size, size);
          if (isValidPlacement(candidate, /*skipSelf=*/false, devices, displays)) {
            return candidate.layout;
          }
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace korvane::LayoutValidation

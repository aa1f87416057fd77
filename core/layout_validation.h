#pragma once

#include <optional>
#include <vector>

#include "core/device_layout.h"
#include "core/display_geometry.h"
#include "core/remembered_device.h"

namespace korvane::LayoutValidation {

// Rectangles overlapping by no more than this, in either direction, do not overlap.
inline constexpr double kOverlapTolerance = 0.01;

// Whether `device`'s placement is usable: it forms a doorway with its display, covers no other
// display, overlaps no other phone of `devices` (enabled or not; the device itself, recognised by
// id, is skipped) and shares no stretch of its display edge with one.
[[nodiscard]] bool isValid(const RememberedDevice& device,
                           const std::vector<RememberedDevice>& devices,
                           const std::vector<DisplayGeometry>& displays);

// The first valid place for a new phone beside `devices`, searching displays in order, then the
// sides bottom, right, left, top, the sizes 2/3, 0.4, 0.25 and the offsets 0.5, 0.05, 0.95.
[[nodiscard]] std::optional<DeviceLayout> availableLayout(
    const std::vector<DisplayGeometry>& displays,
    const std::vector<RememberedDevice>& devices);

}  // namespace korvane::LayoutValidation

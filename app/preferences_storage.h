#pragma once

#include <vector>

#include "app/defaults_store.h"
#include "core/display_geometry.h"
#include "core/sharing_preferences.h"

namespace korvane {

// The stored preferences, sanitized. When the current record is missing or unreadable, starts from
// the defaults and takes over what an earlier version kept in separate keys: its one phone (placed
// under the first of `displays`, dropped when there is none) and its speeds and scroll direction.
// Legacy keys are only read, never removed.
[[nodiscard]] SharingPreferences loadSharingPreferences(
    const DefaultsStore& defaults,
    const std::vector<DisplayGeometry>& displays);

// Stores the record as compact JSON data. False when nothing was stored: the record cannot be
// encoded, or the store refused the write; the stored record is then the one stored before.
[[nodiscard]] bool saveSharingPreferences(DefaultsStore& defaults,
                                          const SharingPreferences& preferences);

}  // namespace korvane

#pragma once

#include <vector>

#include "app/defaults_store.h"
#include "core/display_geometry.h"
#include "core/sharing_preferences.h"
#include "runtime/system_log.h"

namespace korvane {

// The stored preferences, sanitized. A stored record that does not decode is first kept under
// "sharingPreferences.v1.unreadable-N" (unless an earlier copy holds the same value), one line
// says so on `log`, and whatever of it can be read field by field is used. When the record is
// missing, or nothing of it can be read, starts from the defaults and takes over what an earlier
// version kept in separate keys: its one phone (placed under the first of `displays`, dropped when
// there is none) and its speeds and scroll direction. Legacy keys are only read, never removed;
// nothing but the kept copy is ever written.
[[nodiscard]] SharingPreferences loadSharingPreferences(
    DefaultsStore& defaults,
    const std::vector<DisplayGeometry>& displays,
    SystemLog& log);

// Stores the record as compact JSON data. False when nothing was stored: the record cannot be
// encoded, or the store refused the write; the stored record is then the one stored before.
[[nodiscard]] bool saveSharingPreferences(DefaultsStore& defaults,
                                          const SharingPreferences& preferences);

}  // namespace korvane

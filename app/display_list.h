#pragma once

#include <string>
#include <vector>

#include "app/screen_service.h"
#include "core/display_geometry.h"

namespace korvane {

// The displays the arrangement can use, in screen order (primary first); a screen the platform
// cannot identify is left out, since nothing could be attached to it across launches.
[[nodiscard]] std::vector<DisplayGeometry> currentDisplays(const ScreenService& screens);

// How the arrangement editor names `display` among `displays`: "Mac" while there is only one,
// otherwise its 1-based position and its name ("2 · DELL U2720Q").
[[nodiscard]] std::string displayLabel(const DisplayGeometry& display,
                                       const std::vector<DisplayGeometry>& displays);

}  // namespace korvane

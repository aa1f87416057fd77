/*
 * Builds the arrangement's display list from the screen service and derives each display's label
 * from its place in that list.
 */
#include "app/display_list.h"

#include "app/app_texts.h"

namespace korvane {

std::vector<DisplayGeometry> currentDisplays(const ScreenService& screens) {
  std::vector<DisplayGeometry> displays;
  for (const auto& screen : screens.screens()) {
    // Skipped screens take no position, so labels number only the displays kept.
    if (!screen.displayUUID)
      continue;
    displays.push_back(
        DisplayGeometry{screen.displayUUID->uuidString(), screen.name, screen.frame});
  }
  return displays;
}

std::string displayLabel(const DisplayGeometry& display,
                         const std::vector<DisplayGeometry>& displays) {
  // Also covers an empty list.
  if (displays.size() < 2)
    return std::string(app_text::kSingleDisplayLabel);
  // Stays 1 when no id matches; a match at index 1 gives 2.
  std::size_t position = 1;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].id == display.id) {
      position = i + 1;
      break;
    }
  }
  std::string label = std::to_string(position);
  label += app_text::kDisplayLabelSeparator;
  label += display.name.empty() ? app_text::kUnnamedDisplay : display.name;
  return label;
}

}  // namespace korvane

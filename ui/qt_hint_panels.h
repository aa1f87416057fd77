#pragma once

#include <memory>

#include "coordination/hint_panels.h"

namespace korvane {

// Hint panels as real windows: green, frameless, above other windows and on every workspace
// (left to no window manager), never taking the focus, and click-through (an empty input shape),
// so that the pointer crosses them as if they were not there. Frames are in the desktop plane.
// Main thread only.
class QtHintPanelService final : public HintPanelService {
 public:
  // The colour of the hints: green as system palettes have it.
  static constexpr unsigned kGreen = 0x34C759;

  [[nodiscard]] std::unique_ptr<HintPanel> createPanel(Rect frame) override;
};

}  // namespace korvane

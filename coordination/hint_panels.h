#pragma once

#include <memory>

#include "core/geometry.h"

namespace korvane {

// One green edge-hint window: borderless, click-through, always on top, on every workspace, never
// taking the focus and staying up while the application is inactive. Main executor only.
class HintPanel {
 public:
  virtual ~HintPanel() = default;
  [[nodiscard]] virtual bool isVisible() const = 0;
  // Shows it whether or not the application is active.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  // Closes it for good; harmless twice.
  virtual void close() = 0;
};

// Creates hint panels. Main executor only.
class HintPanelService {
 public:
  virtual ~HintPanelService() = default;
  // A hidden panel over `frame` (desktop plane); null when the windowing system refuses one.
  [[nodiscard]] virtual std::unique_ptr<HintPanel> createPanel(Rect frame) = 0;
};

}  // namespace korvane

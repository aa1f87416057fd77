#pragma once

#include <optional>

#include "core/geometry.h"

namespace korvane {

// The popover window that the status item opens: the pages over the model. Coordinates are in the
// desktop plane. Main executor only.
class Popover {
 public:
  virtual ~Popover() = default;
  [[nodiscard]] virtual bool isShown() const = 0;
  // Its window's frame while shown; absent otherwise.
  [[nodiscard]] virtual std::optional<Rect> frame() const = 0;
  // Opens it next to `anchor` (the click, or the item) kept inside that screen's available area,
  // or at the tray's usual corner without one, and gives it the keyboard focus.
  virtual void show(std::optional<Point> anchor) = 0;
  // Closes it; the delegate's popoverDidClose() follows, as after any other way it closes (a click
  // elsewhere, lost focus).
  virtual void close() = 0;
  // The hover highlight's pointer monitor, which runs only while the popover is open.
  virtual void startHoverMonitor() = 0;
  virtual void stopHoverMonitor() = 0;
};

}  // namespace korvane

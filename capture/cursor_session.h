#pragma once

#include <functional>

#include "core/geometry.h"

namespace korvane {

// Holds the computer's cursor hidden and still while pointer input goes elsewhere. Used on the main
// executor only; callbacks arrive there.
class CursorSession {
 public:
  virtual ~CursorSession() = default;

  // A three-finger upward swipe was seen on the trackpad.
  std::function<void()> onSwipeUp;
  // The held cursor was lost: the focus moved away or the cursor could not be put back.
  std::function<void()> onInterrupted;

  // Takes the focus; calls `completion` exactly once with whether it succeeded, possibly before
  // prepare returns, unless end() or another prepare comes first (then never).
  virtual void prepare(std::function<void(bool ok)> completion) = 0;
  // Hides and holds the cursor; true on success (and when already held).
  [[nodiscard]] virtual bool lock() = 0;
  // Undoes everything; safe at any time.
  virtual void end() = 0;
  // Puts the cursor back to its anchor when `at` has moved away from it.
  virtual void containPointer(Point at) = 0;
};

}  // namespace korvane

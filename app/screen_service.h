#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/uuid.h"

namespace korvane {

// One screen of the windowing system as the platform describes it.
struct ScreenDescription {
  // The display's persistent identity; absent when the platform cannot name the display.
  std::optional<Uuid> displayUUID;
  // The name shown to the user; may be empty.
  std::string name;
  // Bounds in the desktop plane (origin top-left of the primary display, y downwards).
  Rect frame;

  friend bool operator==(const ScreenDescription&, const ScreenDescription&) = default;
};

// The computer's screens and their changes. Main executor only: screens() answers at once, and
// change observers are called there, after the platform has settled on the new arrangement; a
// change may be reported when nothing visible changed. Observers are never called from inside
// these calls.
class ScreenService {
 public:
  using ObserverId = uint64_t;

  virtual ~ScreenService() = default;

  // In screen order; the first is the primary display. Empty when no screen is known.
  [[nodiscard]] virtual std::vector<ScreenDescription> screens() const = 0;

  // Called once per change of the screen parameters until removed.
  [[nodiscard]] virtual ObserverId observeChanges(std::function<void()> changed) = 0;
  // Unknown or already removed ids are ignored.
  virtual void removeObserver(ObserverId id) = 0;
};

}  // namespace korvane

#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.h"

namespace korvane {

// Where on the desktop the location of a pointer event can matter to whoever receives it:
// everywhere, or only inside some rectangles of the desktop plane (none at all: nowhere). A source
// that pays to learn the location may leave it out (not finite) for an event that it knows lies
// outside every one of them.
class PointerInterest {
 public:
  PointerInterest() = default;  // everywhere
  static PointerInterest everywhere() { return {}; }
  static PointerInterest within(std::vector<Rect> areas) {
    PointerInterest interest;
    interest.areas_ = std::move(areas);
    return interest;
  }

  [[nodiscard]] bool isEverywhere() const { return !areas_; }
  [[nodiscard]] bool isNowhere() const { return areas_ && areas_->empty(); }
  // Whether some point no farther than `distance` from `center` lies in an area; true for a center
  // that is not finite.
  [[nodiscard]] bool reaches(Point center, double distance) const;

  friend bool operator==(const PointerInterest&, const PointerInterest&) = default;

 private:
  std::optional<std::vector<Rect>> areas_;
};

}  // namespace korvane

#pragma once

#include <array>
#include <optional>

#include "core/enum_raw.h"
#include "core/geometry.h"

namespace korvane {

// The stretch of display edge that a display and a phone rectangle share: the doorway the pointer
// passes through. All values are fixed at creation.
class ScreenPortal {
 public:
  enum class Side { left, right, top, bottom };
  // The side of the doorway a movement starts on.
  enum class Owner { mac, phone };

  // Edges closer than this count as touching.
  static constexpr double kContactTolerance = 0.0001;
  // Width of the edge hint strip inside the display.
  static constexpr double kHintThickness = 3;

  // No value unless both rectangles are finite, of positive size, and share more than
  // kContactTolerance of one edge.
  static std::optional<ScreenPortal> make(const Rect& mac, const Rect& phone);

  [[nodiscard]] const Rect& mac() const { return mac_; }
  [[nodiscard]] const Rect& phone() const { return phone_; }
  [[nodiscard]] Side side() const { return side_; }
  // The shared segment along the edge (y for a vertical edge, x for a horizontal one).
  [[nodiscard]] double start() const { return start_; }
  [[nodiscard]] double end() const { return end_; }
  // The edge's coordinate across it.
  [[nodiscard]] double axis() const { return axis_; }
  // +1 when the phone lies at larger x or y than the display, -1 otherwise.
  [[nodiscard]] double normal() const { return normal_; }
  [[nodiscard]] bool vertical() const { return vertical_; }

  // Where the straight move a → b passes through the doorway from `owner`'s side to the other.
  // A move starting on the edge line counts; one ending on it does not. Always finite.
  [[nodiscard]] std::optional<Point> crossing(Point a, Point b, Owner owner) const;
  // (0, 0) is the phone's top-left corner, (1, 1) its bottom-right; not clamped.
  [[nodiscard]] Point normalizedPhonePoint(Point point) const;
  // The strip inside the display along the shared segment, where the edge hint shows.
  [[nodiscard]] Rect hintRect() const;

  friend bool operator==(const ScreenPortal&, const ScreenPortal&) = default;

 private:
  ScreenPortal() = default;

  Rect mac_;
  Rect phone_;
  Side side_ = Side::left;
  double start_ = 0;
  double end_ = 0;
  double axis_ = 0;
  double normal_ = 1;
  bool vertical_ = true;
};

template <>
inline constexpr std::array allCases<ScreenPortal::Side> = {
    ScreenPortal::Side::left, ScreenPortal::Side::right, ScreenPortal::Side::top,
    ScreenPortal::Side::bottom};

}  // namespace korvane

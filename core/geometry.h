#pragma once

namespace korvane {

// A point in the desktop plane (points, double precision, y downwards).
struct Point {
  double x = 0;
  double y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle in the desktop plane; minY is the top edge.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  [[nodiscard]] constexpr double minX() const { return x; }
  [[nodiscard]] constexpr double maxX() const { return x + width; }
  [[nodiscard]] constexpr double minY() const { return y; }
  [[nodiscard]] constexpr double maxY() const { return y + height; }
  [[nodiscard]] constexpr double midX() const { return x + width / 2; }
  [[nodiscard]] constexpr double midY() const { return y + height / 2; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace korvane

#pragma once

#include <algorithm>
#include <cmath>

namespace korvane {

// A point in the desktop plane (points, double precision, y downwards).
struct Point {
  double x = 0;
  double y = 0;

  [[nodiscard]] bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }

  friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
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

  [[nodiscard]] bool isFinite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
  }
  // Half-open on both axes: the right and bottom edges are outside.
  [[nodiscard]] constexpr bool contains(Point p) const {
    return minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY();
  }
  // Every edge moved inwards by d (outwards for negative d).
  [[nodiscard]] constexpr Rect insetBy(double d) const {
    return {x + d, y + d, width - 2 * d, height - 2 * d};
  }
  // Each coordinate clamped as min(max(v, lo), hi), so an inverted rectangle yields its max edge.
  [[nodiscard]] constexpr Point clamp(Point p) const {
    return {std::min(std::max(p.x, minX()), maxX()), std::min(std::max(p.y, minY()), maxY())};
  }
  // True when the intersection is wider and taller than `tolerance`.
  [[nodiscard]] constexpr bool overlaps(const Rect& other, double tolerance) const {
    const double w = std::min(maxX(), other.maxX()) - std::max(minX(), other.minX());
    const double h = std::min(maxY(), other.maxY()) - std::max(minY(), other.minY());
    return w > tolerance && h > tolerance;
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace korvane

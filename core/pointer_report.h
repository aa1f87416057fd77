#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/geometry.h"

namespace korvane {

// One relative mouse report (report id 2). The deltas are kept unclamped so that queued reports can
// be added together; they are clamped to the report's ranges only in data().
struct PointerReport {
  static constexpr std::size_t kSize = 7;
  static constexpr uint8_t kButtonMask = 0x1F;
  static constexpr int64_t kMotionLimit = 32767;
  static constexpr int64_t kScrollLimit = 127;

  constexpr PointerReport() = default;
  constexpr PointerReport(uint8_t buttonBits,
                          int64_t dx,
                          int64_t dy,
                          int64_t wheelSteps,
                          int64_t panSteps)
      : buttons(static_cast<uint8_t>(buttonBits & kButtonMask)),
        x(dx),
        y(dy),
        wheel(wheelSteps),
        pan(panSteps) {}

  // Bit 0 primary, 1 secondary, 2 middle, 3 and 4 the fourth and fifth buttons.
  uint8_t buttons = 0;
  int64_t x = 0;  // positive to the right
  int64_t y = 0;  // positive downwards
  int64_t wheel = 0;
  int64_t pan = 0;

  // 7 bytes, little-endian: buttons, x and y clamped to -32767...32767, wheel and pan clamped to
  // -127...127 (the descriptor's logical minimum, not -32768 / -128).
  [[nodiscard]] Bytes data() const;

  // Seven zero bytes.
  static const Bytes& released();
  // The report descriptor fragment for report id 2 (73 bytes).
  static const Bytes& descriptor();

  friend bool operator==(const PointerReport&, const PointerReport&) = default;
};

// Carries the fractional part of each amount to the next report, so that slow or scaled motion adds
// up instead of being lost; nothing is rounded to nearest.
class PointerAccumulator {
 public:
  // Bounds one call's total; what data() clamps off later is lost, not carried.
  static constexpr double kLimit = 1'000'000;

  PointerAccumulator() = default;

  void reset() { remainder_ = {}; }

  // Non-finite amounts count as 0.
  [[nodiscard]] PointerReport report(uint8_t buttons, double x, double y, double wheel, double pan);

 private:
  [[nodiscard]] int64_t carry(std::size_t axis, double amount);

  std::array<double, 4> remainder_{};  // x, y, wheel, pan
};

// Derives a pointer delta from successive locations for events that carry no delta of their own.
class PointerMotion {
 public:
  PointerMotion() = default;

  void reset() { previous_.reset(); }
  // Records a location (forgets it when not finite) without producing a delta.
  void observe(Point point);
  // The event's own delta when it has one, else the move from the previous location; (0, 0) for
  // the first location after a reset or for non-finite input.
  [[nodiscard]] Point delta(Point at, Point relative);

 private:
  std::optional<Point> previous_;
};

}  // namespace korvane

#pragma once

#include <cstdint>
#include <optional>

#include "core/geometry.h"
#include "core/screen_portal.h"

namespace korvane {

// The pointer state machine for one phone: when a Mac pointer movement enters the phone, where the
// virtual pointer is while input is forwarded, and when and where it comes back to the Mac.
// Calling order: enter() per Mac pointer event until it answers a point, then move() per motion
// until it answers `returned` (or reset() when forwarding stops for another reason).
class EdgeRouter {
 public:
  struct Result {
    enum class Kind { position, returned };

    Kind kind = Kind::position;
    // `position`: the normalised point on the phone; `returned`: the Mac location for the cursor.
    Point point;

    static constexpr Result position(Point p) { return {Kind::position, p}; }
    static constexpr Result returned(Point p) { return {Kind::returned, p}; }

    friend bool operator==(const Result&, const Result&) = default;
  };

  // Distance from the phone's edges at which the pointer lands when it enters.
  static constexpr double kEntryInset = 2;
  // Distance from the display's edges at which the cursor comes back.
  static constexpr double kReturnInset = 3;
  // How close to the shared edge a pointer held on the display counts as pressing against it.
  static constexpr double kPressDistance = 1.5;

  // No value when the rectangles form no portal.
  static std::optional<EdgeRouter> make(const Rect& mac, const Rect& phone);

  [[nodiscard]] const ScreenPortal& portal() const { return portal_; }
  [[nodiscard]] bool onPhone() const { return onPhone_; }
  // The virtual pointer in desktop coordinates, inside the phone rectangle.
  [[nodiscard]] Point position() const { return position_; }

  // The normalised entry point when this Mac pointer event enters the phone. A drag never enters.
  std::optional<Point> enter(Point location, Point delta, bool dragging);
  // False when no enter() at `location`, after the Mac location `previous`, can enter: entering
  // needs the location past the edge line or pressed against it, and it (pressing) or the previous
  // one (crossing) near the display. Cheap enough to ask for every pointer event.
  [[nodiscard]] bool mayEnter(Point location, Point previous) const {
    const double across = portal_.vertical() ? location.x : location.y;
    // A point to spare, so that rounding never rejects what enter() would take.
    if ((across - portal_.axis()) * portal_.normal() < -(kPressDistance + 1))
      return false;
    const Rect nearMac = portal_.mac().insetBy(-1);
    return nearMac.contains(location) || nearMac.contains(previous);
  }
  // The last Mac location seen, as enter() remembers it; for a caller that skipped calls to enter()
  // for locations that mayEnter() rejected.
  void rememberMacLocation(std::optional<Point> location) { previousMacLocation_ = location; }
  // A motion while on the phone. With a button held the pointer stays on the phone.
  Result move(double dx, double dy, uint8_t buttons);
  // Moves the virtual pointer to a normalised point (ignored off the phone or outside 0…1).
  void reposition(Point normalized);
  // Leaves the phone; answers the Mac location at which to show the cursor again.
  Point reset();

  friend bool operator==(const EdgeRouter&, const EdgeRouter&) = default;

 private:
  explicit EdgeRouter(const ScreenPortal& portal);
  Point activate(Point q);

  ScreenPortal portal_;
  bool onPhone_ = false;
  Point position_;
  std::optional<Point> previousMacLocation_;
};

}  // namespace korvane

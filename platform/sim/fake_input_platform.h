#pragma once

#include <optional>
#include <vector>

#include "capture/input_platform.h"

namespace korvane {

// Permission, secure input and a cursor that the test sets and inspects.
class FakeInputPlatform final : public InputPlatform {
 public:
  bool trusted = true;
  bool secureInput = false;
  bool keyboardGrabbed = false;
  // How often the keyboard grab was asked about.
  mutable int grabProbes = 0;
  // The cursor; absent makes it unreadable.
  std::optional<Point> cursor = Point{500, 500};
  bool warpSucceeds = true;
  bool associateSucceeds = true;
  bool hideSucceeds = true;
  // Whether the cursor's moves are reported (see moveCursor) rather than polled.
  bool reportsMoves = false;

  // State the calls left behind.
  bool associated = true;
  bool hidden = false;
  int promptCount = 0;
  std::vector<Point> warps;

  [[nodiscard]] bool isAccessibilityTrusted() const override { return trusted; }
  [[nodiscard]] bool requestAccessibilityTrust() override {
    ++promptCount;
    return trusted;
  }
  [[nodiscard]] bool isSecureInputEnabled() const override { return secureInput; }
  [[nodiscard]] bool isKeyboardGrabbedElsewhere() const override {
    ++grabProbes;
    return keyboardGrabbed;
  }
  [[nodiscard]] std::optional<Point> cursorLocation() const override { return cursor; }
  [[nodiscard]] bool warpCursor(Point to) override {
    warps.push_back(to);
    if (!warpSucceeds)
      return false;
    cursor = to;
    return true;
  }
  [[nodiscard]] bool associateMouseAndCursor(bool value) override {
    if (!associateSucceeds)
      return false;
    associated = value;
    return true;
  }
  [[nodiscard]] bool hideCursor() override {
    if (!hideSucceeds)
      return false;
    hidden = true;
    return true;
  }
  [[nodiscard]] bool showCursor() override {
    hidden = false;
    return true;
  }
  [[nodiscard]] bool reportsCursorMoves() const override { return reportsMoves; }

  // The cursor moved by something else; reported when the platform reports moves.
  void moveCursor(Point to) {
    cursor = to;
    if (reportsMoves && onCursorMoved)
      onCursorMoved();
  }
};

}  // namespace korvane

#pragma once

#include <functional>
#include <optional>

#include "core/geometry.h"

namespace korvane {

// How the desktop answered a permission request made in a dialog of its own.
enum class PermissionOutcome {
  granted,
  refused,      // the user said no or closed the dialog
  unavailable,  // the desktop cannot grant it (no portal for it, or the portal failed)
};

// The computer's input permission, secure-input state and cursor control. Called on the main
// executor only. Points are in the desktop plane (top-left origin, y downwards).
class InputPlatform {
 public:
  virtual ~InputPlatform() = default;

  // Whether this process may watch and withhold input.
  [[nodiscard]] virtual bool isAccessibilityTrusted() const = 0;
  // The same question, asking the user to grant the permission when it is missing.
  [[nodiscard]] virtual bool requestAccessibilityTrust() = 0;
  // Secure input: the session is locked (or its screen locker runs). Cheap; asked often.
  [[nodiscard]] virtual bool isSecureInputEnabled() const = 0;
  // Another program holds the keyboard right now (an open menu, a drag, a password prompt), so it
  // cannot be taken. May ask the system: call it only when about to take the keyboard.
  [[nodiscard]] virtual bool isKeyboardGrabbedElsewhere() const = 0;

  // The cursor's current location; absent when it cannot be read.
  [[nodiscard]] virtual std::optional<Point> cursorLocation() const = 0;
  // Moves the cursor; false when it did not get there.
  [[nodiscard]] virtual bool warpCursor(Point to) = 0;
  // With false the cursor stays put while the mouse moves; events still carry deltas.
  [[nodiscard]] virtual bool associateMouseAndCursor(bool associated) = 0;
  [[nodiscard]] virtual bool hideCursor() = 0;
  [[nodiscard]] virtual bool showCursor() = 0;

  // True where the system itself keeps a decoupled cursor in place and says when it may have
  // moved anyway, by calling onCursorMoved; the cursor session then needs no polling.
  [[nodiscard]] virtual bool reportsCursorMoves() const { return false; }
  std::function<void()> onCursorMoved;

  // Where the permission is asked in the desktop's own dialog (Wayland's input-capture portal),
  // called once per answer, on the main executor, never from inside these calls. Platforms whose
  // permission needs no dialog never call it.
  std::function<void(PermissionOutcome)> onPermissionOutcome;
};

}  // namespace korvane

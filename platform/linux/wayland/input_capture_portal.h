#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "platform/linux/wayland/barrier_planner.h"

namespace korvane {

// How a portal request ended. The portal's Response codes 1 and 2 keep their meaning; a call the
// portal did not take (no portal, an error reply, no Response) is `unusable` too.
struct PortalOutcome {
  enum class Kind { ok, refused, unusable };

  Kind kind = Kind::ok;
  // For the log: the error's text, or the Response code.
  std::string why;

  static PortalOutcome ok() { return {}; }
  static PortalOutcome refused(std::string why) { return {Kind::refused, std::move(why)}; }
  static PortalOutcome unusable(std::string why) { return {Kind::unusable, std::move(why)}; }
  [[nodiscard]] bool succeeded() const { return kind == Kind::ok; }

  friend bool operator==(const PortalOutcome&, const PortalOutcome&) = default;
};

// One Activated signal: the compositor took the pointer and the keyboard.
struct PortalActivation {
  uint32_t activationID = 0;
  // Where the pointer was when the barrier was hit, in the portal's coordinates.
  std::optional<Point> cursorPosition;
  // Absent when the desktop does not say, or when the activation was not a barrier's.
  std::optional<uint32_t> barrierID;

  friend bool operator==(const PortalActivation&, const PortalActivation&) = default;
};

// The InputCapture portal (org.freedesktop.portal.InputCapture, version 1) for one session at a
// time. Lives on the main executor: calls are made there and every completion and signal callback
// arrives there, never from inside the call that started it. Each completion is called exactly
// once, unless closeSession() or the portal's end comes first (then never). Signals are only
// those of the current session, sent by the portal itself.
class InputCapturePortal {
 public:
  virtual ~InputCapturePortal() = default;

  // Asks for a session with keyboard and pointer; the desktop shows its permission dialog.
  virtual void createSession(std::function<void(PortalOutcome)> done) = 0;
  virtual void getZones(std::function<void(PortalOutcome, PortalZones)> done) = 0;
  // `failed` lists the barriers the portal refused.
  virtual void setPointerBarriers(
      const std::vector<PointerBarrier>& barriers,
      uint32_t zoneSet,
      std::function<void(PortalOutcome, std::vector<uint32_t> failed)> done) = 0;
  // The descriptor of the session's EIS connection, owned by the completion; -1 on failure.
  virtual void connectToEIS(std::function<void(PortalOutcome, int fd)> done) = 0;
  virtual void enable(std::function<void(PortalOutcome)> done) = 0;
  virtual void disable(std::function<void(PortalOutcome)> done) = 0;
  // Gives the pointer back, placed at `cursorPosition` (the portal's coordinates) when given.
  virtual void release(uint32_t activationID, std::optional<Point> cursorPosition) = 0;
  // Ends the session; pending completions are dropped. Harmless without one.
  virtual void closeSession() = 0;

  std::function<void(const PortalActivation&)> onActivated;
  std::function<void(uint32_t activationID)> onDeactivated;
  std::function<void()> onDisabled;
  std::function<void(uint32_t zoneSet)> onZonesChanged;
  // The portal closed the session (or went away); a new one must be created.
  std::function<void()> onClosed;
};

}  // namespace korvane

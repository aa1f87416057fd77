#pragma once

#include <string_view>

namespace korvane {

// How one desktop's InputCapture portal behaves where the portal's documentation leaves room or
// the desktop departs from it. The backend reads these instead of testing the desktop's name.
struct CompositorRules {
  // A barrier may cover part of a monitor edge (GNOME 48); otherwise only whole edges are
  // accepted (KDE 6.3) and the segment is checked from the activation's cursor position.
  bool segmentsAccepted = false;
  // Activated carries our barrier_id; otherwise the nearest barrier to cursor_position is meant.
  bool barrierIdReported = false;
  // After any Disable (our own, a monitor change, the user's cancel chord) a later Enable delivers
  // events again. When false the session is closed and a new one created instead.
  bool reenableWorks = false;
  // SetPointerBarriers with an outdated zone_set closes the session, so the zones are read again
  // right before every SetPointerBarriers.
  bool staleZoneSetClosesSession = true;

  // mutter 48 with xdg-desktop-portal-gnome 48.
  static constexpr CompositorRules gnome() { return {true, true, false, false}; }
  // KWin 6.3 with xdg-desktop-portal-kde 6.3.
  static constexpr CompositorRules kde() { return {false, false, true, true}; }
  // Every restriction either desktop has: whole edges, a new session after each Disable.
  static constexpr CompositorRules conservative() { return {false, false, false, true}; }
  // From XDG_CURRENT_DESKTOP (a colon-separated list); the versions are those of Debian 13.
  static CompositorRules forDesktop(std::string_view currentDesktop);

  friend bool operator==(const CompositorRules&, const CompositorRules&) = default;
};

}  // namespace korvane

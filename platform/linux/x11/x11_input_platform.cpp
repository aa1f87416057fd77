/*
 * Answers whether the X server can be used for capture, probes for foreign keyboard grabs, and
 * reads, moves, pins and hides the pointer. Server requests go through the shared connection,
 * while pinning is left to the windowing object, whose pointer grab it depends on. The windowing
 * object calls back here when the confinement moves, so it must outlive this one.
 */
#include "platform/linux/x11/x11_input_platform.h"

#include <xcb/xfixes.h>

#include <cmath>

namespace korvane {

X11InputPlatform::X11InputPlatform(X11Connection& connection, X11FocusWindowing& windowing)
    : connection_(connection), windowing_(windowing) {
  windowing_.onConfinementMoved = [this] {
    if (onCursorMoved)
      onCursorMoved();
  };
}

X11InputPlatform::~X11InputPlatform() {
  // The callback captures this, so it is cleared before the object goes away.
  windowing_.onConfinementMoved = nullptr;
  if (hidden_)
    (void)showCursor();
}

std::string_view X11InputPlatform::missingRequirement() const {
  if (connection_.broken() || connection_.extensions().xwayland)
    return kNoX11Session;
  const auto& ext = connection_.extensions();
  // Major and minor are compared together: 2.1 fails, 2.2 and 3.0 pass.
  const bool xinput = ext.xinputMajor > 2 || (ext.xinputMajor == 2 && ext.xinputMinor >= 2);
  if (!xinput || ext.xfixesMajor < 4)
    return kMissingExtensions;
  return {};
}

bool X11InputPlatform::isAccessibilityTrusted() const {
  return missingRequirement().empty();
}

bool X11InputPlatform::foreignKeyboardGrab() const {
  if (connection_.broken())
    return false;
  // Probing now would replace our own grab, and the ungrab below would then release it.
  if (windowing_.isActive())
    return false;  // the grab is ours
  XcbPtr<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
      connection_.xcb(),
      xcb_grab_keyboard(connection_.xcb(), 1, connection_.root(), XCB_CURRENT_TIME,
                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC),
      nullptr));
  if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
    // Keys pressed meanwhile were held back by the frozen keyboard and go on to their window.
    xcb_ungrab_keyboard(connection_.xcb(), XCB_CURRENT_TIME);
    connection_.flush();
  }
  // Waiting for a reply can move events from the socket into xcb's own queue, where polling the
  // socket no longer shows them.
  connection_.dispatchSoon();
  return reply && (reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED ||
                   reply->status == XCB_GRAB_STATUS_FROZEN);
}

bool X11InputPlatform::isSecureInputEnabled() const {
  return sessionLocked && sessionLocked();
}

std::optional<Point> X11InputPlatform::cursorLocation() const {
  if (connection_.broken())
    return std::nullopt;
  const auto at = connection_.position();
  if (!at)
    return std::nullopt;
  return connection_.toDesktop(at->x, at->y);
}

bool X11InputPlatform::warpCursor(Point to) {
  if (connection_.broken() || !std::isfinite(to.x) || !std::isfinite(to.y))
    return false;
  const Point origin = connection_.desktopOrigin();
  // Root coordinates are the desktop point plus the origin, rounded: with origin x 1920, a desktop
  // x of -100.4 becomes 1820.
  const auto x = static_cast<int16_t>(std::lround(to.x + origin.x));
  const auto y = static_cast<int16_t>(std::lround(to.y + origin.y));
  xcb_warp_pointer(connection_.xcb(), XCB_NONE, connection_.root(), 0, 0, 0, 0, x, y);
  connection_.pointerMoved();
  // A pointer confined or grabbed by another client does not get there.
  const auto at = connection_.position();
  return at && at->x == x && at->y == y;
}

bool X11InputPlatform::associateMouseAndCursor(bool associated) {
  if (associated)
    return windowing_.confinePointer(std::nullopt);
  // Pinning holds the pointer where it is now, so an unknown position fails before any confinement
  // is tried.
  const std::optional<Point> at = cursorLocation();
  return at && windowing_.confinePointer(*at);
}

bool X11InputPlatform::hideCursor() {
  if (hidden_)
    return true;
  if (connection_.broken() || connection_.extensions().xfixesMajor < 4)
    return false;
  // The checked request waits for the server's verdict, so hidden_ becomes true only if the hide
  // was accepted. Showing depends on this, as XFixes answers a show without a preceding hide with
  // an error.
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(
      connection_.xcb(), xcb_xfixes_hide_cursor_checked(connection_.xcb(), connection_.root())));
  connection_.dispatchSoon();
  hidden_ = !error;
  return hidden_;
}

bool X11InputPlatform::showCursor() {
  if (!hidden_)
    return true;
  hidden_ = false;
  if (connection_.broken())
    return true;  // the server shows it again for a client that left
  xcb_xfixes_show_cursor(connection_.xcb(), connection_.root());
  connection_.flush();
  return true;
}

}  // namespace korvane

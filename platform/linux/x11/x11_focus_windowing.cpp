/*
 * Takes over keyboard and pointer for a session by mapping an input-only window and grabbing both
 * devices on it. showFocusWindow() maps the window, activateSelf() asks for the session, and
 * tryActivate() repeats on a timer until both grabs succeed; confinePointer() can then pin the
 * pointer to a one-pixel anchor window. Lost focus or an unmapped window, seen in event(), ends
 * the session through resign(), while closeFocusWindow() ends it on request. The callbacks for
 * gaining and losing the session are posted to the executor, so they run after the code that
 * caused them has returned.
 */
#include "platform/linux/x11/x11_focus_windowing.h"

#include <cmath>

namespace korvane {

namespace {

// event() needs both: focus changes tell that the keyboard went elsewhere, structure events that
// the window was unmapped, which ends its grabs.
constexpr uint32_t kWindowEvents = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// The window starts unmapped, one pixel in size at the root's corner; place() gives it its real
// geometry before it is mapped.
xcb_window_t createInputWindow(X11Connection& connection, uint32_t events) {
  const xcb_window_t window = xcb_generate_id(connection.xcb());
  const uint32_t values[] = {1, events};  // override-redirect: no window manager in between
  xcb_create_window(connection.xcb(), XCB_COPY_FROM_PARENT, window, connection.root(), 0, 0, 1, 1,
                    0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  return window;
}

void place(X11Connection& connection,
           xcb_window_t window,
           int32_t x,
           int32_t y,
           uint32_t width,
           uint32_t height) {
  // The values must follow the order of the mask bits. A negative position survives the cast: -5
  // travels as 0xFFFFFFFB, and the server reads its low 16 bits as -5 again.
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height,
                             XCB_STACK_MODE_ABOVE};
  xcb_configure_window(connection.xcb(), window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                       values);
}

int32_t rounded(double v) {
  // Halves go away from zero: 10.5 gives 11 and -10.5 gives -11.
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace

X11FocusWindowing::X11FocusWindowing(X11Connection& connection, const ScreenService& screens)
    : connection_(connection), screens_(screens) {
  listener_ = connection_.listen([this](const xcb_generic_event_t& e) { event(e); });
  // Changes of _NET_ACTIVE_WINDOW on the root arrive as property events, which event() turns into
  // onApplicationActivated.
  connection_.selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
}

X11FocusWindowing::~X11FocusWindowing() {
  // Releases the grabs and cancels a pending retry while the windows still exist.
  closeFocusWindow();
  connection_.unlisten(listener_);
  if (connection_.broken())
    return;
  if (window_ != XCB_NONE)
    xcb_destroy_window(connection_.xcb(), window_);
  if (anchor_ != XCB_NONE)
    xcb_destroy_window(connection_.xcb(), anchor_);
  connection_.flush();
}

std::optional<ApplicationRef> X11FocusWindowing::frontmostOtherApplication() const {
  XcbPtr<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
      connection_.xcb(), xcb_get_input_focus(connection_.xcb()), nullptr));
  connection_.dispatchSoon();
  if (!reply)
    return std::nullopt;
  const xcb_window_t focus = reply->focus;
  if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == connection_.root() ||
      ours(focus)) {
    return std::nullopt;
  }
  // The focused window itself serves as the id, so hasTerminated() and activate() act on that very
  // window.
  return ApplicationRef{focus};
}

bool X11FocusWindowing::hasTerminated(ApplicationRef app) const {
  // X window ids have 32 bits. A wider id must not reach the cast below, which would cut it down
  // to the id of some other window.
  if (app.id == 0 || app.id > UINT32_MAX)
    return true;
  XcbPtr<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      connection_.xcb(),
      xcb_get_window_attributes(connection_.xcb(), static_cast<xcb_window_t>(app.id)), nullptr));
  connection_.dispatchSoon();
  // No reply means the window is gone. An unmapped one counts as ended too, because the server
  // refuses focus to a window that is not viewable, and activate() relies on this test.
  return !reply || reply->map_state != XCB_MAP_STATE_VIEWABLE;
}

void X11FocusWindowing::activate(ApplicationRef app) {
  if (hasTerminated(app))
    return;
  activeWithoutWindow_ = false;
  xcb_set_input_focus(connection_.xcb(), XCB_INPUT_FOCUS_POINTER_ROOT,
                      static_cast<xcb_window_t>(app.id), XCB_CURRENT_TIME);
  connection_.flush();
}

std::vector<Rect> X11FocusWindowing::screens() const {
  std::vector<Rect> frames;
  for (const ScreenDescription& screen : screens_.screens())
    frames.push_back(screen.frame);
  return frames;
}

void X11FocusWindowing::showFocusWindow(Rect frame) {
  closeFocusWindow();
  // closeFocusWindow() has just set this if a session was active; the new window starts without
  // it.
  activeWithoutWindow_ = false;
  if (connection_.broken())
    return;
  // Created once and kept: closing only unmaps it, and the destructor destroys it.
  if (window_ == XCB_NONE)
    window_ = createInputWindow(connection_, kWindowEvents);
  // Frames are in the desktop plane, so the origin is added to get root coordinates: with the
  // origin at (1920, 0), x = -100 becomes 1820. Sizes are raised to at least 1 because the server
  // rejects a zero width or height.
  const Point origin = connection_.desktopOrigin();
  place(connection_, window_, rounded(frame.x + origin.x), rounded(frame.y + origin.y),
        static_cast<uint32_t>(std::max<long>(1, std::lround(frame.width))),
        static_cast<uint32_t>(std::max<long>(1, std::lround(frame.height))));
  xcb_map_window(connection_.xcb(), window_);
  connection_.flush();
  shown_ = true;
}

void X11FocusWindowing::closeFocusWindow() {
  activationWanted_ = false;
  if (retry_ != Executor::kNoTimer) {
    connection_.executor().cancel(retry_);
    retry_ = Executor::kNoTimer;
  }
  // The flags change before the grabs and the window go, so the events this causes find active_
  // false and resign() posts no callback. A session closed here ends without onDidResignActive.
  const bool wasShown = shown_;
  shown_ = false;
  activeWithoutWindow_ = active_;
  active_ = false;
  if (!wasShown || connection_.broken())
    return;
  ungrab();
  xcb_unmap_window(connection_.xcb(), window_);
  if (anchor_ != XCB_NONE)
    xcb_unmap_window(connection_.xcb(), anchor_);
  connection_.flush();
}

void X11FocusWindowing::activateSelf() {
  if (!shown_ || active_)
    return;
  activationWanted_ = true;
  tryActivate();
}

// With no owner events and an empty event mask, pointer events reach neither other clients nor us
// through the grab. Calling it again during a grab replaces the confining window, which is how
// confinePointer() pins and frees the pointer.
bool X11FocusWindowing::grab(xcb_window_t confineTo) {
  XcbPtr<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
      connection_.xcb(),
      xcb_grab_pointer(connection_.xcb(), 0, window_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                       confineTo, XCB_NONE, XCB_CURRENT_TIME),
      nullptr));
  connection_.dispatchSoon();
  return pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS;
}

void X11FocusWindowing::tryActivate() {
  retry_ = Executor::kNoTimer;
  // Tested again on each run, since the timer can fire after the state has changed.
  if (!shown_ || active_ || !activationWanted_ || connection_.broken())
    return;
  // No window manager gives focus to an override-redirect window, so it is taken directly.
  xcb_set_input_focus(connection_.xcb(), XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
  const xcb_grab_keyboard_cookie_t cookie = xcb_grab_keyboard(
      connection_.xcb(), 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // Our own grab reports a focus change to our own window; only later ones count.
  activationSequence_ = static_cast<uint16_t>(cookie.sequence + 1);
  XcbPtr<xcb_grab_keyboard_reply_t> keyboard(
      xcb_grab_keyboard_reply(connection_.xcb(), cookie, nullptr));
  const bool keyboardHeld = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS;
  // Keyboard first; without it the pointer grab is let go at once, so nobody waits on us.
  if (keyboardHeld && grab(XCB_NONE)) {
    active_ = true;
    confined_ = false;
    connection_.dispatchSoon();
    // active_ is tested again inside the task, because the session may have ended before it runs.
    connection_.executor().post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired() && active_ && onDidBecomeActive)
        onDidBecomeActive();
    });
    return;
  }
  // The keyboard alone makes no session, so it is given back and other clients can use it until
  // the next attempt.
  if (keyboardHeld)
    xcb_ungrab_keyboard(connection_.xcb(), XCB_CURRENT_TIME);
  connection_.flush();
  // Another client's grab, such as that of an open menu, can make an attempt fail; the retries go
  // on until one succeeds, the window is closed or the connection breaks.
  retry_ = connection_.executor().schedule(kGrabRetryInterval, 0.01,
                                           [this, alive = std::weak_ptr<int>(alive_)] {
                                             if (!alive.expired())
                                               tryActivate();
                                           });
}

bool X11FocusWindowing::confinePointer(std::optional<Point> anchor) {
  if (!active_ || connection_.broken())
    return false;
  if (!anchor) {
    if (!confined_)
      return true;
    // Dropped before the new grab, so position() asks the server again from here on.
    connection_.holdPointer(std::nullopt);
    if (!grab(XCB_NONE))
      return false;
    // Unmapped only once the new grab no longer confines to it, since unmapping a confining window
    // ends the grab. confined_ is false before the unmap event is handled, so event() does not
    // take it for a loss.
    if (anchor_ != XCB_NONE)
      xcb_unmap_window(connection_.xcb(), anchor_);
    connection_.flush();
    confined_ = false;
    return true;
  }
  if (anchor_ == XCB_NONE)
    anchor_ = createInputWindow(connection_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  const Point origin = connection_.desktopOrigin();
  const int32_t x = rounded(anchor->x + origin.x);
  const int32_t y = rounded(anchor->y + origin.y);
  place(connection_, anchor_, x, y, 1, 1);
  // Must be mapped before the grab: the server refuses a confining window that is not viewable.
  xcb_map_window(connection_.xcb(), anchor_);
  if (!grab(anchor_))
    return false;
  confined_ = true;
  // Held only after the grab succeeded, with the same rounded numbers the window was placed at, so
  // event() can compare them exactly. With the origin at (1920, 0), an anchor at (100.4, 50) is
  // held at (2020, 50).
  connection_.holdPointer(
      X11Connection::RootPosition{static_cast<int16_t>(x), static_cast<int16_t>(y)});
  return true;
}

void X11FocusWindowing::ungrab() {
  connection_.holdPointer(std::nullopt);
  xcb_ungrab_pointer(connection_.xcb(), XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(connection_.xcb(), XCB_CURRENT_TIME);
  confined_ = false;
}

void X11FocusWindowing::resign() {
  activeWithoutWindow_ = false;
  if (!active_)
    return;
  // Cleared first, so a second sign of the same loss, such as an unmap after a focus change, posts
  // no second callback. shown_ stays set, so activateSelf() can try again.
  active_ = false;
  activationWanted_ = false;
  ungrab();
  connection_.flush();
  connection_.executor().post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && onDidResignActive)
      onDidResignActive();
  });
}

void X11FocusWindowing::event(const xcb_generic_event_t& e) {
  // Focus and map events from before this activation (an earlier session's ungrab) are stale.
  const bool stale = static_cast<int16_t>(e.sequence - activationSequence_) < 0;
  // The signed 16-bit difference above holds across a wrap of the sequence numbers: with
  // activationSequence_ at 2, event 65534 gives -4 and is stale, while event 5 gives 3 and counts.
  // The mask here removes the bit that marks events sent by another client.
  switch (e.response_type & 0x7F) {
    case XCB_FOCUS_OUT: {
      const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(&e);
      // A move of focus to a child of our window, or a notice that only concerns the window under
      // the pointer, does not end the session.
      if (stale || focus->event != window_ || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR ||
          focus->detail == XCB_NOTIFY_DETAIL_POINTER) {
        return;
      }
      resign();
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(&e);
      // The grab ends with its confining window unmapped, and the pointer is free again.
      if (!stale && (unmap->window == window_ || (unmap->window == anchor_ && confined_)))
        resign();
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // A confining window moved by someone else takes the pointer with it: read it again.
      const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(&e);
      const auto held = connection_.heldPointer();
      if (configure->window == anchor_ && held &&
          (configure->x != held->x || configure->y != held->y)) {
        // With nothing held, further moves are not reported until confinePointer() holds a
        // position again. confined_ stays set because the grab itself goes on.
        connection_.holdPointer(std::nullopt);
        if (onConfinementMoved)
          onConfinementMoved();
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(&e);
      if (property->window != connection_.root() ||
          property->atom != connection_.atom("_NET_ACTIVE_WINDOW") || !onApplicationActivated) {
        return;
      }
      XcbPtr<xcb_get_property_reply_t> reply(
          xcb_get_property_reply(connection_.xcb(),
                                 xcb_get_property(connection_.xcb(), 0, connection_.root(),
                                                  property->atom, XCB_ATOM_WINDOW, 0, 1),
                                 nullptr));
      connection_.dispatchSoon();
      // One 32-bit unit was asked for, so a usable value is exactly 4 bytes long; a missing
      // property gives 0.
      if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return;
      const xcb_window_t active =
          *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
      // Our own windows are left out, so only other applications coming to the front are reported.
      if (active != XCB_NONE && !ours(active))
        onApplicationActivated(ApplicationRef{active});
      break;
    }
    default:
      break;
  }
}

}  // namespace korvane

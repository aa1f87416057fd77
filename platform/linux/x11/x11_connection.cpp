/*
 * Opens an xcb connection, asks the server which extensions it offers, and feeds arriving events
 * to the registered listeners. Events come in on two paths: the descriptor watch runs dispatch()
 * when the socket is readable, and dispatchSoon() posts one for events that xcb read while a
 * caller waited for a reply. dispatch() drains the queue through handle() and then checks for a
 * broken connection, which is reported once. A pointer read is cached at most until the end of the
 * current or next pass, and a held position takes its place in position().
 */
#include "platform/linux/x11/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
// xkb.h names a field "explicit"; the header is C only.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace korvane {

void XcbFree::operator()(void* p) const {
  // xcb hands out malloc'ed memory, so it must go back through free(), not delete.
  std::free(p);
}

namespace {
// The XInput2 version we speak: raw events at all times need 2.1, barriers 2.3.
constexpr uint16_t kXInputMajor = 2;
constexpr uint16_t kXInputMinor = 4;
}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(Executor& main, const std::string& display) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (!connection)
    return nullptr;
  // xcb_connect reports failure as an error state on a non-null object, which still has to be
  // released with xcb_disconnect.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // Walks to the screen named by the display string: for ":0.1" screenNumber is 1 and one step is
  // taken. If the list runs out first, rem is 0 and the open fails.
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // From here the object owns the connection and its destructor disconnects, so later steps need
  // no cleanup of their own.
  std::unique_ptr<X11Connection> result(new X11Connection(main, connection, screens.data->root));
  result->queryExtensions();
  return result;
}

X11Connection::X11Connection(Executor& main, xcb_connection_t* connection, xcb_window_t root)
    : main_(main), connection_(connection), root_(root) {
  watch_ = main_.watchReadable(xcb_get_file_descriptor(connection_), [this] { dispatch(); });
}

X11Connection::~X11Connection() {
  // The watch goes first, because xcb_disconnect closes the descriptor it is watching.
  watch_.reset();
  xcb_disconnect(connection_);
}

void X11Connection::queryExtensions() {
  auto present = [this](xcb_extension_t* extension) {
    // This data belongs to xcb's own cache for the connection and must not be freed, unlike the
    // replies below.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    return data && data->present ? data : nullptr;
  };
  if (const auto* xi = present(&xcb_input_id)) {
    extensions_.xinputOpcode = xi->major_opcode;
    XcbPtr<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
        connection_, xcb_input_xi_query_version(connection_, kXInputMajor, kXInputMinor), nullptr));
    // Without a reply both numbers stay 0, which readers of extensions() see as no XInput2, even
    // though the opcode is set.
    if (version) {
      extensions_.xinputMajor = version->major_version;
      extensions_.xinputMinor = version->minor_version;
    }
  }
  if (const auto* fixes = present(&xcb_xfixes_id)) {
    extensions_.xfixesFirstEvent = fixes->first_event;
    XcbPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
    if (version)
      extensions_.xfixesMajor = version->major_version;
  }
  if (const auto* randr = present(&xcb_randr_id)) {
    extensions_.randrFirstEvent = randr->first_event;
    XcbPtr<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    if (version) {
      extensions_.randrMajor = version->major_version;
      extensions_.randrMinor = version->minor_version;
    }
  }
  if (present(&xcb_xkb_id)) {
    // Autorepeat then gives presses only, so a held hot key is one press and one release.
    XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
    if (use && use->supported) {
      // Nothing in the reply is needed, so it is freed at once; free() accepts the null of a
      // failed request.
      std::free(xcb_xkb_per_client_flags_reply(
          connection_,
          xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
          nullptr));
    }
  }
  static constexpr char kXwayland[] = "XWAYLAND";
  XcbPtr<xcb_query_extension_reply_t> xwayland(xcb_query_extension_reply(
      connection_,
      xcb_query_extension(connection_, static_cast<uint16_t>(std::strlen(kXwayland)), kXwayland),
      nullptr));
  extensions_.xwayland = xwayland && xwayland->present != 0;
  dispatchSoon();
}

bool X11Connection::broken() const {
  return xcb_connection_has_error(connection_) != 0;
}

X11Connection::ListenerId X11Connection::listen(
    std::function<void(const xcb_generic_event_t&)> handler) {
  const ListenerId id = nextListener_++;
  listeners_.emplace(id, std::move(handler));
  return id;
}

void X11Connection::unlisten(ListenerId id) {
  // Both maps draw their ids from the one counter, so erasing from both cannot hit a listener of
  // the other kind.
  listeners_.erase(id);
  brokenListeners_.erase(id);
}

X11Connection::ListenerId X11Connection::onBroken(std::function<void()> handler) {
  const ListenerId id = nextListener_++;
  brokenListeners_.emplace(id, std::move(handler));
  return id;
}

void X11Connection::dispatch() {
  pointerCache_.reset();
  // A handler may call dispatch() again. The nested call finds the flag already true, so outer is
  // false there and the flag stays set until the outermost drain ends.
  const bool outer = !std::exchange(dispatching_, true);
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    XcbPtr<xcb_generic_event_t> event(raw);
    handle(*event);
  }
  if (outer)
    dispatching_ = false;
  pointerCache_.reset();
  checkBroken();
}

void X11Connection::handle(const xcb_generic_event_t& event) {
  // The ids are copied because a handler may change the map. Ids grow, so listeners run in order
  // of registration; one added during this event first sees the next, and one removed is skipped
  // by the lookup.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& entry : listeners_)
    ids.push_back(entry.first);
  for (ListenerId id : ids) {
    const auto it = listeners_.find(id);
    if (it == listeners_.end())
      continue;
    auto handler = it->second;  // the listener may remove itself
    handler(event);
  }
}

void X11Connection::checkBroken() {
  if (brokenReported_ || !broken())
    return;
  // Set before the handlers run, so a flush() made by one of them does not report the break again.
  brokenReported_ = true;
  watch_.reset();
  // Copied out so that a handler may call unlisten() while the loop runs.
  std::vector<std::function<void()>> handlers;
  for (const auto& entry : brokenListeners_)
    handlers.push_back(entry.second);
  for (const auto& handler : handlers)
    handler();
}

void X11Connection::flush() {
  xcb_flush(connection_);
  // A failed write is noticed here, so the onBroken handlers can run inside a caller's flush().
  checkBroken();
}

void X11Connection::dispatchSoon() {
  if (dispatchPosted_)
    return;
  dispatchPosted_ = true;
  // The task may outlive this object; the expired token makes it return before it touches a
  // member.
  main_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired())
      return;
    // Cleared before the pass, so a handler that waits for a reply can post another one.
    dispatchPosted_ = false;
    dispatch();
  });
}

std::optional<X11Connection::RootPosition> X11Connection::position() {
  if (held_)
    return held_;
  const auto state = pointer();
  if (!state)
    return std::nullopt;
  return RootPosition{state->rootX, state->rootY};
}

std::optional<X11Connection::PointerState> X11Connection::pointer() {
  // Outside a pass the cached value lasts until the dispatch posted below clears it.
  if (pointerCache_)
    return pointerCache_;
  ++pointerReads_;
  XcbPtr<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  // Events read while waiting sit in xcb's queue; a dispatch under way drains it anyway.
  if (!dispatching_)
    dispatchSoon();
  // On another screen the coordinates refer to a different root. A failed read is not cached, so
  // the next call asks again.
  if (!reply || !reply->same_screen)
    return std::nullopt;
  pointerCache_ = PointerState{reply->root_x, reply->root_y, reply->mask, reply->child};
  return pointerCache_;
}

void X11Connection::selectRootEvents(uint32_t mask) {
  // The mask only grows. The server replaces a client's whole mask on each request, so the union
  // is sent: with 0b01 selected, adding 0b10 sends 0b11, and adding 0b01 again sends nothing.
  if ((rootMask_ | mask) == rootMask_)
    return;
  rootMask_ |= mask;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootMask_);
  flush();
}

xcb_atom_t X11Connection::atom(const char* name) {
  if (const auto it = atoms_.find(name); it != atoms_.end())
    return it->second;
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  dispatchSoon();
  // A failure is not stored, so a later call with the same name asks again.
  if (!reply)
    return XCB_NONE;
  atoms_.emplace(name, reply->atom);
  return reply->atom;
}

void X11Connection::noteWithheldKey(uint8_t keycode, uint32_t time) {
  // A ring of eight entries: after slot 7 the index returns to 0 and the oldest press is
  // overwritten.
  withheld_[nextWithheld_] = {keycode, time};
  nextWithheld_ = (nextWithheld_ + 1) % withheld_.size();
}

bool X11Connection::wasWithheld(uint8_t keycode, uint32_t time) const {
  // Unused slots hold {0, 0}, so keycode 0 is refused before the search; otherwise it would match
  // them at time 0.
  return keycode != 0 && std::ranges::find(withheld_, std::pair{keycode, time}) != withheld_.end();
}

}  // namespace korvane

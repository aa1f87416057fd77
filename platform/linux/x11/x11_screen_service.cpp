/*
 * Keeps a list of the X server's monitors and tells observers when it may have changed. The
 * constructor subscribes to the events and reads the first list; later events go to event(), which
 * posts one task that calls refresh() and then the observers. refresh() replaces the list with
 * what readMonitors() builds from server replies, and on the way the desktop origin is set on the
 * connection. Each read makes several blocking round trips, so it is done once per batch and not
 * once per event.
 */
#include "platform/linux/x11/x11_screen_service.h"

#include <xcb/randr.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "platform/linux/x11/display_identity.h"

namespace korvane {

namespace {

// Gives an empty string when the server does not answer. The name in the reply has no terminating
// zero, so its length is passed along.
std::string atomName(X11Connection& connection, xcb_atom_t atom) {
  XcbPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(
      connection.xcb(), xcb_get_atom_name(connection.xcb(), atom), nullptr));
  if (!reply)
    return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Reads and parses an output's EDID property; an output without one answers with format 0 and so
// gives nothing.
std::optional<EdidInfo> edidOf(X11Connection& connection, xcb_randr_output_t output) {
  const xcb_atom_t edid = connection.atom("EDID");
  if (edid == XCB_NONE)
    return std::nullopt;
  // The 128 counts four-byte units, so up to 512 bytes are read: the base block of 128 bytes and
  // three extension blocks.
  XcbPtr<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
      connection.xcb(),
      xcb_randr_get_output_property(connection.xcb(), output, edid, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                    128, 0, 0),
      nullptr));
  if (!reply || reply->format != 8)
    return std::nullopt;
  const uint8_t* data = xcb_randr_get_output_property_data(reply.get());
  const auto length =
      static_cast<std::size_t>(xcb_randr_get_output_property_data_length(reply.get()));
  return parseEdid(std::span<const uint8_t>(data, length));
}

// Gives an empty string on failure, which readMonitors() takes as a sign to keep the monitor's own
// name.
std::string outputName(X11Connection& connection, xcb_randr_output_t output) {
  XcbPtr<xcb_randr_get_output_info_reply_t> reply(xcb_randr_get_output_info_reply(
      connection.xcb(), xcb_randr_get_output_info(connection.xcb(), output, XCB_CURRENT_TIME),
      nullptr));
  if (!reply)
    return {};
  return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(reply.get())),
                     static_cast<std::size_t>(xcb_randr_get_output_info_name_length(reply.get())));
}

}  // namespace

X11ScreenService::X11ScreenService(X11Connection& connection) : connection_(connection) {
  listener_ = connection_.listen([this](const xcb_generic_event_t& e) { event(e); });
  connection_.selectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  if (connection_.extensions().randrMajor >= 1) {
    xcb_randr_select_input(connection_.xcb(), connection_.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  connection_.flush();
  // Fills the list before the first caller can ask for it; no observer exists yet, so none is
  // told.
  refresh();
}

X11ScreenService::~X11ScreenService() {
  connection_.unlisten(listener_);
}

ScreenService::ObserverId X11ScreenService::observeChanges(std::function<void()> changed) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(changed));
  return id;
}

void X11ScreenService::removeObserver(ObserverId id) {
  observers_.erase(id);
}

void X11ScreenService::refresh() {
  if (connection_.broken())
    return;
  // A broken connection returns above and keeps the last list. The replies awaited here may leave
  // events in xcb's queue, so dispatching is asked for afterwards.
  screens_ = readMonitors();
  connection_.dispatchSoon();
}

// Besides building the list this sets the connection's desktop origin, so the two change together.
// When no monitor is found, the list is empty and the origin stays as it was.
std::vector<ScreenDescription> X11ScreenService::readMonitors() {
  struct Monitor {
    bool primary;
    int32_t x, y;
    uint32_t width, height;
    std::string name;
    std::string connector;
    std::optional<EdidInfo> edid;
  };
  std::vector<Monitor> monitors;
  const auto& ext = connection_.extensions();
  // Monitors came with RandR 1.5: version 1.4 takes the whole-screen path below, 1.5 and 2.0 ask
  // for monitors.
  const bool hasMonitors = ext.randrMajor > 1 || (ext.randrMajor == 1 && ext.randrMinor >= 5);
  if (hasMonitors) {
    XcbPtr<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection_.xcb(), xcb_randr_get_monitors(connection_.xcb(), connection_.root(), 1),
        nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor{info->primary != 0,
                        info->x,
                        info->y,
                        info->width,
                        info->height,
                        atomName(connection_, info->name),
                        {},
                        std::nullopt};
        // The fallback for a monitor that has no outputs, or whose first output cannot be named.
        monitor.connector = monitor.name;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        // A monitor may span several outputs; the first one with a readable EDID speaks for it.
        for (int i = 0; i < xcb_randr_monitor_info_outputs_length(info); ++i) {
          if (auto edid = edidOf(connection_, outputs[i])) {
            monitor.edid = std::move(edid);
            break;
          }
        }
        if (xcb_randr_monitor_info_outputs_length(info) > 0) {
          const std::string name = outputName(connection_, outputs[0]);
          if (!name.empty())
            monitor.connector = name;
        }
        monitors.push_back(std::move(monitor));
      }
    }
  }
  // Also reached when the request failed or listed nothing, not just with an older RandR.
  if (monitors.empty()) {
    // Without RandR monitors the whole X screen is one display.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_.xcb()));
    for (; it.rem > 0; xcb_screen_next(&it)) {
      if (it.data->root != connection_.root())
        continue;
      monitors.push_back(Monitor{true, 0, 0, it.data->width_in_pixels, it.data->height_in_pixels,
                                 "", "screen", std::nullopt});
    }
  }
  // Without a primary monitor (Xvfb, some drivers) the one at the screen's origin leads, so that
  // adding a monitor elsewhere does not move the desktop plane.
  if (std::none_of(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; })) {
    // The row is compared before the column: of monitors at (0, 1080) and (1920, 0), the second
    // leads because its y is smaller.
    const auto first = std::min_element(
        monitors.begin(), monitors.end(),
        [](const Monitor& a, const Monitor& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    if (first != monitors.end())
      first->primary = true;
  }
  // Puts the primary at the front, which the origin below relies on; a stable partition keeps the
  // others in the server's order.
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const Monitor& m) { return m.primary; });
  if (monitors.empty())
    return {};
  // With the primary at (1920, 0), a monitor at (0, 0) gets a frame starting at x = -1920.
  const Point origin{static_cast<double>(monitors.front().x),
                     static_cast<double>(monitors.front().y)};
  connection_.setDesktopOrigin(origin);

  std::vector<ScreenDescription> screens;
  std::set<Uuid> seen;
  for (const Monitor& monitor : monitors) {
    ScreenDescription screen;
    screen.name = monitor.edid && !monitor.edid->name.empty() ? monitor.edid->name : monitor.name;
    Uuid id = displayUuid(monitor.edid, monitor.connector);
    // Two monitors with the same EDID identity would share a UUID. The first in the list keeps it,
    // and the later one is identified by its connector alone.
    if (seen.contains(id))
      id = displayUuid(std::nullopt, monitor.connector);
    seen.insert(id);
    screen.displayUUID = id;
    screen.frame = Rect{monitor.x - origin.x, monitor.y - origin.y,
                        static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
    screens.push_back(std::move(screen));
  }
  return screens;
}

void X11ScreenService::event(const xcb_generic_event_t& e) {
  const uint8_t type = e.response_type & 0x7F;
  // RandR's event numbers are assigned by the server; zero means there are none to compare with.
  const uint8_t randr = connection_.extensions().randrFirstEvent;
  bool changed = false;
  if (type == XCB_CONFIGURE_NOTIFY) {
    changed =
        reinterpret_cast<const xcb_configure_notify_event_t*>(&e)->window == connection_.root();
  } else if (randr != 0 &&
             (type == randr + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr + XCB_RANDR_NOTIFY)) {
    changed = true;
  }
  // Plugging in one monitor can cause a burst of events; while a task is waiting, further ones add
  // nothing, since it will read the latest state anyway.
  if (!changed || changePosted_)
    return;
  changePosted_ = true;
  // After the batch: the server has settled by the time the events are all read.
  connection_.executor().post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired())
      return;
    // Cleared before the read and the observers, so a change that arrives during either posts a
    // new task and is not lost.
    changePosted_ = false;
    refresh();
    std::vector<ObserverId> ids;
    for (const auto& entry : observers_)
      ids.push_back(entry.first);
    // Observers may remove themselves or others during the calls, so each id is looked up again
    // and the function copied before it runs.
    for (ObserverId id : ids) {
      const auto it = observers_.find(id);
      if (it == observers_.end())
        continue;
      auto observer = it->second;
      observer();
    }
  });
}

}  // namespace korvane

/*
 * Turns root window property changes and screen saver notifications into session events for
 * registered observers. The constructor looks up the atoms, selects the events and takes a first
 * reading of the status without reporting it. From then on event() either rereads the property or
 * compares the saver's state with the last one seen. Both paths end in notify(), which runs the
 * handlers later, from a task on the connection's executor.
 */
#include "platform/linux/x11/x11_screen_saver_events.h"

#include <xcb/screensaver.h>

#include <vector>

namespace korvane {

X11ScreenSaverEvents::X11ScreenSaverEvents(X11Connection& connection) : connection_(connection) {
  if (connection_.broken())
    return;
  statusAtom_ = connection_.atom(kStatusProperty);
  blankAtom_ = connection_.atom("BLANK");
  lockAtom_ = connection_.atom("LOCK");
  connection_.selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
  const xcb_query_extension_reply_t* data =
      xcb_get_extension_data(connection_.xcb(), &xcb_screensaver_id);
  if (data && data->present) {
    firstEvent_ = data->first_event;
    xcb_screensaver_select_input(connection_.xcb(), connection_.root(),
                                 XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    connection_.flush();
  }
  listener_ = connection_.listen([this](const xcb_generic_event_t& e) { event(e); });
  readStatus(false);  // locked before we started: entries stay refused, nothing to end
}

X11ScreenSaverEvents::~X11ScreenSaverEvents() {
  if (listener_ != 0)
    connection_.unlisten(listener_);
}

SessionEvents::ObserverId X11ScreenSaverEvents::observe(SessionEvent event,
                                                        std::function<void()> handler) {
  const ObserverId id = next_++;
  observers_.emplace(id, std::make_pair(event, std::move(handler)));
  return id;
}

void X11ScreenSaverEvents::removeObserver(ObserverId id) {
  observers_.erase(id);
}

void X11ScreenSaverEvents::event(const xcb_generic_event_t& e) {
  // The top bit marks an event sent by another client; without the mask such an event would match
  // none of the types below.
  const uint8_t type = e.response_type & 0x7F;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(&e);
    if (property->window == connection_.root() && property->atom == statusAtom_ &&
        statusAtom_ != XCB_NONE) {
      readStatus(true);
    }
    return;
  }
  // Zero stands for an absent extension, so no other event can be taken for a saver notification.
  if (firstEvent_ == 0 || type != firstEvent_ + XCB_SCREENSAVER_NOTIFY)
    return;
  const auto* saver = reinterpret_cast<const xcb_screensaver_notify_event_t*>(&e);
  const bool on = saver->state == XCB_SCREENSAVER_STATE_ON;
  // Only the change from off to on counts: on, on, off, on gives two notifications.
  const bool began = on && !on_;
  on_ = on;
  if (began)
    notify(SessionEvent::screensDidSleep);
}

void X11ScreenSaverEvents::readStatus(bool report) {
  if (statusAtom_ == XCB_NONE || connection_.broken())
    return;
  // This waits for the server. While waiting, xcb may move events from the socket into its own
  // queue, where the socket no longer signals them, hence the dispatchSoon() after it.
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_.xcb(),
      xcb_get_property(connection_.xcb(), 0, connection_.root(), statusAtom_, XCB_ATOM_ANY, 0, 1),
      nullptr));
  connection_.dispatchSoon();
  Status status = Status::none;
  // A property that is missing, of another format or empty leaves the status at none.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
    const auto first = *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // An atom that could not be had is XCB_NONE, which a zero item would otherwise match.
    if (first != XCB_NONE && first == lockAtom_) {
      status = Status::lock;
    } else if (first != XCB_NONE && first == blankAtom_) {
      status = Status::blank;
    }
  }
  const Status before = status_;
  status_ = status;
  // The status is stored before this return, so locked() is right even when nothing is reported.
  // LOCK, LOCK, none, LOCK notifies twice; the change to none is silent.
  if (!report || status == before)
    return;
  if (status == Status::lock) {
    notify(SessionEvent::sessionDidResignActive);
  } else if (status == Status::blank) {
    notify(SessionEvent::screensDidSleep);
  }
}

void X11ScreenSaverEvents::notify(SessionEvent event) {
  // The task can outlive this object, so it checks the weak pointer before touching any member.
  connection_.executor().post([this, event, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired())
      return;
    // Handlers may add or remove observers, so the ids are collected first and each is looked up
    // again before its call.
    std::vector<ObserverId> ids;
    for (const auto& [id, entry] : observers_) {
      if (entry.first == event)
        ids.push_back(id);
    }
    for (const ObserverId id : ids) {
      const auto it = observers_.find(id);
      if (it == observers_.end())
        continue;
      // A copy, so that a handler that removes its own observer does not destroy the function
      // while it runs.
      auto handler = it->second.second;
      handler();
    }
  });
}

}  // namespace korvane

#include "platform/linux/x11/x11_screen_saver_events.h"

#include <xcb/screensaver.h>

#include <vector>

namespace korvane {

X11ScreenSaverEvents::X11ScreenSaverEvents(X11Connection& connection) : connection_(connection) {
  const xcb_query_extension_reply_t* data =
      xcb_get_extension_data(connection_.xcb(), &xcb_screensaver_id);
  if (!data || !data->present)
    return;
  firstEvent_ = data->first_event;
  xcb_screensaver_select_input(connection_.xcb(), connection_.root(),
                               XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
  connection_.flush();
  listener_ = connection_.listen([this](const xcb_generic_event_t& e) { event(e); });
}

X11ScreenSaverEvents::~X11ScreenSaverEvents() {
  if (listener_ != 0)
    connection_.unlisten(listener_);
}

SessionEvents::ObserverId X11ScreenSaverEvents::observe(SessionEvent event,
                                                        std::function<void()> handler) {
  const ObserverId id = next_++;
  if (event == SessionEvent::screensDidSleep)
    observers_.emplace(id, std::move(handler));
  return id;
}

void X11ScreenSaverEvents::removeObserver(ObserverId id) {
  observers_.erase(id);
}

void X11ScreenSaverEvents::event(const xcb_generic_event_t& e) {
  if ((e.response_type & 0x7F) != firstEvent_ + XCB_SCREENSAVER_NOTIFY)
    return;
  const auto* notify = reinterpret_cast<const xcb_screensaver_notify_event_t*>(&e);
  const bool on = notify->state == XCB_SCREENSAVER_STATE_ON;
  const bool began = on && !on_;
  on_ = on;
  if (!began)
    return;
  connection_.executor().post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired())
      return;
    std::vector<ObserverId> ids;
    for (const auto& entry : observers_)
      ids.push_back(entry.first);
    for (const ObserverId id : ids) {
      const auto it = observers_.find(id);
      if (it == observers_.end())
        continue;
      auto handler = it->second;
      handler();
    }
  });
}

}  // namespace korvane

#pragma once

#include <functional>
#include <map>
#include <memory>

#include "app/session_events.h"
#include "platform/linux/x11/x11_connection.h"

namespace korvane {

// screensDidSleep from the X server: the screen saver (blanking, which also starts the monitors'
// power saving) turning on, from MIT-SCREEN-SAVER notifications. Reported once per activation,
// posted to the main executor. The other session events come from logind. Main executor only.
class X11ScreenSaverEvents final : public SessionEvents {
 public:
  explicit X11ScreenSaverEvents(X11Connection& connection);
  ~X11ScreenSaverEvents() override;
  X11ScreenSaverEvents(const X11ScreenSaverEvents&) = delete;
  X11ScreenSaverEvents& operator=(const X11ScreenSaverEvents&) = delete;

  [[nodiscard]] ObserverId observe(SessionEvent event, std::function<void()> handler) override;
  void removeObserver(ObserverId id) override;

  // The server can tell (it has the extension).
  [[nodiscard]] bool available() const { return firstEvent_ != 0; }

 private:
  void event(const xcb_generic_event_t& event);

  X11Connection& connection_;
  X11Connection::ListenerId listener_ = 0;
  uint8_t firstEvent_ = 0;
  bool on_ = false;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId next_ = 1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

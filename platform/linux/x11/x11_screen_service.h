#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/screen_service.h"
#include "platform/linux/x11/x11_connection.h"

namespace korvane {

// The screens of an X server: its RandR monitors, the primary one first (without one, the one
// nearest the root window's origin), then in the server's order. Bounds are in the desktop plane,
// whose origin is the primary monitor's top-left corner (kept current on the connection for every
// other backend). The name is the monitor's EDID name, else its RandR name; the identity is a
// name-based UUID of its EDID manufacturer, product and serial, else of the connector's name (so a
// monitor keeps its place across connectors, and two identical monitors are told apart by their
// connectors). Changes come from RandR events and the root window's ConfigureNotify (which is all a
// monitor set by RRSetMonitor causes); several in one batch give one notification, posted to the
// main executor. Main executor only.
class X11ScreenService final : public ScreenService {
 public:
  explicit X11ScreenService(X11Connection& connection);
  ~X11ScreenService() override;
  X11ScreenService(const X11ScreenService&) = delete;
  X11ScreenService& operator=(const X11ScreenService&) = delete;

  [[nodiscard]] std::vector<ScreenDescription> screens() const override { return screens_; }
  [[nodiscard]] ObserverId observeChanges(std::function<void()> changed) override;
  void removeObserver(ObserverId id) override;

  // Reads the monitors again now.
  void refresh();

 private:
  void event(const xcb_generic_event_t& event);
  [[nodiscard]] std::vector<ScreenDescription> readMonitors();

  X11Connection& connection_;
  X11Connection::ListenerId listener_ = 0;
  std::vector<ScreenDescription> screens_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
  bool changePosted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

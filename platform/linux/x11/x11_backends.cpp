/*
 * Opens the connection first and then builds each backend on it, giving up before any of them
 * exists if there is no connection.
 */
#include "platform/linux/x11/x11_backends.h"

namespace korvane {

std::unique_ptr<X11Backends> X11Backends::open(Executor& main, const std::string& display) {
  auto backends = std::make_unique<X11Backends>();
  backends->connection = X11Connection::open(main, display);
  if (!backends->connection)
    return nullptr;
  // The backends keep using this object, which stays at its address when `backends` is returned.
  X11Connection& connection = *backends->connection;
  backends->screens = std::make_unique<X11ScreenService>(connection);
  backends->windowing = std::make_unique<X11FocusWindowing>(connection, *backends->screens);
  backends->platform = std::make_unique<X11InputPlatform>(connection, *backends->windowing);
  backends->tap = std::make_unique<X11CaptureEventTap>(connection);
  backends->hotKeys = std::make_unique<X11HotKeyService>(connection);
  return backends;
}

}  // namespace korvane

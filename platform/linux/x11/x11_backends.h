#pragma once

#include <memory>
#include <string>

#include "platform/linux/x11/x11_capture_event_tap.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_focus_windowing.h"
#include "platform/linux/x11/x11_hot_key_service.h"
#include "platform/linux/x11/x11_input_platform.h"
#include "platform/linux/x11/x11_screen_service.h"
#include "runtime/executor.h"

namespace korvane {

// Every X11 backend over one connection, built in the order they depend on each other and torn
// down in reverse (the members' order). Lives on the main executor.
struct X11Backends {
  // Absent when no X server answers on `display` ($DISPLAY when empty).
  [[nodiscard]] static std::unique_ptr<X11Backends> open(Executor& main,
                                                         const std::string& display = {});

  std::unique_ptr<X11Connection> connection;
  std::unique_ptr<X11ScreenService> screens;
  std::unique_ptr<X11FocusWindowing> windowing;
  std::unique_ptr<X11InputPlatform> platform;
  std::unique_ptr<X11CaptureEventTap> tap;
  std::unique_ptr<X11HotKeyService> hotKeys;
};

}  // namespace korvane

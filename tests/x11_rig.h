#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/keyboard_capture.h"
#include "capture/system_cursor_session.h"
#include "coordination/input_coordinator.h"
#include "platform/linux/x11/x11_backends.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/recording_bluetooth_input.h"
#include "runtime/virtual_executor.h"
#include "tests/xvfb_server.h"

namespace korvane {

// Another X client of the test: stands in for the hardware (XTest), for an application whose
// window has the focus, for a locker or menu that grabs, or for another hot-key owner.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  [[nodiscard]] bool connected() const { return connection_ != nullptr; }
  [[nodiscard]] xcb_connection_t* xcb() const { return connection_; }
  [[nodiscard]] xcb_window_t root() const { return root_; }

  // XTest input, as from the hardware.
  void key(uint8_t keycode, bool press);
  void tap(uint8_t keycode);
  void button(uint8_t button, bool press);
  void click(uint8_t button);
  void move(int16_t dx, int16_t dy);
  void moveTo(int16_t x, int16_t y);
  // Waits until the server has handled everything sent so far.
  void sync();

  // A mapped window of this client with the input focus, counting the input it receives; by
  // default over the whole screen.
  void openFocusedWindow(int16_t x = 0,
                         int16_t y = 0,
                         uint16_t width = 1920,
                         uint16_t height = 1080);
  [[nodiscard]] xcb_window_t window() const { return window_; }
  // Reads what arrived; answers the key, button and motion events that reached the window.
  int inputEvents();

  // A pointer grab on this client's window (a drag, a menu); with `confine` the pointer cannot
  // leave it.
  [[nodiscard]] uint8_t grabPointer(bool confine);
  void ungrabPointer();
  // Says, as a window manager would, that this client's window is the active one.
  void announceActive();

  [[nodiscard]] uint8_t grabKeyboard();
  void ungrabKeyboard();
  // A passive grab like a hot key of another program; true when the server accepted it.
  [[nodiscard]] bool grabKey(uint8_t keycode, uint16_t modifiers);

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  int inputEvents_ = 0;

  // One XTest press or release of a key or button, as from the hardware.
  void fakeInput(uint8_t type, uint8_t detail);
};

// The whole input path on the real X11 backends against a private Xvfb: event tap, focus window,
// input platform, screens and hot keys over one connection; the cursor session, the capture and
// the coordinator above them, on virtual time; Bluetooth recorded. One phone sits below the
// primary display. `hardware` injects input; the main executor's timers only run when the test
// advances virtual time.
class X11Rig {
 public:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  X11Rig();
  ~X11Rig();

  // False (with why()) when the X server could not be started or reached.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string why() const;

  // Lets the server deliver everything caused so far and runs the work that is due, repeating
  // until `done` holds or `timeout` seconds of real time pass. The only waiting the tests do is
  // for the X server to answer.
  bool waitFor(const std::function<bool()>& done, double timeout = 10);
  // Delivers what the hardware did so far.
  void settle();

  [[nodiscard]] static Uuid phoneId();
  // Sharing on, the phone ready below the primary display.
  void configurePhone();
  // Pushes the pointer down through the bottom edge at x; true once the phone has it.
  bool enterPhone(int16_t x = 960);

  // Ends the X server, as when the session goes away.
  void killServer() { server.stop(); }

  XvfbServer server;
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::unique_ptr<XClient> hardware;
  std::unique_ptr<X11Backends> x11;
  X11Connection* connection = nullptr;
  X11ScreenService* screens = nullptr;
  X11FocusWindowing* windowing = nullptr;
  X11InputPlatform* platform = nullptr;
  X11CaptureEventTap* tap = nullptr;
  X11HotKeyService* hotKeys = nullptr;
  std::unique_ptr<SystemCursorSession> session;
  FakeProcessActivity activity;
  std::unique_ptr<KeyboardCapture> capture;
  RecordingBluetoothInput bluetooth;
  FakeHintPanelService hints;
  std::unique_ptr<InputCoordinator> coordinator;
  std::vector<std::string> stops;

 private:
  bool ready_ = false;
};

}  // namespace korvane

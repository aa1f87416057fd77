/*
 * Provides the X clients that play the hardware and other programs, and a rig that joins the X11
 * backends to the session, capture and coordinator on a private server. Input travels from the
 * hardware client through the server to the rig's own connection, and is handled only while
 * waitFor runs. Server traffic is awaited in real time, whereas the program's timers follow the
 * rig's timeline. If the server or a connection fails, the rig stays not ready and its pointers
 * must not be used.
 */
#include "tests/x11_rig.h"

#include <poll.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>

#include "app/display_list.h"

namespace korvane {
namespace {

// A grab's status from its reply, which is freed here; 0xFF when the server sent none.
template <class Reply>
uint8_t grabStatus(Reply* reply) {
  // Success is zero in X, so a missing reply needs a value of its own to count as a failure.
  const uint8_t status = reply ? reply->status : 0xFF;
  std::free(reply);
  return status;
}

}  // namespace

XClient::XClient(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // A failed xcb_connect still returns an object that has to be disconnected. connection_ is then
  // left unset.
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    return;
  }
  connection_ = c;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

XClient::~XClient() {
  // Closing the connection also makes the server drop the client's windows and grabs, so tests
  // need not undo them.
  if (connection_)
    xcb_disconnect(connection_);
}

// Only queues the request in xcb's buffer; sync, or the rig's waitFor, gets it to the server.
void XClient::fakeInput(uint8_t type, uint8_t detail) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XClient::key(uint8_t keycode, bool press) {
  fakeInput(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
}

void XClient::tap(uint8_t keycode) {
  key(keycode, true);
  key(keycode, false);
}

void XClient::button(uint8_t button, bool press) {
  fakeInput(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
}

void XClient::click(uint8_t b) {
  button(b, true);
  button(b, false);
}

void XClient::move(int16_t dx, int16_t dy) {
  // Detail 1 makes the coordinates relative to the pointer, while moveTo passes 0 for a position
  // on the root.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, dx, dy, 0);
}

void XClient::moveTo(int16_t x, int16_t y) {
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
}

// A round trip whose answer is of no interest: the server handles a client's requests in order, so
// once it replies, all earlier ones have been carried out.
void XClient::sync() {
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XClient::openFocusedWindow(int16_t x, int16_t y, uint16_t width, uint16_t height) {
  window_ = xcb_generate_id(connection_);
  const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_POINTER_MOTION;
  const uint32_t values[] = {events};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, x, y, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
  xcb_map_window(connection_, window_);
  // Must follow the mapping, since X refuses the focus to a window that is not viewable.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  sync();
}

// Returns a running total, not the number since the last call, so callers compare it with an
// earlier value. The sync first brings in events the server has already sent.
int XClient::inputEvents() {
  sync();
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // Masks out the top bit, which marks events sent by another client.
    switch (event->response_type & 0x7F) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
      case XCB_MOTION_NOTIFY:
        ++inputEvents_;
        break;
      default:
        break;
    }
    std::free(event);
  }
  return inputEvents_;
}

// Needs openFocusedWindow first, as the grab is made on that window. With confine the pointer
// cannot leave it either.
uint8_t XClient::grabPointer(bool confine) {
  return grabStatus(xcb_grab_pointer_reply(
      connection_,
      xcb_grab_pointer(connection_, 0, window_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                       confine ? window_ : XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr));
}

void XClient::ungrabPointer() {
  xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
  sync();
}

void XClient::announceActive() {
  static constexpr char kName[] = "_NET_ACTIVE_WINDOW";
  // The length leaves out the terminating zero, and the 0 before it lets the server create the
  // atom if it does not exist yet.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, sizeof kName - 1, kName), nullptr);
  if (!atom)
    return;
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom->atom, XCB_ATOM_WINDOW, 32, 1,
                      &window_);
  std::free(atom);
  sync();
}

uint8_t XClient::grabKeyboard() {
  return grabStatus(
      xcb_grab_keyboard_reply(connection_,
                              xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr));
}

void XClient::ungrabKeyboard() {
  xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  sync();
}

// Fails if another client holds this key with exactly these modifiers. The checked request waits
// for the server's verdict.
bool XClient::grabKey(uint8_t keycode, uint16_t modifiers) {
  xcb_generic_error_t* error = xcb_request_check(
      connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::free(error);
  return error == nullptr;
}

X11Rig::X11Rig() {
  if (!server.started())
    return;
  hardware = std::make_unique<XClient>(server.display());
  x11 = X11Backends::open(*main, server.display());
  if (!hardware->connected() || !x11)
    return;
  // Borrowed pointers; x11 owns the objects and must outlive everything built on them below.
  connection = x11->connection.get();
  screens = x11->screens.get();
  windowing = x11->windowing.get();
  platform = x11->platform.get();
  tap = x11->tap.get();
  hotKeys = x11->hotKeys.get();
  session = std::make_unique<SystemCursorSession>(*platform, *windowing, *main);
  capture = std::make_unique<KeyboardCapture>(
      *tap, [this] { return platform->isAccessibilityTrusted(); }, *session, activity, *main);
  coordinator =
      std::make_unique<InputCoordinator>(bluetooth, *capture, *platform, hints, *main, timeline);
  // Stands in for the application: each stop is noted in order and followed by the return to the
  // desktop.
  coordinator->onStop = [this](std::string_view message) {
    stops.emplace_back(message);
    coordinator->returnToMac();
  };
  ready_ = true;
  settle();
}

X11Rig::~X11Rig() {
  // Reverse order of construction, because each object refers to those made before it.
  coordinator.reset();
  capture.reset();
  session.reset();
  x11.reset();
  hardware.reset();
}

std::string X11Rig::why() const {
  if (!server.started())
    return server.error();
  return "no connection to " + server.display();
}

// One pass sends the faked input, collects what the server made of it, dispatches that and runs
// the work that is ready, and only then asks done. There is thus at least one full pass, even with
// no time left.
bool X11Rig::waitFor(const std::function<bool()>& done, double timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (true) {
    // After killServer the hardware client has no server to talk to either.
    if (!connection->broken())
      hardware->sync();
    // Our own round trip: the server delivers pending input before it answers us.
    std::free(xcb_get_input_focus_reply(connection->xcb(), xcb_get_input_focus(connection->xcb()),
                                        nullptr));
    connection->dispatch();
    timeline.runReady();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    // Sleeps until the server sends something, but 20 ms at most, so that conditions not tied to X
    // traffic are looked at again too.
    pollfd p{xcb_get_file_descriptor(connection->xcb()), POLLIN, 0};
    (void)poll(&p, 1, 20);
  }
}

void X11Rig::settle() {
  (void)waitFor([] { return true; });
}

Uuid X11Rig::phoneId() {
  return *Uuid::parse("5E1D3C4B-2A19-4F08-9E7D-6C5B4A392817");
}

// NOLINTNEXTLINE(readability-make-member-function-const): it sets up what the rig owns
void X11Rig::configurePhone() {
  const std::vector<DisplayGeometry> displays = currentDisplays(*screens);
  // The phone sits below the first display, which is why enterPhone pushes downwards.
  const std::vector<RememberedDevice> devices = {RememberedDevice(
      phoneId(), "Phone", true,
      DeviceLayout(displays.front().id, DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0))};
  (void)capture->install();
  coordinator->setEnabled(true);
  coordinator->configure(devices, displays, {phoneId()});
}

bool X11Rig::enterPhone(int16_t x) {
  // Three rows above the height, so the first move by 4 already reaches the last row and the
  // second pushes on against it.
  hardware->moveTo(x, kHeight - 3);
  settle();
  // The coordinator's return cooldown counts virtual time.
  timeline.advance(InputCoordinator::kReturnCooldown * 2);
  hardware->move(0, 4);
  hardware->move(0, 4);
  // The focus window takes its grabs on the server; completion runs on the main executor.
  return waitFor([this] { return capture->forwarding(); });
}

}  // namespace korvane

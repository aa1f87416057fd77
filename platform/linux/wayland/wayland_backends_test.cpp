/*
 * Runs the Wayland backends together with the real keyboard capture and coordinator, against a
 * fake portal on a private bus and a scripted EIS receiver. The fixture opens the bus client,
 * builds the backends over it, then the capture and coordinator, and pumps both ends of the bus
 * until the session is enabled. From there a test plays the compositor through the portal and the
 * user's input through the receiver. Results are read from three records: the portal's calls, the
 * Bluetooth calls, and the stops and permission outcomes. Bus traffic takes real time, while
 * executor work runs on a virtual timeline.
 */
#include "platform/linux/wayland/wayland_backends.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/keyboard_capture.h"
#include "coordination/input_coordinator.h"
#include "core/absolute_pointer_report.h"
#include "core/multi_device_router.h"
#include "platform/linux/wayland/portal_input_capture.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/recording_bluetooth_input.h"
#include "runtime/virtual_executor.h"
#include "tests/fake_input_capture_portal.h"
#include "tests/session_bus.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeInputCapturePortal;

// Where the phone lies on the desktop plane, worked out from the layout in arrange(): two thirds
// of the display's 1080 is 720 a side, centred at half of 1920 gives x = 960 - 360 = 600, and the
// bottom side gives y = 1080. It must change together with that layout.
constexpr Rect kPhone{600, 1080, 720, 720};
const std::string kKeysReleased = "send 00 00 00 00 00 00 00 00";

// The receiving end of EIS as the test plays it: it hands over what the test says arrived and
// keeps what is held, as the real receiver does.
class PlayedEiInput final : public EiInput {
 public:
  explicit PlayedEiInput(EiInputDelegate& delegate) : delegate_(delegate) {}
  ~PlayedEiInput() override { close(); }

  // Takes over the descriptor, which close() gives back; it never fails, so `why` stays untouched.
  bool connect(int fd, std::string& why) override {
    (void)why;
    fd_ = fd;
    return true;
  }
  void beginCapture(Point cursorPosition) override {
    capturing = true;
    at = cursorPosition;
  }
  // Hands the releases back in the order the keys went down, without going through the delegate.
  // The held list is emptied, so a second call returns nothing.
  std::vector<CaptureEvent> endCapture() override {
    std::vector<CaptureEvent> ups;
    for (const uint16_t key : held) {
      CaptureEvent up;
      up.type = CaptureEventType::keyUp;
      up.keyCode = key;
      ups.push_back(up);
    }
    held.clear();
    capturing = false;
    return ups;
  }
  void close() override {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

  // The held list is updated before the delegate hears of the key and even outside a capture, so
  // an endCapture() made from within the callback already sees the right keys.
  void key(uint16_t keyCode, bool down) {
    CaptureEvent e;
    e.type = down ? CaptureEventType::keyDown : CaptureEventType::keyUp;
    e.keyCode = keyCode;
    if (down)
      held.push_back(keyCode);
    else
      std::erase(held, keyCode);
    if (capturing)
      delegate_.eiDidReceive(e);
  }
  // The position advances even when no capture is running; only the delivery depends on it.
  void move(double dx, double dy) {
    at = {at.x + dx, at.y + dy};
    CaptureEvent e;
    e.type = CaptureEventType::mouseMoved;
    e.deltaX = dx;
    e.deltaY = dy;
    e.location = at;
    if (capturing)
      delegate_.eiDidReceive(e);
  }

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  bool capturing = false;
  Point at;
  std::vector<uint16_t> held;

 private:
  EiInputDelegate& delegate_;
  int fd_ = -1;
};

// The Wayland backends under the real capture and coordinator, the portal on a private bus.
class WaylandBackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon";
    ASSERT_TRUE(portal.ready());
    client = openBusClient(BusKind::session, bus.address());
    ASSERT_NE(client, nullptr);
    backends = std::make_unique<WaylandBackends>(
        *main, timeline, CompositorRules::gnome(),
        std::make_unique<PortalInputCapture>(client, *main, [this] { sd_bus_flush(client); }),
        [this](EiInputDelegate& delegate) {
          // The capture asks for a receiver when the first connection arrives, so `ei` is null
          // until then. The capture owns the object and the raw pointer only lets tests drive it.
          auto made = std::make_unique<PlayedEiInput>(delegate);
          ei = made.get();
          return made;
        });
    WaylandCapture& wayland = *backends->capture;
    capture = std::make_unique<KeyboardCapture>(
        wayland, [&wayland] { return wayland.isAccessibilityTrusted(); }, wayland, activity, *main);
    coordinator = std::make_unique<InputCoordinator>(bluetooth, *capture, wayland, hintPanels,
                                                     *main, timeline);
    coordinator->onStop = [this](std::string_view m) { stops.emplace_back(m); };
    // Set before install(), because the granted outcome is reported while the session is being
    // made and would be lost without a listener.
    wayland.onPermissionOutcome = [this](PermissionOutcome o) { permissions.push_back(o); };
    // As the model does: the displays follow the screens, the doorways the displays.
    (void)backends->screens->observeChanges([this] { arrange(); });
    timeline.advance(1);
    ASSERT_TRUE(capture->install());
    ASSERT_TRUE(waitFor([this] { return backends->capture->isEnabled(); }));
    coordinator->setEnabled(true);
    // Drops what enabling sent, so that each test compares only its own calls.
    bluetooth.calls.clear();
  }
  // Users go before what they use: the coordinator refers to the capture, the capture to the
  // backends, and the backends' portal to the bus client. The client may be null here, as TearDown
  // also runs after a failed assertion in SetUp.
  void TearDown() override {
    coordinator.reset();
    capture.reset();
    backends.reset();
    if (client != nullptr)
      sd_bus_flush_close_unref(client);
  }

  void arrange() {
    const std::vector<DisplayGeometry> displays = backends->screens->displays();
    ASSERT_EQ(displays.size(), 1U);
    const std::vector<RememberedDevice> devices = {RememberedDevice(
        phoneId(), "Phone", true,
        DeviceLayout(displays[0].id, DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0))};
    // The coordinator and the barriers get the same devices and displays, so the doorway that is
    // armed is the one the coordinator routes through.
    coordinator->configure(devices, displays, {phoneId()});
    backends->setArrangement(MultiDeviceRouter(devices, displays, {phoneId()}).portals());
  }

  // Serves the portal, then the client, then due tasks, before testing the condition, so even a
  // condition that is already true gets one full round. The ten seconds are real time; virtual
  // delays pass only through timeline.advance().
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      portal.process();
      while (sd_bus_process(client, nullptr) > 0) {
      }
      timeline.runReady();
      if (done())
        return true;
      pollfd p[] = {{portal.fd(), POLLIN, 0}, {sd_bus_get_fd(client), POLLIN, 0}};
      (void)poll(p, 2, 20);
    }
    return false;
  }

  static Uuid phoneId() { return *Uuid::parse("5E1D3C4B-2A19-4F08-9E7D-6C5B4A392817"); }
  // The expected report for a desktop point, as fractions of the phone: {900, 1082} becomes
  // 300/720, about 0.417 across, and 2/720, about 0.003 down.
  static std::string absoluteAt(Point desktop, bool immediate) {
    const auto bytes = AbsolutePointerReport::data((desktop.x - kPhone.x) / kPhone.width,
                                                   (desktop.y - kPhone.y) / kPhone.height, 0);
    return "absolute" + RecordingBluetoothInput::hex(bytes.value_or(Bytes{})) +
           (immediate ? " now" : "");
  }

  // The bus stays ahead of the portal, whose initializer reads its address, and the timeline ahead
  // of the executor made from it.
  testing::SessionBus bus;
  FakeInputCapturePortal portal{bus.address()};
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  sd_bus* client = nullptr;
  PlayedEiInput* ei = nullptr;
  std::unique_ptr<WaylandBackends> backends;
  FakeProcessActivity activity;
  RecordingBluetoothInput bluetooth;
  FakeHintPanelService hintPanels;
  std::unique_ptr<KeyboardCapture> capture;
  std::unique_ptr<InputCoordinator> coordinator;
  std::vector<std::string> stops;
  std::vector<PermissionOutcome> permissions;
};

TEST_F(WaylandBackendsTest, TheSessionIsArmedAtThePhonesDoorway) {
  EXPECT_THAT(portal.calls, ElementsAre("CreateSession capabilities=3", "GetZones",
                                        "SetPointerBarriers 1 barrier_id=1:600,1080-1319,1080",
                                        "ConnectToEIS", "Enable"));
  EXPECT_THAT(permissions, ElementsAre(PermissionOutcome::granted));
  ASSERT_NE(ei, nullptr);
  EXPECT_TRUE(ei->connected());
  ASSERT_EQ(backends->screens->screens().size(), 1U);
  EXPECT_EQ(backends->screens->screens()[0].frame, (Rect{0, 0, 1920, 1080}));
}

// The dialog's "no" reaches the model as the permission's outcome, which it words itself: no
// second notice of the same thing.
TEST_F(WaylandBackendsTest, ARefusedDialogIsThePermissionsOutcomeNotANotice) {
  std::vector<std::string> notices;
  backends->capture->onNotice = [&](std::string_view text) { notices.emplace_back(text); };
  // Ends the granted session, so that the next install() asks the portal for a new one, which is
  // then answered with the refusal.
  capture->uninstall();
  portal.createResponse = 1;
  (void)capture->install();
  ASSERT_TRUE(waitFor([this] { return permissions.size() == 2; }));
  EXPECT_THAT(permissions, ElementsAre(PermissionOutcome::granted, PermissionOutcome::refused));
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(backends->capture->isAccessibilityTrusted());
}

TEST_F(WaylandBackendsTest, AnActivationEntersThePhoneAndTheReturnReleasesInsideTheDisplay) {
  portal.activated(5, 900, 1080, 1);
  ASSERT_TRUE(waitFor([this] { return capture->forwarding(); }));
  EXPECT_THAT(bluetooth.calls, ElementsAre(kKeysReleased, "activate " + phoneId().uuidString(),
                                           absoluteAt({900, 1082}, true)));
  EXPECT_TRUE(ei->capturing);

  bluetooth.calls.clear();
  ei->key(0, true);  // A
  ei->key(0, false);
  EXPECT_THAT(bluetooth.calls, ElementsAre("send 00 00 04 00 00 00 00 00", kKeysReleased));

  ei->move(4, -10);  // up through the doorway
  // The release is posted for a later turn, so the executor has to run before it shows up in the
  // portal's calls.
  ASSERT_TRUE(waitFor([this] { return portal.calls.back().starts_with("Release"); }));
  // Where the router put the pointer back: 3 points inside the display, under the phone's path.
  EXPECT_THAT(portal.calls.back(),
              ::testing::MatchesRegex("Release activation_id=5 90[0-9.]*,1077"));
  EXPECT_FALSE(capture->forwarding());
  EXPECT_TRUE(stops.empty());
  EXPECT_FALSE(ei->capturing);
}

TEST_F(WaylandBackendsTest, AnActivationNobodyTakesIsGivenBackAtOnce) {
  // With sharing off the handler takes neither crossing move, so the receiver's capture never
  // begins and the pointer returns to y = 1079, the last row above the barrier at 1080.
  coordinator->setEnabled(false);  // sharing off
  portal.activated(6, 900, 1080, 1);
  ASSERT_TRUE(waitFor([this] { return portal.calls.back().starts_with("Release"); }));
  EXPECT_EQ(portal.calls.back(), "Release activation_id=6 900,1079");
  EXPECT_FALSE(capture->forwarding());
  EXPECT_FALSE(ei->capturing);
}

TEST_F(WaylandBackendsTest, KeysHeldWhenTheDesktopEndsTheCaptureAreReleasedFirst) {
  portal.activated(5, 900, 1080, 1);
  ASSERT_TRUE(waitFor([this] { return capture->forwarding(); }));
  ei->key(0, true);  // A and S held through the compositor's cancel chord
  ei->key(1, true);
  bluetooth.calls.clear();
  // The compositor ends the capture itself: the receiver's held keys go through the handler first,
  // and only then is the interruption reported that becomes the stop message.
  portal.deactivated(5);
  ASSERT_TRUE(waitFor([this] { return !capture->forwarding(); }));
  ASSERT_GE(bluetooth.calls.size(), 2U);
  EXPECT_EQ(bluetooth.calls[0], "send 00 00 16 00 00 00 00 00") << "A up, S still down";
  EXPECT_EQ(bluetooth.calls[1], kKeysReleased);
  EXPECT_THAT(stops, ElementsAre(KeyboardCapture::kFocusLostMessage));
  EXPECT_TRUE(ei->held.empty());
  // GNOME 48: no Enable of the old session, a new one instead, and not before the interval even
  // when the owner retries the tap meanwhile.
  EXPECT_EQ(backends->capture->session().state(), InputCaptureSession::State::waiting);
  const auto sessions = [this] {
    return std::count(portal.calls.begin(), portal.calls.end(), "CreateSession capabilities=3");
  };
  EXPECT_EQ(sessions(), 1);
  // Succeeds without a new session: start() leaves a session that is not idle alone, and waiting
  // counts as neither refused nor unusable.
  ASSERT_TRUE(capture->install());
  // Always true, so it serves as a single pumping round in which a premature CreateSession would
  // reach the portal.
  ASSERT_TRUE(waitFor([] { return true; }));
  EXPECT_EQ(sessions(), 1);
  timeline.advance(InputCaptureSession::kRecreateInterval);
  ASSERT_TRUE(waitFor([this] { return backends->capture->isEnabled(); }));
  EXPECT_EQ(sessions(), 2);
  EXPECT_EQ(portal.calls.back(), "Enable");
}

}  // namespace
}  // namespace korvane

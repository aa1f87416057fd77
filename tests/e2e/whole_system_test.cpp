// The whole program on virtual time: the model over the capture on the simulated tap, the cursor
// session on the simulated platform, the coordinator, the Bluetooth facade and transport on the
// simulated stack, and a virtual phone that bonds with us and decodes what it is sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_texts.h"
#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/bluetooth_texts.h"
#include "bluetooth/pairing_diagnostics.h"
#include "capture/capture_event.h"
#include "capture/keyboard_capture.h"
#include "coordination/input_coordinator.h"
#include "platform/sim/scripted_input.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/sim_peripheral.h"
#include "platform/sim/virtual_central.h"
#include "runtime/wall_clock.h"
#include "tests/support/app_model_fixture.h"

namespace korvane {
namespace {

using namespace testing;  // NOLINT: the fixture's phones and screens
using ::testing::IsEmpty;
using ::testing::TestParamInfo;
using ::testing::ValuesIn;
using ::testing::WithParamInterface;
namespace flags = event_flags;

constexpr uint16_t kKeyD = 2;
constexpr uint64_t kControlOption =
    flags::kControl | flags::kLeftControl | flags::kOption | flags::kLeftOption;
constexpr uint8_t kUsageA = 0x04;

class WholeSystemTest : public AppModelFixture {
 public:
  WholeSystemTest() {
    makeBluetooth = [this] {
      auto queue = timeline.makeExecutor("bluetooth");
      bluetoothQueue = queue.get();
      // No home folder: no pairing log file is left behind.
      auto keyboard = std::make_unique<BluetoothKeyboard>(
          *main, std::move(queue), stack, timeline,
          std::make_unique<PairingDiagnostics>(bluetoothLog, timeline.makeExecutor("diagnostics"),
                                               std::nullopt, wallClock));
      return keyboard;
    };
  }

  // The phone goes first (it lives on the facade's executor), then the model, then the stack.
  ~WholeSystemTest() override {
    phones.reset();
    model.reset();
  }

  // The phone bonds with us once we advertise, and subscribes.
  void connectPhone(const Uuid& id = kPhoneA) {
    if (!phones) {
      phones = std::make_unique<VirtualPhones>(stack, *bluetoothQueue, timeline);
      phone = &phones->add(id);
    }
    phone->connect();
    timeline.advance(0.5);
    ASSERT_EQ(phone->state(), VirtualCentral::State::subscribed);
  }

  // Started with phone A remembered under the primary display, bonded and ready.
  void startWithPhone(bool autoReconnect = true) {
    storeDevices({RememberedDevice(kPhoneA, "iPhone", true, underPrimary())}, true, autoReconnect);
    start();
    connectPhone();
    ASSERT_EQ(model->status(model->settings().devices[0]), app_text::kStatusReady);
  }

  // Lets the reports travel the link.
  void settle(double seconds = 0.2) { timeline.advance(seconds); }

  // What the computer's application sees (nothing when withheld).
  std::optional<CaptureEvent> deliver(const CaptureEvent& event) {
    auto passed = tap.deliver(event);
    timeline.runReady();
    return passed;
  }

  void type(std::string_view text) {
    for (const auto& step : ScriptedInput::typing(text))
      EXPECT_FALSE(deliver(step.event));
    settle(1);
  }

  // Moves the computer's pointer by `delta` while it is held on the phone.
  void move(Point delta, std::optional<int64_t> draggedButton = std::nullopt) {
    const Point at = *inputPlatform.cursor;
    deliver(draggedButton ? sim_events::drag(*draggedButton, at, delta)
                          : sim_events::mouseMove(at, delta));
    timeline.advance(0.01);
  }

  [[nodiscard]] const VirtualPhone& onPhone() const { return *phone->phone(); }

  // Nothing is pressed on the phone and the computer has its cursor back.
  void expectNothingHeld() {
    EXPECT_EQ(model->activeID(), std::nullopt);
    EXPECT_THAT(onPhone().keys(), IsEmpty());
    EXPECT_EQ(onPhone().modifiers(), 0);
    EXPECT_EQ(onPhone().buttons(), 0);
    EXPECT_FALSE(inputPlatform.hidden);
    EXPECT_TRUE(inputPlatform.associated);
  }

  RecordingSystemLog bluetoothLog;
  SystemWallClock wallClock;
  SimPeripheralStack stack{timeline};
  VirtualExecutor* bluetoothQueue = nullptr;  // owned by the facade
  std::unique_ptr<VirtualPhones> phones;
  VirtualCentral* phone = nullptr;
};

TEST_F(WholeSystemTest, FromFirstConnectionToLeavingThroughTheEdge) {
  start();
  connectPhone();
  // Connected but not remembered: offered to be added, sent nothing.
  ASSERT_EQ(model->candidates().size(), 1u);
  EXPECT_EQ(model->candidates()[0].id, kPhoneA);
  ASSERT_TRUE(model->addDevice(kPhoneA, "iPhone"));
  EXPECT_EQ(model->settings().devices[0].layout, underPrimary());
  settle();
  EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusReady);

  // Across the bottom edge at x = 900: 300 of the phone's 720 points from its left edge.
  ASSERT_TRUE(crossBottomEdge(900));
  EXPECT_EQ(model->activeID(), kPhoneA);
  EXPECT_TRUE(inputPlatform.hidden);
  settle();
  const Point crossing = onPhone().pointer();
  EXPECT_NEAR(crossing.x, 300.0 / 720.0 * VirtualPhone::kScreenWidth, 0.05);
  EXPECT_LT(crossing.y, 5);  // just inside the top edge

  type("Hello, World!");
  EXPECT_EQ(onPhone().text(), "Hello, World!");
  EXPECT_THAT(onPhone().keys(), IsEmpty());

  EXPECT_FALSE(deliver(sim_events::buttonDown(0)));
  EXPECT_FALSE(deliver(sim_events::buttonUp(0)));
  settle();
  ASSERT_EQ(onPhone().gestures().size(), 1u);
  EXPECT_TRUE(onPhone().gestures()[0].isClick());
  EXPECT_EQ(onPhone().gestures()[0].from, crossing);

  // Down into the phone, then a drag to the right and further down.
  for (int i = 0; i < 20; ++i)
    move({0, 20});
  const Point dragStart = onPhone().pointer();
  EXPECT_GT(dragStart.y, crossing.y + 100);
  EXPECT_FALSE(deliver(sim_events::buttonDown(0)));
  for (int i = 0; i < 10; ++i)
    move({10, 5}, 0);
  EXPECT_FALSE(deliver(sim_events::buttonUp(0)));
  settle();
  ASSERT_EQ(onPhone().gestures().size(), 2u);
  const auto drag = onPhone().gestures()[1];
  EXPECT_FALSE(drag.isClick());
  EXPECT_EQ(drag.from, dragStart);
  EXPECT_GT(drag.to.x, drag.from.x + 20);
  EXPECT_GT(drag.to.y, drag.from.y + 10);

  EXPECT_FALSE(deliver(sim_events::scrollLines(-3)));
  settle();
  EXPECT_NE(onPhone().wheel(), 0);
  EXPECT_EQ(onPhone().pan(), 0);

  // Back up and out through the top of the phone, into the display.
  for (int i = 0; i < 100 && model->activeID(); ++i)
    move({0, -30});
  settle();
  EXPECT_EQ(model->activeID(), std::nullopt);
  expectNothingHeld();
  ASSERT_TRUE(inputPlatform.cursor);
  EXPECT_LT(inputPlatform.cursor->y, 1080);
  EXPECT_GE(inputPlatform.cursor->x, 600);
  EXPECT_LE(inputPlatform.cursor->x, 1320);
  EXPECT_EQ(model->message(), std::nullopt);
  // The computer's pointer moves on the computer again.
  EXPECT_TRUE(deliver(sim_events::mouseMove({900, 500}, {0, -3})));
  EXPECT_THAT(stack.strays(), IsEmpty());
}

// Two phones, one under the display and one to its right: each gets only what was typed while
// the pointer was on it.
TEST_F(WholeSystemTest, EachPhoneGetsOnlyItsOwnInput) {
  const DeviceLayout right(kPrimaryScreen.uuidString(), DeviceSide::right, 0.5, 2.0 / 3.0,
                           2.0 / 3.0);
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary()),
                RememberedDevice(kPhoneB, "B", true, right)});
  start();
  connectPhone(kPhoneA);
  auto& second = phones->add(kPhoneB);
  second.connect();
  settle(0.5);
  ASSERT_EQ(second.state(), VirtualCentral::State::subscribed);
  ASSERT_EQ(model->connection().readyIDs(), (std::set<Uuid>{kPhoneA, kPhoneB}));

  ASSERT_TRUE(crossBottomEdge(900));
  EXPECT_EQ(model->activeID(), kPhoneA);
  type("Hi");
  for (int i = 0; i < 100 && model->activeID(); ++i)
    move({0, -30});
  ASSERT_EQ(model->activeID(), std::nullopt);

  timeline.advance(0.2);  // past the cooldown
  windowing.active = true;
  inputPlatform.cursor = Point{1919.5, 540};
  EXPECT_FALSE(deliver(sim_events::mouseMove({1919.5, 540}, {3, 0})));
  EXPECT_EQ(model->activeID(), kPhoneB);
  type("there");
  settle();

  EXPECT_EQ(onPhone().text(), "Hi");
  EXPECT_EQ(second.phone()->text(), "there");
  EXPECT_THAT(stack.strays(), IsEmpty());
}

// The visit the program plays when it has no desktop input: it must really reach the phone.
TEST_F(WholeSystemTest, TheScriptedVisitTypesClicksDragsScrollsAndComesBack) {
  startWithPhone();
  windowing.grantsActivation = true;
  ScriptedInput script(tap, inputPlatform, *main);
  bool done = false;
  script.play(ScriptedInput::visit(model->settings().devices[0].layout, kPrimary.frame),
              [&] { done = true; });
  timeline.advance(10);
  ASSERT_TRUE(done);
  EXPECT_EQ(onPhone().text(), "Hello, World!");
  ASSERT_EQ(onPhone().gestures().size(), 2u);
  EXPECT_TRUE(onPhone().gestures()[0].isClick());
  EXPECT_FALSE(onPhone().gestures()[1].isClick());
  EXPECT_NE(onPhone().wheel(), 0);
  expectNothingHeld();
  EXPECT_EQ(model->message(), std::nullopt);
}

// Every way a stay on the phone ends while a key and a button are held there.
struct Ending {
  const char* name;
  bool autoReconnect;
  std::function<void(WholeSystemTest&)> act;
  std::optional<std::string_view> message;
};

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

class EndingTest : public WholeSystemTest, public WithParamInterface<Ending> {};

TEST_P(EndingTest, LeavesNothingHeldAndSaysWhy) {
  startWithPhone(GetParam().autoReconnect);
  ASSERT_TRUE(crossBottomEdge(900));
  EXPECT_FALSE(deliver(sim_events::keyDown(0)));
  EXPECT_FALSE(deliver(sim_events::buttonDown(0)));
  settle();
  ASSERT_EQ(onPhone().keys(), std::set<uint8_t>{kUsageA});
  ASSERT_EQ(onPhone().buttons(), 1);

  GetParam().act(*this);
  settle(1);
  expectNothingHeld();
  EXPECT_EQ(model->message(), GetParam().message);
  EXPECT_THAT(stack.strays(), IsEmpty());
}

std::vector<Ending> endings() {
  return {
      Ending{"EmergencyShortcut", true,
             [](WholeSystemTest& t) {
               EXPECT_FALSE(
                   t.deliver(sim_events::keyDown(KeyboardCapture::kEscapeKeyCode, kControlOption)));
             },
             KeyboardCapture::kShortcutStopMessage},
      Ending{"SharingShortcut", true,
             [](WholeSystemTest& t) {
               EXPECT_FALSE(t.deliver(sim_events::keyDown(kKeyD, kControlOption)));
               EXPECT_FALSE(t.model->settings().sharingEnabled);
             },
             std::nullopt},
      Ending{"Sleep", true,
             [](WholeSystemTest& t) {
               t.session.send(SessionEvent::willSleep);
               EXPECT_FALSE(t.model->settings().sharingEnabled);
             },
             app_text::kSessionPaused},
      Ending{"LostPermission", true,
             [](WholeSystemTest& t) {
               t.inputPlatform.trusted = false;
               t.timeline.advance(AppModel::kSafetyInterval);
               EXPECT_FALSE(t.model->settings().sharingEnabled);
               EXPECT_FALSE(t.tap.installed());
             },
             InputCoordinator::kPermissionMessage},
      Ending{"StalledLink", true,
             [](WholeSystemTest& t) {
               t.phone->link().blockLink(3);
               EXPECT_FALSE(t.deliver(sim_events::keyDown(11)));
               t.timeline.advance(BluetoothTransport::kStallTimeout + 0.1);
               EXPECT_EQ(t.model->activeID(), std::nullopt);
               // The releases reach the phone once the link takes notifications again.
               t.timeline.advance(3);
             },
             bluetooth_text::kStalled},
      Ending{"DisconnectWithoutAutoReconnect", false,
             [](WholeSystemTest& t) {
               t.phone->disconnect();
               t.settle();
               // Back in range: still not entered until the user acts.
               t.connectPhone();
               EXPECT_EQ(t.model->status(t.model->settings().devices[0]),
                         app_text::kStatusAwaitingReenable);
               EXPECT_FALSE(t.crossBottomEdge(900));
             },
             bluetooth_text::kPeersChanged},
      Ending{"LeaseExpiry", true,
             [](WholeSystemTest& t) {
               t.timeline.advance(InputCoordinator::kLeaseTimeout + AppModel::kSafetyInterval);
             },
             std::nullopt},
      Ending{"DisplayChange", true,
             [](WholeSystemTest& t) {
               t.screens.changeScreens({kPrimary, kSide});
               t.timeline.runReady();
               EXPECT_EQ(t.model->displays().size(), 2u);
             },
             std::nullopt},
  };
}

std::string endingName(const TestParamInfo<Ending>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(WholeSystem, EndingTest, ValuesIn(endings()), endingName);

}  // namespace
}  // namespace korvane

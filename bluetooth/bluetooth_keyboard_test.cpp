#include "bluetooth/bluetooth_keyboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_texts.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "platform/sim/sim_peripheral.h"
#include "runtime/system_log.h"
#include "runtime/virtual_executor.h"
#include "tests/support/transport_fixture.h"

namespace korvane {
namespace {

namespace text = bluetooth_text;
using ::testing::ElementsAre;
using testing::phoneId;

class BluetoothKeyboardTest : public ::testing::Test {
 protected:
  BluetoothKeyboardTest() {
    auto queue = timeline.makeExecutor("bluetooth");
    bluetooth = queue.get();
    keyboard = std::make_unique<BluetoothKeyboard>(
        *main, std::move(queue), stack, timeline,
        std::make_unique<PairingDiagnostics>(systemLog, timeline.makeExecutor("diagnostics"),
                                             std::nullopt, wallClock));
    keyboard->onChange = [this](const BluetoothSnapshot& snapshot) {
      EXPECT_TRUE(main->isCurrent());
      snapshots.push_back(snapshot);
    };
    keyboard->onInterruption = [this](std::string_view message) {
      EXPECT_TRUE(main->isCurrent());
      interruptions.emplace_back(message);
    };
  }

  void run() { timeline.runReady(); }

  // The database's characteristic for a Report Reference.
  CharacteristicRef report(uint8_t id, uint8_t type = 1) {
    return stack.characteristic(gattUuid(0x2A4D), Bytes{id, type});
  }

  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  RecordingSystemLog systemLog;
  SystemWallClock wallClock;
  SimPeripheralStack stack{timeline};
  VirtualExecutor* bluetooth = nullptr;
  std::unique_ptr<BluetoothKeyboard> keyboard;
  std::vector<BluetoothSnapshot> snapshots;
  std::vector<std::string> interruptions;
};

TEST_F(BluetoothKeyboardTest, CallsRunOnTheBluetoothExecutorInOrder) {
  keyboard->start();
  EXPECT_EQ(stack.managersCreated(), 0u);  // queued, not run
  run();
  auto& phone = stack.central(phoneId('A'), testing::kWideLink);
  keyboard->allow({phone.id()});
  phone.subscribe(report(1));
  run();
  keyboard->activate(phone.id());
  keyboard->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});
  keyboard->send(Bytes{0, 0, 5, 0, 0, 0, 0, 0});
  keyboard->releaseInput();
  EXPECT_EQ(phone.received(report(1)).size(), 1u);  // only the subscription's release so far
  run();
  EXPECT_THAT(phone.received(report(1)),
              ElementsAre(KeyboardReport::released(), Bytes{0, 0, 4, 0, 0, 0, 0, 0},
                          Bytes{0, 0, 5, 0, 0, 0, 0, 0}, KeyboardReport::released()));
}

TEST_F(BluetoothKeyboardTest, SnapshotsReachTheMainExecutorOnlyWhenTheyChange) {
  keyboard->start();
  run();
  const auto settled = snapshots.size();
  ASSERT_GT(settled, 0u);
  EXPECT_TRUE(snapshots.back().running);
  EXPECT_TRUE(snapshots.back().advertising);
  EXPECT_EQ(snapshots.back().status, text::kWaitingForPairing);
  EXPECT_EQ(snapshots.back().state, 5);
  EXPECT_EQ(snapshots.back().authorization, 3);
  for (std::size_t i = 1; i < snapshots.size(); ++i)
    EXPECT_NE(snapshots[i], snapshots[i - 1]);

  // Reads change nothing a snapshot shows, though each one reports a change.
  auto& phone = stack.central(phoneId('A'));
  phone.read(stack.characteristic(gattUuid(0x2A4A)));
  phone.read(stack.characteristic(gattUuid(0x2A19)));
  run();
  EXPECT_EQ(snapshots.size(), settled);
}

TEST_F(BluetoothKeyboardTest, HostsAreListedInIdOrderWithWhatTheyCanTake) {
  keyboard->start();
  run();
  auto& c = stack.central(phoneId('C'), testing::kWideLink);
  auto& a = stack.central(phoneId('A'), testing::kWideLink);
  auto& b = stack.central(phoneId('B'), testing::kWideLink);
  const auto input = report(1);
  const auto pointer = report(2);
  const auto absolute = report(3);
  for (auto* phone : {&c, &a, &b}) {
    phone->subscribe(input);
    phone->subscribe(pointer);
    phone->subscribe(absolute);
  }
  run();
  b.unsubscribe(pointer);                                       // keyboard without mouse
  c.write({{stack.characteristic(gattUuid(0x2A4E)), 0, {0}}});  // boot protocol
  run();

  ASSERT_FALSE(snapshots.empty());
  const auto& hosts = snapshots.back().hosts;
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], (BluetoothHost{a.id(), true, true, true}));
  EXPECT_EQ(hosts[1], (BluetoothHost{b.id(), true, false, true}));
  EXPECT_EQ(hosts[2], (BluetoothHost{c.id(), false, false, false}));  // subscribed to report only
  EXPECT_EQ(snapshots.back().readyIDs(), (std::set<Uuid>{a.id()}));
}

TEST_F(BluetoothKeyboardTest, InterruptionsHopToTheMainExecutorUndeduplicated) {
  keyboard->start();
  run();
  stack.setState(PeripheralState::poweredOff);
  stack.setState(PeripheralState::poweredOff);
  EXPECT_EQ(interruptions.size(), 1u);  // the first from start(); the rest still queued
  run();
  EXPECT_THAT(interruptions,
              ElementsAre(std::string(text::kStateChanged), std::string(text::kStateChanged),
                          std::string(text::kStateChanged)));
}

TEST_F(BluetoothKeyboardTest, StopWaitsAndAStartAfterItMakesAFreshManager) {
  keyboard->start();
  run();
  auto& phone = stack.central(phoneId('A'), testing::kWideLink);
  keyboard->allow({phone.id()});
  const auto input = report(1);
  phone.subscribe(input);
  run();
  keyboard->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});  // queued before the stop, so sent before it

  keyboard->stop();
  EXPECT_FALSE(stack.manager());  // stopped when stop() returned
  EXPECT_THAT(phone.received(input),
              ElementsAre(KeyboardReport::released(), Bytes{0, 0, 4, 0, 0, 0, 0, 0},
                          KeyboardReport::released()));
  keyboard->start();
  run();
  EXPECT_EQ(stack.managersCreated(), 2u);
  EXPECT_TRUE(snapshots.back().running);
  EXPECT_TRUE(snapshots.back().advertising);
}

TEST_F(BluetoothKeyboardTest, NothingArrivesAfterTheFacadeIsGone) {
  keyboard->start();
  run();
  stack.setState(PeripheralState::poweredOff);
  keyboard.reset();
  const auto before = snapshots.size();
  run();
  EXPECT_EQ(snapshots.size(), before);
  EXPECT_EQ(interruptions.size(), 1u);
}

TEST_F(BluetoothKeyboardTest, AbsoluteReportsCarryTheirSubmissionTime) {
  keyboard->start();
  run();
  auto& phone = stack.central(phoneId('A'), testing::kWideLink);
  keyboard->allow({phone.id()});
  for (uint8_t id = 1; id <= 3; ++id)
    phone.subscribe(report(id));
  run();
  keyboard->activate(phone.id());
  keyboard->sendAbsolute(*AbsolutePointerReport::data(0.1, 0.1, 0), false);
  timeline.advance(0.004);  // the queue is busy for 4 ms
  keyboard->releaseInput();
  run();
  bool found = false;
  for (const auto& entry : systemLog.entries()) {
    found = found || entry.message.find("MOTION reports=1 accepted=1 ") == 0;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(phone.received(report(3)).back(), *AbsolutePointerReport::data(0.1, 0.1, 0));
}

}  // namespace
}  // namespace korvane

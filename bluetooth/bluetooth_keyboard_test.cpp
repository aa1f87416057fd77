#include "bluetooth/bluetooth_keyboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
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

// The Bluetooth executor, counting the work it runs: each item is one wake-up of its thread.
class CountingExecutor final : public Executor {
 public:
  explicit CountingExecutor(std::unique_ptr<VirtualExecutor> inner) : inner_(std::move(inner)) {}
  void post(Work work) override { inner_->post(counted(std::move(work))); }
  TimerId schedule(double delay, double leeway, Work work) override {
    return inner_->schedule(delay, leeway, counted(std::move(work)));
  }
  bool cancel(TimerId timer) override { return inner_->cancel(timer); }
  bool sync(Work work) override { return inner_->sync(std::move(work)); }
  [[nodiscard]] bool isCurrent() const override { return inner_->isCurrent(); }

  std::size_t runs = 0;

 private:
  Work counted(Work work) {
    return [this, work = std::move(work)] {
      ++runs;
      work();
    };
  }
  std::unique_ptr<VirtualExecutor> inner_;
};

class BluetoothKeyboardTest : public ::testing::Test {
 protected:
  BluetoothKeyboardTest() {
    auto queue = std::make_unique<CountingExecutor>(timeline.makeExecutor("bluetooth"));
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
  CountingExecutor* bluetooth = nullptr;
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

// While motion flows the Bluetooth executor takes it at the link's send slots (a 15 ms interval
// split four ways), merged: each slot sends the newest position, and the executor wakes once a
// slot rather than once a move. A key goes at once, between slots; the move beside it waits.
TEST_F(BluetoothKeyboardTest, MotionLeavesAtTheLinksSlotsAsTheNewestPositionKeysAtOnce) {
  keyboard->start();
  run();
  constexpr double kSlot = 0.015 / 4;
  const double connected = timeline.uptime();
  auto& phone = stack.central(phoneId('A'), SimLink{4, 0.015});
  keyboard->allow({phone.id()});
  for (uint8_t id = 1; id <= 3; ++id)
    phone.subscribe(report(id));
  run();
  keyboard->activate(phone.id());
  run();
  // Half a millisecond into a slot of an interval whose budget the subscription's releases have
  // not used.
  timeline.advance(0.015);
  timeline.advance(phone.nextSlot(timeline.uptime()) + 0.0005 - timeline.uptime());

  const auto absolute = report(3);
  const std::size_t before = stack.notifications().size();
  const std::size_t runsBefore = bluetooth->runs;
  std::vector<std::pair<double, Bytes>> submitted;  // time, position
  for (int i = 0; i < 30; ++i) {
    submitted.emplace_back(timeline.uptime(), *AbsolutePointerReport::data(0.01 * (i + 1), 0.5, 0));
    keyboard->sendAbsolute(submitted.back().second, false);
    run();
    timeline.advance(0.001);
  }
  const std::size_t runs = bluetooth->runs - runsBefore;

  std::vector<SimNotification> sent;
  for (std::size_t i = before; i < stack.notifications().size(); ++i) {
    if (stack.notifications()[i].characteristic == absolute)
      sent.push_back(stack.notifications()[i]);
  }
  ASSERT_GE(sent.size(), 2u);
  EXPECT_DOUBLE_EQ(sent.front().time, submitted.front().first);  // the first move at once
  EXPECT_EQ(sent.front().value, submitted.front().second);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    const double intoSlot = std::fmod(sent[i].time - connected + 1e-9, kSlot);
    EXPECT_LT(intoSlot, 1e-6) << "at " << sent[i].time - connected;
    Bytes newest;
    for (const auto& [at, position] : submitted) {
      if (at <= sent[i].time + 1e-9)
        newest = position;
    }
    EXPECT_EQ(sent[i].value, newest) << "at " << sent[i].time - connected;
  }
  EXPECT_EQ(sent.back().value, submitted.back().second);  // nothing lost at the end
  // 30 ms of motion spans 8 slots: one wake each, and one for the first move.
  EXPECT_EQ(sent.size(), 9u);
  EXPECT_LE(runs, sent.size() + 1);

  // A move and a key between slots: the key goes at once, the move waits for the slot rather
  // than taking a second packet of the link now.
  const double keyAt = timeline.uptime();
  const Bytes last = *AbsolutePointerReport::data(0.9, 0.5, 0);
  const Bytes key{0, 0, 4, 0, 0, 0, 0, 0};
  keyboard->sendAbsolute(last, false);
  keyboard->send(key);
  run();
  ASSERT_FALSE(stack.notifications().empty());
  EXPECT_EQ(stack.notifications().back().value, key);
  EXPECT_DOUBLE_EQ(stack.notifications().back().time, keyAt);
  const std::size_t afterKey = stack.notifications().size();
  timeline.advance(phone.nextSlot(keyAt) - keyAt);
  ASSERT_EQ(stack.notifications().size(), afterKey + 1);
  EXPECT_EQ(stack.notifications().back().value, last);
  EXPECT_GT(stack.notifications().back().time, keyAt);
}

// Keys beside a motion stream take packets of the link's budget, so a slot's position is refused
// and sent when the link has room again, at the next event. That position takes the slot's share:
// the interval after it sees no more than it carries, so the refusal does not repeat in every
// interval after it (with slots a quarter slot after the events, where a cascade would last).
TEST_F(BluetoothKeyboardTest, APositionSentAfterARefusalTakesItsSlotsShare) {
  keyboard->start();
  run();
  auto& phone = stack.central(phoneId('A'), SimLink{4, 0.015, 0.25});
  keyboard->allow({phone.id()});
  for (uint8_t id = 1; id <= 3; ++id)
    phone.subscribe(report(id));
  run();
  keyboard->activate(phone.id());
  timeline.advance(0.03);
  const std::size_t refusedBefore = stack.refusals();
  for (int i = 0; i < 90; ++i) {
    keyboard->sendAbsolute(*AbsolutePointerReport::data(0.005 * (i + 1), 0.5, 0), false);
    if (i == 2 || i == 4)
      keyboard->send(Bytes{0, 0, static_cast<uint8_t>(i == 2 ? 4 : 0), 0, 0, 0, 0, 0});
    run();
    timeline.advance(0.001);
  }
  timeline.advance(0.004);  // the last slot
  EXPECT_EQ(stack.refusals() - refusedBefore, 1u);
  EXPECT_EQ(stack.notifications().back().value, *AbsolutePointerReport::data(0.45, 0.5, 0));
}

}  // namespace
}  // namespace korvane

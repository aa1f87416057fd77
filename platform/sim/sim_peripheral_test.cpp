/*
 * Checks the simulated stack on virtual time: calls to the delegate wait on the executor until a
 * test runs or advances the timeline, while what a link took or refused can be read from the stack
 * at once. The fixture starts powered on, with one service in the database and the first delegate
 * calls already run. A phone connects at the moment a test first asks the stack for it, and that
 * moment fixes where its connection events fall. Sends then go through the manager, and their
 * results are compared with the stack's records and the times the delegate noted.
 */
#include "platform/sim/sim_peripheral.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// Counts what the stack tells it and answers every request with success.
class RecordingDelegate final : public PeripheralManagerDelegate {
 public:
  void didUpdateState(PeripheralManager& manager) override { states.push_back(&manager); }
  void didAddService(PeripheralManager&,
                     const GattService&,
                     const std::optional<PeripheralError>& error) override {
    added.push_back(!error.has_value());
  }
  void didStartAdvertising(PeripheralManager&, const std::optional<PeripheralError>&) override {}
  void didSubscribe(PeripheralManager&, const Central&, const CharacteristicRef&) override {
    ++subscribed;
  }
  void didUnsubscribe(PeripheralManager&, const Central&, const CharacteristicRef&) override {}
  void isReadyToUpdateSubscribers(PeripheralManager&) override {
    readyAt.push_back(clock->uptime());
  }
  void didChangeNotifyReach(PeripheralManager&) override {}
  void didReceiveRead(PeripheralManager& manager, AttRequest request) override {
    // The value read travels back to the stack inside the request given to respond().
    request.value = {7};
    manager.respond(request, AttResult::success);
    manager.respond(request, AttResult::success);  // a second answer is a fault the stack counts
  }
  void didReceiveWrites(PeripheralManager& manager, std::vector<AttRequest> requests) override {
    manager.respond(requests.front(), AttResult::success);
  }

  // Must be set before the first ready call, which uses it without a check; the fixture does so
  // before it makes the manager.
  const Clock* clock = nullptr;
  // Addresses only: the list keeps no manager alive, so its entries are for comparing, not for
  // following.
  std::vector<PeripheralManager*> states;
  std::vector<bool> added;
  int subscribed = 0;
  std::vector<double> readyAt;
};

class SimPeripheralTest : public ::testing::Test {
 protected:
  SimPeripheralTest() {
    delegate->clock = &timeline;
    manager = stack.create(delegate, *executor, true);
    auto characteristic = std::make_shared<GattCharacteristic>();
    characteristic->uuid = gattUuid(0x2A4D);
    characteristic->properties = GattProperty::read | GattProperty::notify;
    // Has no stored value, so a read of it goes to the delegate; `name` below has one, and the
    // stack answers for it.
    input = characteristic;
    auto stored = std::make_shared<GattCharacteristic>();
    stored->uuid = gattUuid(0x2A29);
    stored->properties = GattProperty::read;
    stored->value = Bytes{'K', 'o'};
    name = stored;
    manager->addService(GattService{gattUuid(0x1812), true, {input, name}});
    // Runs the calls the setup queued, so a test starts with exactly one entry in `states`.
    timeline.runReady();
  }

  // Notifies until the link refuses; answers how many it took.
  int fill(const Central& central) {
    // Virtual time stands still during the loop, so the link's capacity is not renewed and the
    // loop ends. The call that ends it counts as one refusal.
    int taken = 0;
    while (manager->updateValue(Bytes{1}.span(), input, central))
      ++taken;
    return taken;
  }

  // Members are destroyed in reverse order: the manager before the stack that made it and the
  // executor it refers to, the timeline last.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> executor = timeline.makeExecutor("bluetooth");
  SimPeripheralStack stack{timeline};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<PeripheralManager> manager;
  CharacteristicRef input;
  CharacteristicRef name;
};

TEST_F(SimPeripheralTest, LinkTakesCapacityPerEventAndCallsReadyAtTheNextEvent) {
  auto& phone = stack.central(Uuid::random(), SimLink{4, 0.015});
  ASSERT_TRUE(phone.subscribe(input));
  timeline.runReady();
  const double start = timeline.uptime();

  EXPECT_EQ(fill(phone.central()), 4);
  EXPECT_FALSE(manager->updateValue(Bytes{1}.span(), input, phone.central()));  // still refused
  timeline.advance(0.1);
  ASSERT_EQ(delegate->readyAt.size(), 1u);  // once per episode
  EXPECT_DOUBLE_EQ(delegate->readyAt[0], start + 0.015);
  // Counting starts here, so `heard` covers only the second four while notifications() holds all
  // eight.
  std::size_t heard = 0;
  stack.onNotification = [&](const SimNotification& n) {
    EXPECT_EQ(n.central, phone.id());
    ++heard;
  };
  EXPECT_EQ(fill(phone.central()), 4);
  EXPECT_EQ(heard, 4u);
  EXPECT_EQ(stack.notifications().size(), 8u);
  // One refusal ends each of the two fill() calls, and the extra send between them is the third.
  EXPECT_EQ(stack.refusals(), 3u);
}

// A notification leaves at the first connection event after the link took it; one taken at the
// instant of an event has missed that event.
TEST_F(SimPeripheralTest, TakenNotificationsLeaveAtTheNextConnectionEvent) {
  auto& phone = stack.central(Uuid::random(), SimLink{4, 0.015});
  ASSERT_TRUE(phone.subscribe(input));
  timeline.runReady();
  const double connected = timeline.uptime();
  std::vector<double> delivered;
  stack.onNotification = [&](const SimNotification& n) { delivered.push_back(n.deliveredAt); };
  struct Case {
    double at;  // after the connection
    double leaves;
  };
  // A send at 0.015 misses the event of that instant and leaves at 2 × 0.015 = 0.030. At 0.1 six
  // events have passed, and the seventh falls at 7 × 0.015 = 0.105.
  const Case cases[] = {
      {0.0, 0.015}, {0.001, 0.015}, {0.0149, 0.015}, {0.015, 0.030}, {0.0299, 0.030}, {0.1, 0.105},
  };
  for (const auto& c : cases) {
    // Advances by what is left to the case's time, so the cases must stand in rising order.
    timeline.advance(connected + c.at - timeline.uptime());
    delivered.clear();
    ASSERT_TRUE(manager->updateValue(Bytes{1}.span(), input, phone.central())) << c.at;
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NEAR(delivered[0] - connected, c.leaves, 1e-9) << c.at;
  }
  // The handler refers to `delivered`, which ends with this body while the stack lives on in the
  // fixture.
  stack.onNotification = nullptr;
}

TEST_F(SimPeripheralTest, SendSlotsSplitTheIntervalByWhatAnEventCarries) {
  auto& phone = stack.central(Uuid::random(), SimLink{4, 0.015});
  const double connected = timeline.uptime();
  struct Case {
    double after;
    double slot;
  };
  // Four slots in 0.015 are 0.00375 apart. The slot is strictly later than `after`: asked at
  // 0.00375, the answer is 0.0075.
  const Case cases[] = {{0.0, 0.00375}, {0.001, 0.00375}, {0.00375, 0.0075}, {0.0149, 0.015}};
  for (const auto& c : cases)
    EXPECT_NEAR(phone.nextSlot(connected + c.after) - connected, c.slot, 1e-9) << c.after;
  phone.setLink(SimLink{4, 0.015, 0.5});  // half a slot after each event
  EXPECT_NEAR(phone.nextSlot(connected) - connected, 0.001875, 1e-9);
  // The last slot of the first interval is 0.001875 + 3 × 0.00375 = 0.013125, already past, so the
  // answer is the first of the next: 0.015 + 0.001875.
  EXPECT_NEAR(phone.nextSlot(connected + 0.0149) - connected, 0.016875, 1e-9);
}

// The transport may drop its manager and executor without stopping (a refusal's ready call still
// pending); the next session must not reach into the executor that went.
TEST_F(SimPeripheralTest, AManagerGoneWithItsExecutorLeavesNoReadyCallBehind) {
  auto& phone = stack.central(Uuid::random(), SimLink{4, 0.015});
  ASSERT_TRUE(phone.subscribe(input));
  timeline.runReady();
  EXPECT_EQ(fill(phone.central()), 4);
  // The manager goes first because it holds a reference to the executor.
  manager.reset();
  executor.reset();

  auto next = timeline.makeExecutor("next");
  manager = stack.create(delegate, *next, true);
  manager->addService(GattService{gattUuid(0x1812), true, {input, name}});
  timeline.runReady();
  // Succeeds only if the old subscription is gone, since subscribing twice answers false.
  ASSERT_TRUE(phone.subscribe(input));
  timeline.advance(0.1);
  // The event at which the old refusal would have called ready has passed by now, without a call.
  EXPECT_TRUE(delegate->readyAt.empty());
  EXPECT_EQ(fill(phone.central()), 4);
  timeline.advance(0.1);
  EXPECT_EQ(delegate->readyAt.size(), 1u);  // the new manager's refusal
  // The manager refers to `next`, a local that ends before the fixture's members do.
  manager.reset();
}

TEST_F(SimPeripheralTest, BlockedLinkRefusesUntilTheFirstEventAfterTheFault) {
  auto& phone = stack.central(Uuid::random(), SimLink{4, 0.015});
  ASSERT_TRUE(phone.subscribe(input));
  timeline.runReady();
  const double start = timeline.uptime();
  phone.blockLink(0.1);

  // Nothing was sent before, so the block alone causes this refusal, not a used-up capacity.
  EXPECT_EQ(fill(phone.central()), 0);
  timeline.advance(0.2);
  ASSERT_EQ(delegate->readyAt.size(), 1u);
  EXPECT_NEAR(delegate->readyAt[0], start + 0.105, 1e-9);  // the 7th event is the first after 0.1
  EXPECT_EQ(fill(phone.central()), 4);
}

TEST_F(SimPeripheralTest, NotificationToACentralNotSubscribedIsRecordedAsStray) {
  auto& phone = stack.central(Uuid::random());
  // The link takes the value, so the answer is true, but the stack files it as a stray instead of
  // a notification.
  EXPECT_TRUE(manager->updateValue(Bytes{1}.span(), input, phone.central()));
  EXPECT_TRUE(stack.notifications().empty());
  EXPECT_EQ(stack.strays().size(), 1u);
}

TEST_F(SimPeripheralTest, StoredValuesAreAnsweredByTheStackAndDynamicOnesOnceByTheDelegate) {
  auto& phone = stack.central(Uuid::random());
  // The stored value has two bytes: offset 1 leaves the last one, offset 3 lies beyond the end.
  const auto stored = phone.read(name, 1);
  const auto beyond = phone.read(name, 3);
  const auto dynamic = phone.read(input);
  timeline.runReady();

  EXPECT_EQ(stack.response(stored)->value, (Bytes{'o'}));
  EXPECT_EQ(stack.response(beyond)->result, AttResult::invalidOffset);
  EXPECT_EQ(stack.response(dynamic)->value, (Bytes{7}));
  EXPECT_EQ(stack.unanswered(), 0u);
  EXPECT_EQ(stack.badResponses(), 1u);
  // `name` has no write property, so the stack refuses by itself and the answer is there without
  // running the timeline.
  EXPECT_EQ(stack.response(phone.write({{name, 0, Bytes{1}}}))->result,
            AttResult::writeNotPermitted);
}

TEST_F(SimPeripheralTest, CallsQueuedBeforeTheDelegateIsClearedStillNameTheOldManager) {
  stack.setState(PeripheralState::poweredOff);
  manager->clearDelegate();
  // The queued call keeps the old manager alive while the next is made, so the two addresses
  // differ. Afterwards `old` is only compared.
  PeripheralManager* old = manager.get();
  manager = stack.create(delegate, *executor, true);
  timeline.runReady();

  // One call from the setup, one for the power-off queued by the old manager, and one for the new
  // manager's first state.
  ASSERT_EQ(delegate->states.size(), 3u);
  EXPECT_EQ(delegate->states[1], old);
  EXPECT_EQ(delegate->states[2], manager.get());
  stack.setState(PeripheralState::poweredOn);  // only the current manager hears of it
  timeline.runReady();
  EXPECT_EQ(delegate->states.back(), manager.get());
  EXPECT_EQ(delegate->states.size(), 4u);
}

TEST_F(SimPeripheralTest, PowerLossEmptiesTheDatabaseAndEverySubscription) {
  auto& phone = stack.central(Uuid::random());
  ASSERT_TRUE(phone.subscribe(input));
  stack.setState(PeripheralState::poweredOff);
  timeline.runReady();
  EXPECT_FALSE(phone.isSubscribed(input));
  EXPECT_TRUE(stack.characteristics().empty());
  // Answers false, unlike a send to an unsubscribed phone while the adapter is on, which is taken
  // as a stray.
  EXPECT_FALSE(manager->updateValue(Bytes{1}.span(), input, phone.central()));
}

}  // namespace
}  // namespace korvane

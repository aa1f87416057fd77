/*
 * Plays both ends of a Bluetooth peripheral connection in memory: centrals subscribe, read and
 * write, while the manager publishes services, advertises and sends notifications. The stack holds
 * what they share, namely power state, responses, injected failures and counters. A central's
 * request goes through the live manager's deliver() to the delegate, and the answer comes back
 * through respond() into the stack, where it is looked up by request id. Sending is paced by
 * connection events computed from the stack's clock, and a refused send arms a timer that later
 * tells the delegate to try again.
 */
#include "platform/sim/sim_peripheral.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {

namespace {

// Connection-event arithmetic tolerates the rounding of repeated interval sums.
constexpr double kEventEpsilon = 1e-9;
// Descriptor that characteristic() compares to tell apart characteristics sharing one UUID.
constexpr uint16_t kReportReference = 0x2908;

bool readNeedsEncryption(const GattCharacteristic& characteristic) {
  return (characteristic.permissions & GattPermission::readEncryptionRequired) != 0;
}

bool writeNeedsEncryption(const GattCharacteristic& characteristic) {
  return (characteristic.permissions & GattPermission::writeEncryptionRequired) != 0;
}

// Either bit makes a characteristic subscribable; with the encrypted one, subscribe() also demands
// a bonded central.
bool notifies(const GattCharacteristic& characteristic) {
  return (characteristic.properties &
          (GattProperty::notify | GattProperty::notifyEncryptionRequired)) != 0;
}

}  // namespace

// --- SimCentral

SimCentral::SimCentral(SimPeripheralStack& stack, Uuid id, SimLink link, double connectedAt)
    : stack_(stack), id_(id), link_(link), phase_(connectedAt) {}

// The subscription counts at once, but announced_ gains the characteristic only when the delivered
// callback runs. updateValue() relies on the two lists being separate to judge sends made between
// those moments.
bool SimCentral::subscribe(const CharacteristicRef& characteristic) {
  auto* manager = stack_.live();
  if (manager == nullptr || !characteristic || !manager->inDatabase(characteristic) ||
      !notifies(*characteristic) || isSubscribed(characteristic)) {
    return false;
  }
  if (!bonded_ && (characteristic->properties & GattProperty::notifyEncryptionRequired) != 0) {
    return false;  // the stack refuses the descriptor write until the link is encrypted
  }
  subscriptions_.push_back(characteristic);
  manager->deliver(
      [this, characteristic](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
        announced_.push_back(characteristic);
        delegate.didSubscribe(from, central(), characteristic);
      });
  return true;
}

// Mirror of subscribe(): the subscription ends immediately, while announced_ keeps the
// characteristic until the delegate is told. Without a live manager the subscription is still
// dropped, and nobody is notified.
bool SimCentral::unsubscribe(const CharacteristicRef& characteristic) {
  auto it = std::find(subscriptions_.begin(), subscriptions_.end(), characteristic);
  if (it == subscriptions_.end())
    return false;
  subscriptions_.erase(it);
  if (auto* manager = stack_.live()) {
    manager->deliver(
        [this, characteristic](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
          std::erase(announced_, characteristic);
          delegate.didUnsubscribe(from, central(), characteristic);
        });
  }
  return true;
}

// Goes through unsubscribe() rather than clearing the list, so a live delegate hears about each
// subscription that ends. The central stays registered with the stack, and bonded_ is untouched.
void SimCentral::disconnect() {
  while (!subscriptions_.empty()) {
    const CharacteristicRef first = subscriptions_.front();  // unsubscribe() erases the slot
    unsubscribe(first);
  }
}

bool SimCentral::isSubscribed(const CharacteristicRef& characteristic) const {
  return std::find(subscriptions_.begin(), subscriptions_.end(), characteristic) !=
         subscriptions_.end();
}

// Returns the id under which response() will find the answer, or 0 when no request was made. Only
// a read of a characteristic without a stored value reaches the delegate; the other outcomes are
// recorded before this returns.
uint64_t SimCentral::read(const CharacteristicRef& characteristic, std::size_t offset) {
  auto* manager = stack_.live();
  if (manager == nullptr || !characteristic || !manager->inDatabase(characteristic))
    return 0;
  const uint64_t id = stack_.nextRequest();
  if (!bonded_ && readNeedsEncryption(*characteristic)) {
    stack_.responses_[id] = {kSimInsufficientEncryption, {}};
    return id;
  }
  if (characteristic->value) {
    // A stored value is answered by the stack itself.
    const Bytes& value = *characteristic->value;
    // An offset equal to the size is valid and yields an empty value: for 4 stored bytes, offset 4
    // succeeds with nothing and offset 5 is invalidOffset.
    if (offset > value.size()) {
      stack_.responses_[id] = {AttResult::invalidOffset, {}};
    } else {
      stack_.responses_[id] = {AttResult::success, Bytes(value.span().subspan(offset))};
    }
    return id;
  }
  // Marks the id as awaiting an answer before the delegate can see the request, because answer()
  // rejects ids that are not in this set.
  stack_.asked_.insert(id);
  AttRequest request{id, central(), characteristic, offset, {}};
  manager->deliver([request = std::move(request)](PeripheralManagerDelegate& delegate,
                                                  PeripheralManager& from) mutable {
    delegate.didReceiveRead(from, std::move(request));
  });
  return id;
}

// The batch succeeds or fails as a whole and has a single response, filed under the first item's
// id. That id is returned, or 0 when nothing was sent. One refused item keeps the entire batch
// from the delegate.
uint64_t SimCentral::write(const std::vector<SimWrite>& batch) {
  auto* manager = stack_.live();
  if (manager == nullptr || batch.empty())
    return 0;
  std::vector<AttRequest> requests;
  bool refusedByStack = false;
  for (const auto& item : batch) {
    if (!item.characteristic || !manager->inDatabase(item.characteristic) ||
        item.characteristic->value) {
      refusedByStack = true;  // stored values are read-only; unknown handles never reach the app
    }
    requests.push_back(
        {stack_.nextRequest(), central(), item.characteristic, item.offset, item.value});
  }
  const uint64_t first = requests.front().id;
  if (refusedByStack) {
    stack_.responses_[first] = {AttResult::writeNotPermitted, {}};
    return first;
  }
  // Must follow the refusal check above: this dereferences each item's characteristic, and a null
  // one has already ended the call there.
  if (!bonded_ && std::any_of(batch.begin(), batch.end(), [](const SimWrite& item) {
        return writeNeedsEncryption(*item.characteristic);
      })) {
    stack_.responses_[first] = {kSimInsufficientEncryption, {}};
    return first;
  }
  // Only the first id awaits an answer, so responding to a later request of the batch counts as a
  // bad response.
  stack_.asked_.insert(first);
  manager->deliver([requests = std::move(requests)](PeripheralManagerDelegate& delegate,
                                                    PeripheralManager& from) mutable {
    delegate.didReceiveWrites(from, std::move(requests));
  });
  return first;
}

// Blocks can be extended but not shortened: with the link blocked until 5, a call at time 3 for 1
// second leaves it at 5. Negative durations count as zero.
void SimCentral::blockLink(double seconds) {
  blockedUntil_ = std::max(blockedUntil_, stack_.clock_.uptime() + std::max(0.0, seconds));
}

// Sees only values accepted while recording_ was on, since updateValue() stores nothing in
// delivered_ otherwise.
std::vector<Bytes> SimCentral::received(const CharacteristicRef& characteristic) const {
  std::vector<Bytes> values;
  for (const auto& n : stack_.delivered_) {
    if (n.central == id_ && n.characteristic == characteristic)
      values.push_back(n.value);
  }
  return values;
}

// First connection event strictly later than `after`. With phase 0 and interval 0.015, a time of
// 0.02 gives index 2 and so 0.03, while 0.03 itself gives 0.045. The lower bound on the interval
// keeps the division defined when the link's interval is zero.
double SimCentral::nextEvent(double after) const {
  const double interval = std::max(link_.interval, 1e-6);
  const double index = std::floor((after - phase_) / interval + kEventEpsilon) + 1;
  return phase_ + index * interval;
}

// Divides the interval into `capacity` equal slots and returns the first slot point strictly after
// `after`. With phase 0, interval 0.03, capacity 3 and slotOffset 0.5, slots are 0.01 long and
// start at 0.005, so 0.012 gives 0.015.
double SimCentral::nextSlot(double after) const {
  const double slot = std::max(link_.interval, 1e-6) / std::max(link_.capacity, 1);
  const double start = phase_ + std::clamp(link_.slotOffset, 0.0, 1.0) * slot;
  const double index = std::floor((after - start) / slot + kEventEpsilon) + 1;
  return start + index * slot;
}

// Claims one send in the current connection event and returns false when the link is blocked or
// the event is full. With capacity 2, the third call within one interval is refused, and the count
// restarts once the event number changes. A refusal arms one timer for the next usable event;
// further refusals share it.
bool SimCentral::take(SimPeripheralManager& manager, double now) {
  const double interval = std::max(link_.interval, 1e-6);
  bool refused = now < blockedUntil_;
  if (!refused) {
    const auto event = static_cast<int64_t>(std::floor((now - phase_) / interval + kEventEpsilon));
    if (event != event_) {
      event_ = event;
      used_ = 0;
    }
    refused = used_ >= link_.capacity;
    if (!refused)
      ++used_;
  }
  if (!refused)
    return true;
  if (readyTimer_ == Executor::kNoTimer) {
    // The wake-up falls on an event at or after the end of the block. With phase 0, interval 0.03,
    // now 0.01 and a block until 0.07, the candidates 0.03 and 0.06 are passed over for 0.09.
    double due = nextEvent(now);
    while (due < blockedUntil_)
      due = nextEvent(due);
    readyManager_ = manager.weak_from_this();
    readyTimer_ = manager.executor().schedule(
        due - now, 0, [this, weak = readyManager_, generation = readyGeneration_] {
          // reset() raises the generation, so a callback armed before a reset stops here instead
          // of clearing the state of a newer timer.
          if (generation != readyGeneration_)
            return;
          readyTimer_ = Executor::kNoTimer;
          readyManager_.reset();
          if (auto owner = weak.lock()) {
            owner->deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
              delegate.isReadyToUpdateSubscribers(from);
            });
          }
        });
  }
  return false;
}

bool SimCentral::announced(const CharacteristicRef& characteristic) const {
  return std::find(announced_.begin(), announced_.end(), characteristic) != announced_.end();
}

// Forgets subscriptions without telling the delegate and drops the pending ready timer. A null
// `manager` cancels whichever living manager's timer is armed; otherwise only that manager's timer
// is cancelled, and one belonging to another is merely disowned through the generation. Bonding
// and link blocks survive.
void SimCentral::reset(const SimPeripheralManager* manager) {
  subscriptions_.clear();
  announced_.clear();
  auto owner = readyManager_.lock();
  if (readyTimer_ != Executor::kNoTimer && owner && (manager == nullptr || manager == owner.get()))
    owner->executor().cancel(readyTimer_);
  readyTimer_ = Executor::kNoTimer;
  readyManager_.reset();
  ++readyGeneration_;
}

// --- SimPeripheralManager

SimPeripheralManager::SimPeripheralManager(SimPeripheralStack& stack,
                                           std::weak_ptr<PeripheralManagerDelegate> delegate,
                                           Executor& executor,
                                           bool showPowerAlert)
    : stack_(stack),
      delegate_(std::move(delegate)),
      executor_(executor),
      showPowerAlert_(showPowerAlert) {}

PeripheralState SimPeripheralManager::state() const {
  return stack_.state_;
}

// The outcome, good or bad, is reported through didAddService. A successful service is in the
// database before that callback is delivered, so the delegate can already rely on it there.
void SimPeripheralManager::addService(const GattService& service) {
  std::optional<PeripheralError> error;
  if (stack_.state_ != PeripheralState::poweredOn) {
    error = PeripheralError{"Bluetooth is not powered on"};
  } else if (auto it = stack_.serviceFailures_.find(service.uuid);
             it != stack_.serviceFailures_.end()) {
    error = PeripheralError{it->second};
  } else {
    services_.push_back(service);
  }
  deliver([service, error](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didAddService(from, service, error);
  });
}

// Centrals are reset only if this manager is the live one, so a superseded manager cannot wipe the
// subscriptions of its successor.
void SimPeripheralManager::removeAllServices() {
  services_.clear();
  for (auto* central : stack_.centrals()) {
    if (stack_.live() == this)
      central->reset(this);
  }
}

void SimPeripheralManager::startAdvertising(const AdvertisementData& data) {
  std::optional<PeripheralError> error;
  if (stack_.state_ != PeripheralState::poweredOn) {
    error = PeripheralError{"Bluetooth is not powered on"};
  } else if (stack_.advertisingFailure_) {
    error = PeripheralError{*stack_.advertisingFailure_};
  } else {
    advertising_ = true;
    advertisement_ = data;
  }
  // The error is settled now, even if the result is held and released after conditions change. The
  // weak reference keeps a held result from extending the manager's life.
  auto result = [self = weak_from_this(), error] {
    if (auto manager = self.lock()) {
      manager->deliver([error](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
        delegate.didStartAdvertising(from, error);
      });
    }
  };
  if (stack_.holdAdvertisingResults_) {
    stack_.heldAdvertisingResults_.push_back(std::move(result));
  } else {
    result();
  }
}

void SimPeripheralManager::stopAdvertising() {
  advertising_ = false;
  advertisement_.reset();
}

// False means "not now": the power is off or take() refused the send. A value for a central that
// isn't subscribed returns true, because retrying would not help, and is counted or filed instead
// of delivered.
bool SimPeripheralManager::updateValue(std::span<const uint8_t> value,
                                       const CharacteristicRef& characteristic,
                                       const Central& central) {
  if (stack_.state_ != PeripheralState::poweredOn)
    return false;
  const double now = stack_.clock_.uptime();
  // The bytes are copied only when recording, which spares long unrecorded runs the cost; the
  // observer below fills them in if it needs them.
  SimNotification record{now, now, central.identifier, characteristic,
                         stack_.recording_ ? Bytes(value) : Bytes{}};
  auto it = stack_.centrals_.find(central.identifier);
  if (it == stack_.centrals_.end() || !it->second->isSubscribed(characteristic)) {
    // Sent before the unsubscription reached the delegate: it goes nowhere, as on a real stack.
    // Sent after it (or never subscribed): the transport addressed a central it must not.
    if (it != stack_.centrals_.end() && it->second->announced(characteristic)) {
      ++stack_.unheard_;
    } else {
      stack_.strays_.push_back(std::move(record));
    }
    return true;
  }
  if (!it->second->take(*this, now)) {
    ++stack_.refusals_;
    return false;
  }
  ++stack_.accepted_;
  // An accepted value travels at the next connection event, so its delivery time is later than its
  // send time.
  record.deliveredAt = it->second->nextEvent(now);
  if (stack_.onNotification) {
    if (!stack_.recording_)
      record.value = Bytes(value);
    stack_.onNotification(record);
  }
  if (stack_.recording_)
    stack_.delivered_.push_back(std::move(record));
  return true;
}

// Gives timing only: it ignores blocks, used capacity and subscriptions, so a send at the returned
// time can still be refused. Unknown centrals yield nothing.
std::optional<double> SimPeripheralManager::nextSendSlot(const Central& central, double now) const {
  auto it = stack_.centrals_.find(central.identifier);
  if (it == stack_.centrals_.end())
    return std::nullopt;
  return it->second->nextSlot(now);
}

// The request's value is passed on only with success; an error response carries no bytes.
void SimPeripheralManager::respond(const AttRequest& request, AttResult result) {
  stack_.answer(request.id, {result, result == AttResult::success ? request.value : Bytes{}});
}

// Only requests for low latency are noted; the central's link interval does not change.
void SimPeripheralManager::setDesiredConnectionLatency(ConnectionLatency latency,
                                                       const Central& central) {
  if (latency == ConnectionLatency::low)
    stack_.lowLatency_.push_back(central);
}

// The manager itself outlives a power loss but keeps no services or advertising, so its user must
// add and start them again once power returns.
void SimPeripheralManager::powerLost() {
  services_.clear();
  advertising_ = false;
  advertisement_.reset();
}

bool SimPeripheralManager::inDatabase(const CharacteristicRef& characteristic) const {
  for (const auto& service : services_) {
    for (const auto& c : service.characteristics) {
      if (c == characteristic)
        return true;
    }
  }
  return false;
}

// --- SimPeripheralStack

SimPeripheralStack::SimPeripheralStack(const Clock& clock,
                                       PeripheralState state,
                                       BluetoothAuthorization authorization)
    : clock_(clock), state_(state), authorization_(authorization) {}

// Cancels ready timers on managers that are still alive, since those callbacks hold raw pointers
// to the centrals destroyed with the stack.
SimPeripheralStack::~SimPeripheralStack() {
  for (auto& [id, central] : centrals_)
    central->reset(nullptr);
}

std::shared_ptr<PeripheralManager> SimPeripheralStack::create(
    std::weak_ptr<PeripheralManagerDelegate> delegate,
    Executor& executor,
    bool showPowerAlert) {
  for (auto& [id, central] : centrals_)
    central->reset(nullptr);  // a new session: nothing carried
  auto manager =
      std::make_shared<SimPeripheralManager>(*this, std::move(delegate), executor, showPowerAlert);
  // The newest manager becomes the one that centrals talk to; an older one may live on but is no
  // longer returned by live().
  current_ = manager;
  ++created_;
  manager->deliver([](PeripheralManagerDelegate& target, PeripheralManager& from) {
    target.didUpdateState(from);
  });
  return manager;
}

void SimPeripheralStack::setState(PeripheralState state) {
  state_ = state;
  auto manager = current_.lock();
  if (!manager)
    return;
  // Clean-up precedes the state callback, so the delegate finds the services and subscriptions
  // already gone when it hears of the change.
  if (state != PeripheralState::poweredOn) {
    manager->powerLost();
    for (auto& [id, central] : centrals_)
      central->reset(nullptr);
  }
  manager->deliver([](PeripheralManagerDelegate& target, PeripheralManager& from) {
    target.didUpdateState(from);
  });
}

void SimPeripheralStack::failService(const Uuid& service, std::optional<std::string> description) {
  if (description) {
    serviceFailures_[service] = std::move(*description);
  } else {
    serviceFailures_.erase(service);
  }
}

void SimPeripheralStack::failAdvertising(std::optional<std::string> description) {
  advertisingFailure_ = std::move(description);
}

// Turning the hold off releases the waiting results in the order they were queued.
void SimPeripheralStack::holdAdvertisingResults(bool hold) {
  holdAdvertisingResults_ = hold;
  if (hold)
    return;
  // The list is moved out first because a result may reach the delegate, which could hold and
  // queue again; that would otherwise change the vector being walked.
  auto held = std::move(heldAdvertisingResults_);
  heldAdvertisingResults_.clear();
  for (auto& result : held)
    result();
}

// Creates the central on first use, with its event phase starting at the current time. For a known
// id the existing one is returned and `link` is ignored.
SimCentral& SimPeripheralStack::central(const Uuid& id, SimLink link) {
  auto& slot = centrals_[id];
  if (!slot)
    slot = std::make_unique<SimCentral>(*this, id, link, clock_.uptime());
  return *slot;
}

std::vector<SimCentral*> SimPeripheralStack::centrals() const {
  std::vector<SimCentral*> all;
  for (const auto& [id, central] : centrals_)
    all.push_back(central.get());
  return all;
}

// Without a report reference the first UUID match wins; with one, a descriptor must also hold
// exactly those bytes. Returns null when nothing matches or no manager is live.
CharacteristicRef SimPeripheralStack::characteristic(
    const Uuid& uuid,
    const std::optional<Bytes>& reportReference) const {
  for (const auto& c : characteristics()) {
    if (c->uuid != uuid)
      continue;
    if (!reportReference)
      return c;
    for (const auto& d : c->descriptors) {
      if (d.uuid == gattUuid(kReportReference) && d.value == *reportReference)
        return c;
    }
  }
  return nullptr;
}

std::vector<CharacteristicRef> SimPeripheralStack::characteristics() const {
  std::vector<CharacteristicRef> all;
  if (auto* manager = live()) {
    for (const auto& service : manager->services()) {
      all.insert(all.end(), service.characteristics.begin(), service.characteristics.end());
    }
  }
  return all;
}

std::optional<SimResponse> SimPeripheralStack::response(uint64_t request) const {
  auto it = responses_.find(request);
  if (it == responses_.end())
    return std::nullopt;
  return it->second;
}

// Accepts one answer per asked id. A second answer, or one for an id never asked, only raises
// badResponses_, so the first response stands.
void SimPeripheralStack::answer(uint64_t request, SimResponse response) {
  if (asked_.erase(request) == 0) {
    ++badResponses_;
    return;
  }
  responses_[request] = std::move(response);
}

// Null once the current manager or its delegate is gone. The raw pointer carries no ownership, so
// something else must keep the manager alive while it is used.
SimPeripheralManager* SimPeripheralStack::live() const {
  auto manager = current_.lock();
  return manager && manager->hasDelegate() ? manager.get() : nullptr;
}

}  // namespace korvane

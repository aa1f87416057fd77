#include "platform/linux/bluez/bluez_peripheral_manager.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bluetooth/delegate_delivery.h"
#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_texts.h"

namespace korvane {

namespace text = bluez_text;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

struct BluezPeripheralManager::Calls {
  static int filter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<BluezPeripheralManager*>(userdata)->refuseForeignCaller(m) ? 1 : 0;
  }
};

BluezPeripheralManager::BluezPeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                               Executor& executor,
                                               SystemLog& log,
                                               const Clock& clock,
                                               LinkModel link,
                                               BluezShared& shared)
    : delegate_(std::move(delegate)),
      executor_(executor),
      shared_(shared),
      bus_(executor, log),
      objects_(bus_),
      notify_(bus_, objects_, clock, link, shared.refusals),
      database_(bus_, objects_),
      advertisement_(bus_, objects_),
      agent_(bus_, objects_) {
  wire();
}

BluezPeripheralManager::~BluezPeripheralManager() {
  delegate_.reset();  // nothing is delivered from here on
  // Leaving the bus unregisters everything too; saying so first is quicker for bluetoothd.
  database_.removeAll();
  advertisement_.withdraw();
}

void BluezPeripheralManager::wire() {
  objects_.onChange = [this] {
    updateState();
    updateDelivery();
    updateReach();
  };
  objects_.onOwnerGone = [this] {
    dropSession();
    agent_.reset();
  };
  objects_.onOwnerAppeared = [this] { agent_.registerAgent(); };
  objects_.onDeviceGone = [this](const std::string& path) {
    notify_.deviceGone(path, database_.targets());
  };
  objects_.onAccessDenied = [this] { shared_.denied = true; };

  database_.onAdded = [this](const GattService& service,
                             const std::optional<PeripheralError>& error) {
    deliver([service, error](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didAddService(from, service, error);
    });
  };
  database_.onRead = [this](AttRequest request) {
    deliver([request = std::move(request)](PeripheralManagerDelegate& delegate,
                                           PeripheralManager& from) mutable {
      delegate.didReceiveRead(from, std::move(request));
    });
  };
  database_.onWrites = [this](std::vector<AttRequest> batch) {
    deliver([batch = std::move(batch)](PeripheralManagerDelegate& delegate,
                                       PeripheralManager& from) mutable {
      delegate.didReceiveWrites(from, std::move(batch));
    });
  };
  database_.onAcquireNotify = [this](NotifyTarget& target, sd_bus_message* call) {
    return notify_.acquire(target, call);
  };
  database_.onStartNotify = [this](NotifyTarget& target, sd_bus_message* call) {
    return notify_.start(target, call);
  };
  database_.onStopNotify = [this](NotifyTarget& target, sd_bus_message* call) {
    return notify_.stop(target, call);
  };

  notify_.onSubscribe = [this](const Central& central, const CharacteristicRef& characteristic) {
    deliver(
        [central, characteristic](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
          delegate.didSubscribe(from, central, characteristic);
        });
    subscriptionsChanged();
  };
  notify_.onUnsubscribe = [this](const Central& central, const CharacteristicRef& characteristic) {
    deliver(
        [central, characteristic](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
          delegate.didUnsubscribe(from, central, characteristic);
        });
    subscriptionsChanged();
  };
  notify_.onReady = [this] {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.isReadyToUpdateSubscribers(from);
    });
  };

  advertisement_.onStarted = [this](const std::optional<PeripheralError>& error) {
    deliver([error](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, error);
    });
  };
  agent_.onPairingRequest = [this] { return advertisement_.isAdvertising(); };
}

template <class Call>
void BluezPeripheralManager::deliver(Call call) {
  deliverToDelegate(*this, executor_, delegate_, std::move(call));
}

void BluezPeripheralManager::open() {
  const bool opened = bus_.open([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->busClosed();
  });
  if (!opened) {
    bus_.log(text::kLogNoBus);
    objects_.busLost();
    return;
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_filter(bus_.bus(), &slot, Calls::filter, this) >= 0)
    filterSlot_.reset(slot);
  objects_.watch();
}

void BluezPeripheralManager::updateState() {
  const auto next = objects_.state();
  if (next == state_)
    return;
  const bool wasOn = state_ == PeripheralState::poweredOn;
  state_ = next;
  if (wasOn)
    dropSession();
  // The delegate reads state() when the call arrives: a state already left by then is not worth
  // a call of its own (nor is a second call for the same state).
  if (delegate_.expired())
    return;
  executor_.post([self = shared_from_this(), delegate = delegate_] {
    if (self->state_ == self->reported_)
      return;
    self->reported_ = self->state_;
    if (auto target = delegate.lock())
      target->didUpdateState(*self);
  });
}

void BluezPeripheralManager::updateReach() {
  auto connected = objects_.connectedDevices();
  if (connected == connected_)
    return;
  const bool arrived = std::ranges::any_of(
      connected, [&](const std::string& device) { return !connected_.contains(device); });
  connected_ = std::move(connected);
  // So that another phone can still find us and pair.
  if (arrived)
    advertisement_.renew();
  deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didChangeNotifyReach(from);
  });
}

void BluezPeripheralManager::updateDelivery() {
  const bool alone = objects_.notifiesEachSocketAlone();
  if (alone == eachSocketAlone_)
    return;
  eachSocketAlone_ = alone;
  bus_.log(alone ? text::kLogEachSocketAlone : text::kLogSocketsShared);
}

bool BluezPeripheralManager::canNotifyAlone(const Central& central) const {
  if (notify_.ownSocketsOnly(central, database_.targets()))
    return true;
  // A device not yet known by its address could be anyone, so it counts as another.
  return std::ranges::all_of(objects_.connectedDevices(), [&](const std::string& device) {
    return objects_.centralOf(device) == central;
  });
}

void BluezPeripheralManager::subscriptionsChanged() {
  // Where sockets reach one device each, which way a central subscribed decides canNotifyAlone.
  if (!objects_.notifiesEachSocketAlone())
    return;
  deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didChangeNotifyReach(from);
  });
}

std::optional<double> BluezPeripheralManager::nextSendSlot(const Central& central,
                                                           double now) const {
  return notify_.nextSlot(central, now);
}

void BluezPeripheralManager::busClosed() {
  bus_.log(text::kLogBusClosed);
  dropSession();
  bus_.close();
  filterSlot_.reset();
  objects_.busLost();
}

void BluezPeripheralManager::dropSession() {
  database_.removeAll();
  advertisement_.drop();
  database_.dropRequests();
  notify_.reset();
}

bool BluezPeripheralManager::refuseForeignCaller(sd_bus_message* m) {
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL)
    return false;
  const char* path = sd_bus_message_get_path(m);
  if (path == nullptr || !startsWith(path, bluez::kObjectRoot))
    return false;
  if (objects_.isBluez(m)) {
    // sd-bus's own object manager lists children last-registered first, and bluetoothd hands
    // out handles in the order it is given: the table order is ours to keep.
    if (!sd_bus_message_is_method_call(m, bluez::kObjectManager.data(), "GetManagedObjects"))
      return false;
    return database_.listObjects(path, m);
  }
  const char* sender = sd_bus_message_get_sender(m);
  bus_.log(std::string(text::kLogRefusedCaller) + (sender == nullptr ? "?" : sender) +
           std::string(text::kLogPath) + path);
  sd_bus_reply_method_errorf(m, bluez::kErrorAccessDenied.data(), "%s",
                             text::kRefusedCallerReply.data());
  return true;
}

void BluezPeripheralManager::addService(const GattService& service) {
  if (state_ != PeripheralState::poweredOn || !objects_.hasAdapter() || bus_.bus() == nullptr) {
    deliver([service](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didAddService(from, service, PeripheralError{std::string(text::kNotPoweredOn)});
    });
    return;
  }
  database_.add(service);
}

void BluezPeripheralManager::removeAllServices() {
  database_.removeAll();
}

void BluezPeripheralManager::startAdvertising(const AdvertisementData& data) {
  if (state_ != PeripheralState::poweredOn || !objects_.hasAdapter() ||
      advertisement_.registering()) {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, PeripheralError{std::string(text::kNotPoweredOn)});
    });
    return;
  }
  advertisement_.start(data);
}

void BluezPeripheralManager::stopAdvertising() {
  advertisement_.stop();
}

bool BluezPeripheralManager::updateValue(std::span<const uint8_t> value,
                                         const CharacteristicRef& characteristic,
                                         const Central& central) {
  if (state_ != PeripheralState::poweredOn)
    return false;
  auto* target = database_.targetOf(characteristic);
  if (target == nullptr)
    return true;  // not in the database: nobody to send it to
  return notify_.send(value, *target, central);
}

void BluezPeripheralManager::respond(const AttRequest& request, AttResult result) {
  database_.respond(request, result);
}

void BluezPeripheralManager::setDesiredConnectionLatency(ConnectionLatency, const Central&) {}

}  // namespace korvane

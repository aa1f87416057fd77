/*
 * Keeps one GATT session per publishable adapter and turns the sessions' separate answers into
 * single calls to the delegate. News from bluetoothd enters through the callbacks set in wire(),
 * which settle the state first and then the sessions. Requests from above fan out over sessions_,
 * and the answers come back through the callbacks set in openSession(). services_ and advertising_
 * hold what is to be published, so that an adapter turning up later gets the same, while
 * additions_ and starting_ track the answers still due. open() needs a manager already held by a
 * shared_ptr.
 */
#include "platform/linux/bluez/bluez_peripheral_manager.h"

#include <algorithm>
#include <iterator>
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

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of being read past its end: "/a" against "/a/b" gives false.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

struct BluezPeripheralManager::Calls {
  // sd-bus stops handling a message when a filter returns a positive number, so 1 means it has
  // been answered here and 0 lets it go on to the object it addresses.
  static int filter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<BluezPeripheralManager*>(userdata)->refuseForeignCaller(m) ? 1 : 0;
  }
};

// bus_ is declared before objects_ and agent_, which are built on it and are therefore destroyed
// before it. Keep that order in the class.
BluezPeripheralManager::BluezPeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                               Executor& executor,
                                               SystemLog& log,
                                               const Clock& clock,
                                               LinkModel link,
                                               BluezShared& shared)
    : delegate_(std::move(delegate)),
      executor_(executor),
      clock_(clock),
      link_(link),
      shared_(shared),
      bus_(executor, log),
      objects_(bus_),
      agent_(bus_, objects_) {
  wire();
}

BluezPeripheralManager::~BluezPeripheralManager() {
  delegate_.reset();  // nothing is delivered from here on
  // Leaving the bus unregisters everything too; saying so first is quicker for bluetoothd.
  for (auto& [path, session] : sessions_) {
    session->database.removeAll();
    session->advertisement.withdraw();
  }
}

void BluezPeripheralManager::wire() {
  // The order matters. updateState() goes first because updateSessions() reads state_, and on
  // leaving poweredOn it drops the sessions without didUnsubscribe calls. updateReach() goes last
  // so that a device connecting in the same change finds its adapter's session already open.
  objects_.onChange = [this] {
    updateState();
    updateSessions();
    updateDelivery();
    updateReach();
  };
  // The agent's registration went with the owner that left, so it is reset here and made anew when
  // the next owner appears.
  objects_.onOwnerGone = [this] {
    dropSession();
    agent_.reset();
  };
  objects_.onOwnerAppeared = [this] { agent_.registerAgent(); };
  objects_.onDeviceGone = [this](const std::string& path) {
    if (auto* session = sessionOf(objects_.adapterOf(path)))
      session->notify.deviceGone(path, session->database.targets());
  };
  objects_.onAccessDenied = [this] { shared_.denied = true; };
  // Bonding is for the adapter a phone can find us on.
  agent_.onPairingRequest = [this](const std::string& device) {
    // A device whose adapter has no session, or has one that is not advertising, gets false.
    const auto* session = sessionOf(objects_.adapterOf(device));
    return session != nullptr && session->advertisement.isAdvertising();
  };
}

void BluezPeripheralManager::openSession(const std::string& adapterPath) {
  // The session lives on the heap, so the reference and the notify pointer taken below stay valid
  // when its unique_ptr is moved into the map and later out of it.
  auto made = std::make_unique<BluezAdapterSession>(bus_, objects_, adapterPath, clock_, link_,
                                                    shared_.refusals, requestIds_);
  auto& session = *made;
  sessions_.emplace(adapterPath, std::move(made));
  bus_.log(std::string(text::kLogPublishing) + adapterPath);

  // The callbacks are in place before anything is added or started below, because an answer may
  // come at once. They copy adapterPath: the parameter refers to a string in the caller's set,
  // which is gone long before the last answer.
  session.database.onAdded = [this, adapterPath](uint64_t tag, const GattService& service,
                                                 const std::optional<PeripheralError>& error) {
    serviceAdded(adapterPath, tag, service, error);
  };
  // The lambda is mutable because it moves the request on to the delegate, so it can be run just
  // once.
  session.database.onRead = [this](AttRequest request) {
    deliver([request = std::move(request)](PeripheralManagerDelegate& delegate,
                                           PeripheralManager& from) mutable {
      delegate.didReceiveRead(from, std::move(request));
    });
  };
  session.database.onWrites = [this](std::vector<AttRequest> batch) {
    deliver([batch = std::move(batch)](PeripheralManagerDelegate& delegate,
                                       PeripheralManager& from) mutable {
      delegate.didReceiveWrites(from, std::move(batch));
    });
  };
  auto* notify = &session.notify;
  session.database.onAcquireNotify = [notify](NotifyTarget& target, sd_bus_message* call) {
    return notify->acquire(target, call);
  };
  session.database.onStartNotify = [notify](NotifyTarget& target, sd_bus_message* call) {
    return notify->start(target, call);
  };
  session.database.onStopNotify = [notify](NotifyTarget& target, sd_bus_message* call) {
    return notify->stop(target, call);
  };

  session.notify.onSubscribe = [this](const Central& central,
                                      const CharacteristicRef& characteristic) {
    // The subscription is delivered before the reach change, so the delegate knows of the
    // subscription when it asks canNotifyAlone() again.
    deliver(
        [central, characteristic](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
          delegate.didSubscribe(from, central, characteristic);
        });
    subscriptionsChanged();
  };
  session.notify.onUnsubscribe = [this](const Central& central,
                                        const CharacteristicRef& characteristic) {
    deliver(
        [central, characteristic](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
          delegate.didUnsubscribe(from, central, characteristic);
        });
    subscriptionsChanged();
  };
  session.notify.onReady = [this] {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.isReadyToUpdateSubscribers(from);
    });
  };
  session.advertisement.onStarted = [this,
                                     adapterPath](const std::optional<PeripheralError>& error) {
    advertisingStarted(adapterPath, error);
  };

  // An adapter that comes while we are published gets what the others have.
  for (const auto& [tag, service] : services_)
    session.database.add(service, 0);
  if (advertising_)
    session.advertisement.start(*advertising_);
}

void BluezPeripheralManager::closeSession(Sessions::iterator entry, bool unsubscribe) {
  // The session leaves the map before it is taken apart, so callbacks set off below no longer find
  // it through sessionOf(). The local pointer keeps it alive until the end; `entry` is invalid
  // after the erase.
  auto session = std::move(entry->second);
  sessions_.erase(entry);
  bus_.log(std::string(text::kLogNotPublishing) + session->scope.adapterPath());
  if (unsubscribe) {
    // This has to come before removeAll(), since the targets naming the subscribers belong to the
    // database.
    for (auto* target : session->database.targets()) {
      // A set, because a central may hold both a socket and a value subscription on the same
      // characteristic: it is inserted twice but ends in one didUnsubscribe.
      std::set<Central> centrals;
      for (const auto& [device, socket] : target->sockets)
        centrals.insert(socket->central);
      for (const auto& [device, central] : target->valueSubscribers)
        centrals.insert(central);
      for (const auto& central : centrals) {
        deliver([central, characteristic = target->characteristic](
                    PeripheralManagerDelegate& delegate, PeripheralManager& from) {
          delegate.didUnsubscribe(from, central, characteristic);
        });
      }
    }
  }
  session->database.removeAll();
  session->advertisement.drop();
  session->database.dropRequests();
  session->notify.reset();
}

BluezAdapterSession* BluezPeripheralManager::sessionOf(
    const std::optional<std::string>& adapterPath) const {
  if (!adapterPath)
    return nullptr;
  auto it = sessions_.find(*adapterPath);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void BluezPeripheralManager::serviceAdded(const std::string& adapterPath,
                                          uint64_t tag,
                                          const GattService& service,
                                          const std::optional<PeripheralError>& error) {
  // A service we removed ourselves before it was registered is no failure worth a log line, yet it
  // still counts as an error in the tally below.
  if (error && error->description != text::kRemovedBeforeRegistered) {
    bus_.log(std::string(text::kLogServiceFailed) + busUuid(service.uuid) +
             std::string(text::kLogOnAdapter) + adapterPath + ": " + error->description);
  }
  // Tags from addService() start at 1, while openSession() passes 0, which is thus never found
  // here. That also keeps services_ from being changed while openSession() is walking it.
  auto it = additions_.find(tag);
  if (it == additions_.end() || it->second.awaiting.erase(adapterPath) == 0)
    return;  // published on an adapter that came later: nobody waits for it
  auto& addition = it->second;
  if (error && !addition.error)
    addition.error = error;
  // With two adapters where the first fails and the second succeeds, the first answer stores the
  // error and leaves one path awaited. The second sets succeeded and empties the set, so the
  // delegate is told of a success. Had both failed, it would get the first error.
  addition.succeeded = addition.succeeded || !error;
  if (!addition.awaiting.empty())
    return;
  // Copied out because `addition` refers into the map entry erased below.
  const GattService added = addition.service;
  std::optional<PeripheralError> result;
  if (!addition.succeeded) {
    result = addition.error;
    // Failed on each adapter it went to, so it is forgotten and not offered to one that comes
    // later. The tag finds the right entry even if the same service was added twice.
    std::erase_if(services_, [tag](const auto& entry) { return entry.first == tag; });
  }
  additions_.erase(it);
  deliver([added, result](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didAddService(from, added, result);
  });
}

void BluezPeripheralManager::advertisingStarted(const std::string& adapterPath,
                                                const std::optional<PeripheralError>& error) {
  if (error)
    bus_.log(std::string(text::kLogAdvertisingFailed) + adapterPath + ": " + error->description);
  // Renewals and starts made by openSession() also end up here. No one waits for those, so apart
  // from the log line above they change nothing.
  if (!starting_ || starting_->awaiting.erase(adapterPath) == 0)
    return;
  if (error && !starting_->error)
    starting_->error = error;
  starting_->succeeded = starting_->succeeded || !error;
  if (!starting_->awaiting.empty())
    return;
  std::optional<PeripheralError> result;
  // Without a single success the data is forgotten, or the next adapter to appear would start
  // advertising something already reported as failed.
  if (!starting_->succeeded) {
    result = starting_->error;
    advertising_.reset();
  }
  starting_.reset();
  deliver([result](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didStartAdvertising(from, result);
  });
}

template <class Call>
void BluezPeripheralManager::deliver(Call call) {
  // The calls handed in own copies of what they use, so they do not depend on the caller's
  // arguments still existing when they run.
  deliverToDelegate(*this, executor_, delegate_, std::move(call));
}

void BluezPeripheralManager::open() {
  // The bus callback holds the manager weakly: it neither keeps it alive nor reaches it once it is
  // destroyed.
  const bool opened = bus_.open([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->busClosed();
  });
  if (!opened) {
    bus_.log(text::kLogNoBus);
    objects_.busLost();
    return;
  }
  // The filter is added before watch(), whose news leads to sessions and their exported objects.
  // It gets a plain `this`, which holds because the slot is a member and goes with the manager.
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
  // If the state goes from unknown through a second state to poweredOn before the first post runs,
  // that post reports poweredOn and the second finds state_ equal to reported_ and returns. The
  // captured shared_ptr keeps the manager alive until then.
  executor_.post([self = shared_from_this(), delegate = delegate_] {
    if (self->state_ == self->reported_)
      return;
    self->reported_ = self->state_;
    if (auto target = delegate.lock())
      target->didUpdateState(*self);
  });
}

void BluezPeripheralManager::updateSessions() {
  // An empty set closes whatever is open, so losing the state or the bus needs no branch of its
  // own.
  const auto wanted = state_ == PeripheralState::poweredOn && bus_.bus() != nullptr
                          ? objects_.publishable()
                          : std::set<std::string>{};
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // closeSession() erases `it`, so the next position is taken first; erasing from a map leaves
    // the other iterators valid.
    auto next = std::next(it);
    if (!wanted.contains(it->first))
      closeSession(it, true);
    it = next;
  }
  for (const auto& path : wanted) {
    if (!sessions_.contains(path))
      openSession(path);
  }
}

void BluezPeripheralManager::updateReach() {
  auto connected = objects_.connectedDevices();
  if (connected == connected_)
    return;
  for (const auto& device : connected) {
    // So that another phone can still find us and pair: the controller ended the advertising
    // of the adapter the phone connected through.
    if (connected_.contains(device))
      continue;
    if (auto* session = sessionOf(objects_.adapterOf(device)))
      session->advertisement.renew();
  }
  // Replaced after the loop, which compares new against old. Going from {A} to {A, B} renews
  // advertising on B's adapter alone; going from {A} to {} renews nothing, but the delegate is
  // still told.
  connected_ = std::move(connected);
  deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didChangeNotifyReach(from);
  });
}

void BluezPeripheralManager::updateDelivery() {
  // Said once per bluetoothd that answers differently, not for every restart of the same one.
  if (objects_.publishable().empty())
    return;
  // eachSocketAlone_ starts out empty, which equals neither true nor false, so the first answer is
  // logged whichever it is.
  const bool alone = objects_.notifiesEachSocketAlone();
  if (alone == eachSocketAlone_)
    return;
  eachSocketAlone_ = alone;
  bus_.log(alone ? text::kLogEachSocketAlone : text::kLogSocketsShared);
}

bool BluezPeripheralManager::canNotifyAlone(const Central& central) const {
  const auto adapter = objects_.adapterOf(central);
  if (const auto* session = sessionOf(adapter);
      session != nullptr && session->notify.ownSocketsOnly(central, session->database.targets())) {
    return true;
  }
  // Only the devices of the central's adapter could read along. A device not yet known by its
  // address could be anyone, so it counts as another; a central with no device known to
  // bluetoothd counts every connected device.
  const auto connected =
      adapter ? objects_.connectedDevices(*adapter) : objects_.connectedDevices();
  // With X and Y both connected through one adapter, Y's central differs from X and the answer for
  // X is false. With Y on another adapter it is not in the list, and the answer is true. An empty
  // list gives true as well.
  return std::ranges::all_of(connected, [&](const std::string& device) {
    const auto at = objects_.adapterOf(device);
    return at && objects_.centralOf(*at, device) == central;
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
  // The channel of the central's adapter paces it; the others have never seen it.
  for (const auto& [path, session] : sessions_) {
    if (auto slot = session->notify.nextSlot(central, now))
      return slot;
  }
  // No session's notify channel has a slot for this central, so there is no pacing time to offer.
  return std::nullopt;
}

// The sessions are closed while bus_ still has its connection object, and busLost() comes last, so
// whatever it sets off finds no sessions and a closed bus.
void BluezPeripheralManager::busClosed() {
  bus_.log(text::kLogBusClosed);
  dropSession();
  bus_.close();
  filterSlot_.reset();
  objects_.busLost();
}

// The sessions close without didUnsubscribe calls, as the state change speaks for them. Clearing
// services_ and advertising_ means that an adapter powered on later starts empty until the
// delegate publishes again.
void BluezPeripheralManager::dropSession() {
  while (!sessions_.empty())
    closeSession(sessions_.begin(), false);
  services_.clear();
  advertising_.reset();
}

bool BluezPeripheralManager::refuseForeignCaller(sd_bus_message* m) {
  // Signals, replies and calls to paths outside our root pass through untouched; returning true
  // for them would swallow messages that other handlers need.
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
    // The session that owns the path answers the call, and any_of stops there. If none does, false
    // leaves the call to sd-bus.
    return std::ranges::any_of(sessions_, [&](const auto& session) {
      return session.second->database.listObjects(path, m);
    });
  }
  // The sender may be null, and appending a null pointer to a std::string is undefined, hence the
  // "?".
  const char* sender = sd_bus_message_get_sender(m);
  bus_.log(std::string(text::kLogRefusedCaller) + (sender == nullptr ? "?" : sender) +
           std::string(text::kLogPath) + path);
  // The text goes through "%s" so that a percent sign in it is not taken for a format.
  sd_bus_reply_method_errorf(m, bluez::kErrorAccessDenied.data(), "%s",
                             text::kRefusedCallerReply.data());
  return true;
}

void BluezPeripheralManager::addService(const GattService& service) {
  // Without a session there would be no adapter to answer, and the addition would wait forever, so
  // the error is delivered straight away.
  if (state_ != PeripheralState::poweredOn || sessions_.empty() || bus_.bus() == nullptr) {
    deliver([service](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didAddService(from, service, PeripheralError{std::string(text::kNotPoweredOn)});
    });
    return;
  }
  const uint64_t tag = ++nextAddition_;
  services_.emplace_back(tag, service);
  auto& addition = additions_[tag];
  addition.service = service;
  // The set is filled completely before the first add(). Otherwise an immediate answer from the
  // first adapter would empty it and report the result while the second had not even been asked.
  for (const auto& [path, session] : sessions_)
    addition.awaiting.insert(path);
  // An answer may come at once and end the addition: nothing of it is touched after this.
  for (const auto& [path, session] : sessions_)
    session->database.add(service, tag);
}

void BluezPeripheralManager::removeAllServices() {
  services_.clear();
  for (auto& [path, session] : sessions_)
    session->database.removeAll();
}

void BluezPeripheralManager::startAdvertising(const AdvertisementData& data) {
  // A start is also turned down while an earlier one is pending, since starting_ can collect the
  // answers of one at a time.
  if (state_ != PeripheralState::poweredOn || sessions_.empty() || starting_) {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, PeripheralError{std::string(text::kNotPoweredOn)});
    });
    return;
  }
  advertising_ = data;
  starting_ = Pending{};
  // Sessions to start are gathered first for the same reason as in addService(): awaiting must be
  // complete before any answer can arrive.
  std::vector<BluezAdapterSession*> starts;
  for (const auto& [path, session] : sessions_) {
    // A registration already under way (a renewal, or one for an adapter that came later) ends
    // in advertising without our waiting for it.
    if (session->advertisement.registering()) {
      starting_->succeeded = true;
      continue;
    }
    starting_->awaiting.insert(path);
    starts.push_back(session.get());
  }
  // Each session was already registering, so no answer will arrive to finish starting_; the
  // success is reported from here.
  if (starts.empty()) {
    starting_.reset();
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, std::nullopt);
    });
    return;
  }
  // Passes the caller's `data`, not *advertising_, which advertisingStarted() may reset during
  // this loop if the answers are immediate failures.
  for (auto* session : starts)
    session->advertisement.start(data);
}

void BluezPeripheralManager::stopAdvertising() {
  // Forgotten first, so that an adapter appearing later does not begin to advertise.
  advertising_.reset();
  for (auto& [path, session] : sessions_)
    session->advertisement.stop();
}

// advertising_ is what was asked for, whereas this asks the sessions what is really on the air;
// one adapter is enough.
bool BluezPeripheralManager::isAdvertising() const {
  return std::ranges::any_of(
      sessions_, [](const auto& session) { return session.second->advertisement.isAdvertising(); });
}

bool BluezPeripheralManager::updateValue(std::span<const uint8_t> value,
                                         const CharacteristicRef& characteristic,
                                         const Central& central) {
  // false means the value was not taken. Having no subscriber gives true further down, so the
  // caller does not hold on to a value that nobody wants.
  if (state_ != PeripheralState::poweredOn)
    return false;
  for (auto& [path, session] : sessions_) {
    auto* target = session->database.targetOf(characteristic);
    if (target != nullptr && target->subscribes(central))
      return session->notify.send(value, *target, central);
  }
  return true;  // not subscribed anywhere: nobody to send it to
}

// The request does not say which adapter it came through, so each session is offered the answer.
// Their request ids come from the shared requestIds_ counter, which keeps one session's id from
// matching another's request.
void BluezPeripheralManager::respond(const AttRequest& request, AttResult result) {
  for (auto& [path, session] : sessions_)
    session->database.respond(request, result);
}

void BluezPeripheralManager::setDesiredConnectionLatency(ConnectionLatency, const Central&) {}

}  // namespace korvane

/*
 * Runs the Bluetooth keyboard and pointer peripheral: it registers services, advertises, tracks
 * what each phone subscribes to and sends input to the one selected phone. Manager callbacks
 * change records_ and peers_, updateReady() derives ready_ and the status from them, and drain()
 * sends in a fixed order: owed releases, keyboard, relative pointer, absolute pointer. A refused
 * notification sets transportBlocked_, which holds back sending until the manager calls again or
 * the state is cleared. A release that cannot go through the queues is kept per phone as a
 * baseline and sent later. Nothing can be sent before start() has created the manager.
 */
#include "bluetooth/bluetooth_transport.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "bluetooth/bluetooth_texts.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_led_report.h"
#include "core/keyboard_report.h"
#include "korvane/version.h"

namespace korvane {

namespace text = bluetooth_text;

namespace {

constexpr uint8_t kBootMode = 0;
constexpr uint8_t kReportMode = CentralRecord::kReportMode;
constexpr uint8_t kSuspend = 0;
constexpr uint8_t kExitSuspend = 1;
// Keyboard baselines go out on the report characteristic first.
constexpr std::array kBaselineOrder = {KeyboardProtocol::report, KeyboardProtocol::boot};

// Log lines carry only the first kPeerPrefix characters of a phone's identifier.
std::string peer(const Uuid& id) {
  return id.uuidString().substr(0, BluetoothTransport::kPeerPrefix);
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string line;
  for (auto part : parts)
    line.append(part);
  return line;
}

// Powered on maps to the registering text because didUpdateState() starts publishing right after
// it. An unknown state leaves the switch and gets the checking text.
std::string_view statusFor(PeripheralState state) {
  switch (state) {
    case PeripheralState::resetting:
      return text::kResetting;
    case PeripheralState::unsupported:
      return text::kUnsupported;
    case PeripheralState::unauthorized:
      return text::kUnauthorized;
    case PeripheralState::poweredOff:
      return text::kPoweredOff;
    case PeripheralState::poweredOn:
      return text::kRegistering;
    case PeripheralState::unknown:
      break;
  }
  return text::kChecking;
}

}  // namespace

// The object has to be owned by a shared_ptr: start() and makeTimer() hand out weak_from_this(),
// which is empty without such an owner, and the timers would then do nothing.
std::shared_ptr<BluetoothTransport> BluetoothTransport::make(
    PeripheralManagerFactory& factory,
    Executor& executor,
    const Clock& clock,
    std::unique_ptr<PairingDiagnostics> diagnostics,
    std::optional<Uuid> preferredHostID) {
  return std::make_shared<BluetoothTransport>(factory, executor, clock, std::move(diagnostics),
                                              preferredHostID);
}

// The last absolute report starts out centred, so a release made before the first report was
// accepted still has a report to be built from.
BluetoothTransport::BluetoothTransport(PeripheralManagerFactory& factory,
                                       Executor& executor,
                                       const Clock& clock,
                                       std::unique_ptr<PairingDiagnostics> diagnostics,
                                       std::optional<Uuid> preferredHostID)
    : factory_(factory),
      executor_(executor),
      clock_(clock),
      diagnostics_(std::move(diagnostics)),
      status_(text::kNotStarted),
      peers_(preferredHostID),
      latest_(KeyboardReport::released()),
      absoluteLatest_(CentralRequests::centred()) {}

// The timers hold weak references, so one firing late would find no object; cancelling takes them
// off the executor. No release is sent from here, that is the work of stop().
BluetoothTransport::~BluetoothTransport() {
  cancelTimer(pointerTimer_);
  cancelTimer(absoluteTimer_);
  cancelTimer(timeout_);
  if (manager_)
    manager_->clearDelegate();
}

// --- lifecycle (database and advertising)

void BluetoothTransport::start() {
  if (running_)
    return;
  running_ = true;
  const auto authorization = factory_.authorization();
  record(concat({text::kLogStart, kVersionString, text::kLogAuthorization,
                 std::to_string(rawValue(authorization))}));
  status_ = authorization != BluetoothAuthorization::notDetermined ? text::kStarting
                                                                   : text::kAskPermission;
  // Announced before the manager exists, so a snapshot taken in this callback has adapter state 0.
  changed();
  manager_ = factory_.create(weak_from_this(), executor_, true);
}

// The order matters: the releases go first, while the manager and the selected host are still
// there to take them. Then advertising and services are withdrawn, and only then is the manager
// dropped. Whatever a blocked link did not take is discarded by clearHost().
void BluetoothTransport::stop() {
  releaseAbsolute();
  releaseKeys();
  // Cancelled after the releases, because the drain inside them can arm both timers again.
  cancelTimer(timeout_);
  cancelTimer(pointerTimer_);
  if (manager_) {
    if (poweredOn()) {
      manager_->stopAdvertising();
      manager_->removeAllServices();
    }
    manager_->clearDelegate();
  }
  manager_.reset();
  services_.clear();
  awaitedService_.reset();
  running_ = false;
  advertising_ = false;
  advertisingRequested_ = false;
  published_ = false;
  clearHost();
  status_ = text::kStopped;
  record(text::kLogStop);
  changed();
}

// Filters manager callbacks: one that arrives after stop(), or from a manager that a later start()
// has replaced, must not touch the present state.
bool BluetoothTransport::isCurrent(const PeripheralManager& manager) const {
  return running_ && manager_ && &manager == manager_.get();
}

bool BluetoothTransport::poweredOn() const {
  return manager_ && manager_->state() == PeripheralState::poweredOn;
}

// Each adapter state change begins a new round: services, subscriptions and queues are forgotten,
// and with the adapter on everything is published again. The interruption is reported first, while
// the old host state is still in place.
void BluetoothTransport::didUpdateState(PeripheralManager& manager) {
  if (!isCurrent(manager))
    return;
  const auto state = manager.state();
  record(concat({text::kLogState, std::to_string(rawValue(state)), text::kLogAuthorization,
                 std::to_string(rawValue(factory_.authorization()))}));
  interrupt(text::kStateChanged);
  advertising_ = false;
  advertisingRequested_ = false;
  published_ = false;
  awaitedService_.reset();
  services_.clear();
  clearHost();
  status_ = statusFor(state);
  if (state == PeripheralState::poweredOn) {
    manager_->removeAllServices();
    services_ = makeServices();
    publishNext();
  }
  changed();
}

// The handles must come from the same database as the returned services, because incoming requests
// are recognised by comparing their characteristic with these handles.
std::vector<GattService> BluetoothTransport::makeServices() {
  auto database = HidDatabase::make();
  handles_ = database.characteristics;
  return std::move(database.services);
}

// Adds one service per call and relies on didAddService() to call again. With three services
// queued there are three rounds of add and confirm, and the fourth call finds the list empty and
// starts advertising.
void BluetoothTransport::publishNext() {
  if (!running_ || !poweredOn())
    return;
  if (!services_.empty()) {
    GattService service = std::move(services_.front());
    services_.erase(services_.begin());
    record(concat({text::kLogPublish, gattUuidString(service.uuid)}));
    // Set before the call, so that an answer given inside addService() is already recognised.
    awaitedService_ = service.uuid;
    manager_->addService(service);
    return;
  }
  published_ = true;
  advertise();
}

void BluetoothTransport::didAddService(PeripheralManager& manager,
                                       const GattService& service,
                                       const std::optional<PeripheralError>& error) {
  // A registration answered after the adapter changed state belongs to an abandoned round.
  if (!isCurrent(manager) || awaitedService_ != service.uuid)
    return;
  awaitedService_.reset();
  const std::string uuid = gattUuidString(service.uuid);
  if (!error) {
    record(concat({text::kLogPublishSucceeded, uuid}));
    publishNext();
    return;
  }
  record(concat({text::kLogPublishFailed, uuid, " ", error->description}));
  status_ = concat({text::kRegistrationFailed, error->description});
  // Dropping the rest leaves published_ false, so advertise() does nothing until an adapter state
  // change starts a new round.
  services_.clear();
  changed();
}

// May be called at any time, and updateReady() does so on each run. The conditions turn a call
// into nothing while services are still being added, while advertising is active or while a
// request is unanswered.
void BluetoothTransport::advertise() {
  if (!running_ || !published_ || !poweredOn() || manager_->isAdvertising() ||
      advertisingRequested_) {
    return;
  }
  // Set before the request, since didStartAdvertising() ignores a result that no request is
  // waiting for.
  advertisingRequested_ = true;
  record(text::kLogAdvertiseRequested);
  manager_->startAdvertising(AdvertisementData{std::string(HidDatabase::kLocalName),
                                               {gattUuid(HidDatabase::kHidService)}});
}

void BluetoothTransport::didStartAdvertising(PeripheralManager& manager,
                                             const std::optional<PeripheralError>& error) {
  // A result for a request that a state change has already written off would put a stale text
  // over the adapter's.
  if (!isCurrent(manager) || !advertisingRequested_)
    return;
  // Taken from the manager and not concluded from a missing error.
  advertising_ = manager.isAdvertising();
  advertisingRequested_ = false;
  status_ = error ? concat({text::kAdvertisingFailed, error->description})
                  : std::string(text::kWaitingForPairing);
  record(concat({text::kLogAdvertiseResult, advertising_ ? "true" : "false",
                 text::kLogAdvertiseError, error ? error->description : text::kLogNoError}));
  // A phone may have subscribed by now, and updateReady() then replaces the pairing text. After an
  // error it is not called: it would ask for advertising again at once and could cover the error
  // text.
  if (!error)
    updateReady();
  changed();
}

// --- send pipeline

const CentralRecord* BluetoothTransport::recordOf(const Uuid& id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

// A record does not imply a known central: an accepted write creates one for a phone that has not
// subscribed to anything. Such a phone cannot be notified, so callers get null.
const Central* BluetoothTransport::knownCentral(const Uuid& id) const {
  const auto* entry = recordOf(id);
  return entry != nullptr && entry->central ? &*entry->central : nullptr;
}

// An unknown phone counts as not withheld. That does not let anything through, because notify()
// needs a known central as well.
bool BluetoothTransport::withheld(const Uuid& id) const {
  const auto* known = knownCentral(id);
  return known != nullptr && manager_ && !manager_->canNotifyAlone(*known);
}

// A phone without a record is taken to be in report mode.
uint8_t BluetoothTransport::modeOf(const Uuid& id) const {
  const auto* entry = recordOf(id);
  return entry == nullptr ? kReportMode : entry->mode;
}

uint8_t BluetoothTransport::mode() const {
  const auto& selected = peers_.selectedID();
  return selected ? modeOf(*selected) : kReportMode;
}

const Central* BluetoothTransport::host() const {
  const auto& selected = peers_.selectedID();
  return selected ? knownCentral(*selected) : nullptr;
}

// The keyboard characteristic follows the selected phone's mode, so a mode change redirects
// whatever is still queued. writeProtocolMode() releases before it switches for that reason.
const CharacteristicRef& BluetoothTransport::activeInput() const {
  return mode() == kBootMode ? handles_.bootInput : handles_.input;
}

bool BluetoothTransport::pointerReady() const {
  const auto& selected = peers_.selectedID();
  // host() is null without a record, so the record dereferenced at the end exists once the
  // conditions before it hold.
  return ready_ && selected && host() != nullptr && mode() == kReportMode &&
         recordOf(*selected)->pointerHost;
}

// A phone that subscribed to the absolute pointer but not to the relative one gets no absolute
// reports. The dereferences rest on pointerReady(), which has checked the selection and its
// record.
bool BluetoothTransport::absoluteOpen() const {
  return pointerReady() && recordOf(*peers_.selectedID())->absoluteHost;
}

// Derives ready_ and the status anew from the selection, its record, the allowed hosts and the
// manager's reach. It has to run after a change to any of these, because the send methods test
// only the stored ready_.
void BluetoothTransport::updateReady() {
  const bool wasReady = ready_;
  const auto wanted = mode() != kBootMode ? KeyboardProtocol::report : KeyboardProtocol::boot;
  const auto& selected = peers_.selectedID();
  const auto* entry = selected ? recordOf(*selected) : nullptr;
  const bool suspended = entry != nullptr && entry->suspendedHost;
  // Input the stack would also hand to another phone is not sent at all, so such a host is not
  // ready: nothing is taken from the user that cannot go out.
  const bool shared = selected && withheld(*selected);
  // A subscription alone is not enough: the phone must also be allowed, awake and reachable alone,
  // and subscribed to the keyboard characteristic of its current mode.
  ready_ = selected && !suspended && !shared && allowedHosts_.contains(*selected) &&
           peers_.isSubscribed(*selected, wanted);
  if (ready_) {
    status_ = advertising_ ? text::kSubscribedAdvertising : text::kSubscribed;
    if (!wasReady)
      requestLowLatency();
  } else if (selected && knownCentral(*selected) != nullptr) {
    status_ = suspended ? text::kHostSuspended
              : shared  ? text::kOtherHostConnected
                        : text::kWaitingForSubscription;
  } else if (const auto count = peers_.subscriptions().size(); count >= 2) {
    // Reached when no known phone is selected. With two subscribed phones the user is asked to
    // choose; with one or none, the status depends on advertising below.
    status_ = concat({text::kChooseTargetPrefix, std::to_string(count), text::kChooseTargetSuffix});
  } else if (advertising_) {
    status_ = peers_.preferredID() ? text::kWaitingForPreferred : text::kWaitingForPairing;
  }
  // Not advertising: the status keeps its text (an adapter or advertising text) and advertising
  // is asked for again below.
  advertise();
  if (ready_)
    readyHost_ = selected;
  if (wasReady && !ready_) {
    // Still selected but no longer taking keys (it left the keyboard characteristic of its mode,
    // or suspended): what it holds is released as on a change of host, since the queues only
    // drain to a ready host.
    if (selected && readyHost_ == selected) {
      // The baselines are tried before the interruption is reported, so the release does not wait
      // for what the callback does.
      oweReleases(*selected, peers_);
      (void)drainBaselines();
    }
    interrupt(shared ? text::kPeersChanged : text::kHostLost);
  }
  changed();
}

// Input is dropped while no host is ready, so it cannot arrive later as stale keystrokes. latest_
// is also what a read request is answered from, so it goes back to released when the queue refuses
// the report.
void BluetoothTransport::send(const Bytes& report) {
  if (!ready_)
    return;
  latest_ = report;
  if (!outbox_.append(report)) {
    latest_ = KeyboardReport::released();
    interrupt(text::kKeyboardCongested);
  }
  drain();
}

// A refused report ends in a release of both keys and buttons, since forwarding has stopped and
// nothing may stay held on the phone.
void BluetoothTransport::sendPointer(const PointerReport& report) {
  if (!pointerReady())
    return;
  latestButtons_ = report.buttons;
  if (pointerOutbox_.append(report)) {
    drain();
    return;
  }
  interrupt(text::kPointerCongested);
  releaseKeys();
}

void BluetoothTransport::sendAbsolute(const Bytes& report,
                                      bool immediate,
                                      std::optional<double> submittedAt) {
  // A malformed report is dropped here: the scheduler's refusal would read as congestion.
  if (report.size() != AbsolutePointerReport::kSize)
    return;
  if (!absoluteOpen())
    return;
  // One clock reading serves the timing and the scheduler, so both judge the report at the same
  // moment.
  const double now = clock_.uptime();
  motionTiming_.submitted(submittedAt.value_or(now), now);
  if (!absolutePending_.enqueue(report, immediate))
    interrupt(text::kAbsoluteCongested);
  // Asks only whether a report is due now. drain() asks again and does the sending; a report that
  // is not due waits for the timer.
  if (absolutePending_.next(now)) {
    drain();
  } else {
    scheduleAbsolute();
  }
}

// The timing line is closed first, because the absolute release drains through the same
// motionTiming_ bookkeeping.
void BluetoothTransport::releaseInput() {
  if (auto line = motionTiming_.finish())
    record(*line);
  releaseAbsolute();
  releaseKeys();
}

// Returns false for a missing central or characteristic as well as for a refusal. Callers take
// false to mean a full link, so drain() checks the host and the keyboard characteristic
// beforehand.
bool BluetoothTransport::notify(const Bytes& value,
                                const CharacteristicRef& characteristic,
                                const Uuid& central) {
  const auto* known = knownCentral(central);
  if (known == nullptr || !characteristic || !manager_)
    return false;
  return manager_->updateValue(value.span(), characteristic, *known);
}

// Sends as much as the link takes. A report leaves its queue only after it was accepted, so after
// a refusal it is still at the front and the next drain goes on with it. Each refusal ends the run
// at once, which keeps the order of reports.
void BluetoothTransport::drain() {
  if (transportBlocked_ || !drainBaselines())
    return;
  const Central* target = host();
  if (!ready_ || !manager_ || target == nullptr || !activeInput()) {
    // Everything owed went out and nothing else may: the link flows, so a watchdog still
    // running from an earlier refusal would report a stall that is not there.
    unstall();
    return;
  }
  const Uuid id = target->identifier;

  // The keyboard queue is emptied completely before a pointer report goes out, so movement cannot
  // delay keys.
  while (!outbox_.pending().empty()) {
    if (!notify(outbox_.pending().front(), activeInput(), id)) {
      watchForStall();
      return;
    }
    outbox_.pop();
  }

  if (pointerReady()) {
    // At most kPointerBurst relative reports go out per drain. With one more than that queued, the
    // last waits for the pointer timer, and the absolute pointer gets its turn in between.
    for (int sent = 0; sent < kPointerBurst; ++sent) {
      auto report = pointerOutbox_.first();
      if (!report)
        break;
      if (!notify(*report, handles_.pointerInput, id)) {
        watchForStall();
        return;
      }
      pointerOutbox_.pop();
    }
    if (!pointerOutbox_.pending().empty())
      schedulePointer();
  } else {
    // With the path closed, old movement is dropped so that it is not played back when the path
    // opens again.
    pointerOutbox_.clear();
  }

  while (absoluteOpen()) {
    auto report = absolutePending_.next(clock_.uptime());
    if (!report)
      break;
    if (!notify(*report, handles_.absoluteInput, id)) {
      watchForStall();
      return;
    }
    // Updated only after acceptance, so a later release is built from the last report that the
    // link took and not from one still waiting.
    absoluteLatest_ = *report;
    const double now = clock_.uptime();
    motionTiming_.accepted(now);
    absolutePending_.accepted(now);
  }
  // A report that cannot go out yet waits for the next drain; re-arming the timer while the path
  // is closed would only spin.
  if (!absolutePending_.pending().empty() && absoluteOpen()) {
    scheduleAbsolute();
  } else {
    cancelTimer(absoluteTimer_);
  }

  // Coming this far means no notification was refused, which ends a stall and its watchdog.
  unstall();
}

// Sends owed releases in three passes: keyboard, relative pointer, absolute pointer. False means
// the link is blocked or the adapter is not on, and the caller must send nothing more. True does
// not mean that all debts are paid, since those of withheld phones remain.
bool BluetoothTransport::drainBaselines() {
  if (transportBlocked_ || !poweredOn())
    return false;

  // Owed to a central that is not known (any more) is owed to nobody. Owed to one that cannot be
  // notified alone stays owed until it can: another phone must not be sent even a release.
  for (auto& [id, entry] : records_) {
    if (!entry.central)
      entry.baselines.clear();
    if (withheld(id))
      continue;
    for (auto protocol : kBaselineOrder) {
      if (!entry.baselines.contains(protocol))
        continue;
      const auto& characteristic =
          protocol == KeyboardProtocol::boot ? handles_.bootInput : handles_.input;
      if (!notify(KeyboardReport::released(), characteristic, id)) {
        watchForStall();
        return false;
      }
      // The loop walks kBaselineOrder and not the set, so erasing here does not disturb it. What
      // was sent before a refusal stays erased and is not repeated.
      entry.baselines.erase(protocol);
    }
  }

  // Pointer reports are never sent in boot protocol, not even the neutral ones.
  for (auto& [id, entry] : records_) {
    if (!entry.pointerBaseline || withheld(id))
      continue;
    if (entry.central && entry.mode == kReportMode) {
      if (!notify(PointerReport::released(), handles_.pointerInput, id)) {
        watchForStall();
        return false;
      }
    }
    // Also cleared when nothing was sent: for a phone in boot mode or without a central the debt
    // lapses.
    entry.pointerBaseline = false;
  }

  for (auto& [id, entry] : records_) {
    if (!entry.absoluteBaseline || withheld(id))
      continue;
    if (entry.central && entry.absoluteHost && entry.mode == kReportMode) {
      if (!notify(*entry.absoluteBaseline, handles_.absoluteInput, id)) {
        watchForStall();
        return false;
      }
    }
    entry.absoluteBaseline.reset();
  }
  return true;
}

// Called after a refused notification. A timer that is already running is left alone, so the stall
// time counts from the first refusal and repeated ones do not extend it. Once stalled_ is set no
// new timer starts, and one stall is reported once.
void BluetoothTransport::watchForStall() {
  cancelTimer(absoluteTimer_);
  transportBlocked_ = true;
  if (timeout_ != Executor::kNoTimer || stalled_)
    return;
  timeout_ = makeTimer(kStallTimeout, &BluetoothTransport::stallTimerFired);
}

// While the link is still blocked, the two releases only change what is queued. They go out when
// the manager reports that it takes notifications again.
void BluetoothTransport::stallTimerFired() {
  timeout_ = Executor::kNoTimer;
  stalled_ = true;
  interrupt(text::kStalled);
  changed();
  releaseAbsolute();
  releaseKeys();
}

// Runs at the end of each successful drain, so the change callback is limited to the case where a
// stall really ended.
void BluetoothTransport::unstall() {
  cancelTimer(timeout_);
  if (!stalled_)
    return;
  stalled_ = false;
  changed();
}

void BluetoothTransport::didChangeNotifyReach(PeripheralManager& manager) {
  if (!isCurrent(manager))
    return;
  // A refusal for another central's sake gets no ready call: this is its end.
  transportBlocked_ = false;
  // Readiness comes first, because drain() sends queued input only to a host marked ready.
  updateReady();
  drain();
}

void BluetoothTransport::isReadyToUpdateSubscribers(PeripheralManager& manager) {
  if (!isCurrent(manager))
    return;
  transportBlocked_ = false;
  drain();
}

// The callback locks its weak reference, so the object stays alive while the action runs and a
// timer outliving it does nothing.
Executor::TimerId BluetoothTransport::makeTimer(double seconds,
                                                void (BluetoothTransport::*action)()) {
  return executor_.schedule(seconds, kTimerLeeway, [weak = weak_from_this(), action] {
    if (auto self = weak.lock())
      ((*self).*action)();
  });
}

// Keeps the rule that a timer member equals kNoTimer when nothing is armed. The schedule methods
// test for it, and cancelling twice does no harm.
void BluetoothTransport::cancelTimer(Executor::TimerId& timer) {
  if (timer != Executor::kNoTimer)
    executor_.cancel(timer);
  timer = Executor::kNoTimer;
}

// One timer is enough, since drain() arms it again while reports remain. On a blocked link none is
// needed: the manager's callback resumes sending.
void BluetoothTransport::schedulePointer() {
  if (pointerTimer_ != Executor::kNoTimer || transportBlocked_)
    return;
  pointerTimer_ = makeTimer(kPointerInterval, &BluetoothTransport::pointerTimerFired);
}

void BluetoothTransport::pointerTimerFired() {
  // Must be cleared before the drain. Otherwise schedulePointer() would take the fired timer for a
  // running one, and the remaining reports would get no timer.
  pointerTimer_ = Executor::kNoTimer;
  drain();
}

void BluetoothTransport::scheduleAbsolute() {
  if (absoluteTimer_ != Executor::kNoTimer || transportBlocked_)
    return;
  auto delay = absolutePending_.delay(clock_.uptime());
  if (!delay)
    return;
  // A delay of 0 is raised to kMinimumAbsoluteDelay, so that a report that is nearly due does not
  // make the timer fire in a tight loop.
  absoluteTimer_ =
      makeTimer(std::max(*delay, kMinimumAbsoluteDelay), &BluetoothTransport::absoluteTimerFired);
}

void BluetoothTransport::absoluteTimerFired() {
  absoluteTimer_ = Executor::kNoTimer;
  drain();
}

// Resets what reads report together with the queues, then tries to send. If no host is ready or
// the link is blocked, the releases stay queued, which is why changePeers() and clearHost() clear
// the queues themselves.
void BluetoothTransport::releaseKeys() {
  latest_ = KeyboardReport::released();
  outbox_.releaseAll();
  latestButtons_ = 0;
  pointerOutbox_.releaseAll();
  cancelTimer(pointerTimer_);
  drain();
}

void BluetoothTransport::releaseAbsolute() {
  cancelTimer(absoluteTimer_);
  // The release is based on the last accepted report, because positions still waiting were not
  // taken by the link.
  absolutePending_.release(absoluteLatest_);
  drain();
}

// Drops waiting reports without a release. It is for cases where an owed baseline carries the
// release or the host is gone.
void BluetoothTransport::cancelAbsolute() {
  cancelTimer(absoluteTimer_);
  absolutePending_.clear();
}

void BluetoothTransport::requestLowLatency() {
  const Central* target = host();
  if (target == nullptr || !poweredOn())
    return;
  // Each phone is asked for once. The entry goes away when the phone leaves the absolute pointer
  // or the adapter changes state, and the next call then asks again.
  if (!lowLatencyHosts_.insert(target->identifier).second)
    return;
  manager_->setDesiredConnectionLatency(ConnectionLatency::low, *target);
  record(concat({text::kLogLatency, peer(target->identifier)}));
}

// Forgets all phones and queued input but keeps the preferred one, so that it can be waited for.
// Nothing is sent and no change is announced; both callers call changed() afterwards.
void BluetoothTransport::clearHost() {
  ready_ = false;
  readyHost_.reset();
  peers_ = KeyboardPeers(peers_.preferredID());
  records_.clear();
  lowLatencyHosts_.clear();
  cancelAbsolute();
  pointerOutbox_.clear();
  latestButtons_ = 0;
  cancelTimer(pointerTimer_);
  stalled_ = false;
  transportBlocked_ = false;
  latest_ = KeyboardReport::released();
  outbox_.clear();
  cancelTimer(timeout_);
}

// --- central requests and host selection

void BluetoothTransport::changePeers(bool notify, const Change& change) {
  // The change is made on a copy. That allows the old and new selection to be compared, and peers_
  // still names the outgoing host while its releases are sent.
  KeyboardPeers next = peers_;
  change(next);
  if (next.selectedID() == peers_.selectedID()) {
    peers_ = std::move(next);
    updateReady();
    return;
  }
  // Owed on what it is still subscribed to after the change: a characteristic it has just left
  // must not be notified.
  if (const auto outgoing = peers_.selectedID())
    oweReleases(*outgoing, next);
  // Waiting absolute reports were meant for the outgoing host; its release was put into a baseline
  // just before.
  cancelAbsolute();
  // The release drains at once towards the outgoing host, unless it has just left the keyboard
  // characteristic it would go out on; then its baselines carry the release.
  const bool wasReady = ready_;
  const auto active = mode() == kBootMode ? KeyboardProtocol::boot : KeyboardProtocol::report;
  const auto& outgoing = peers_.selectedID();
  if (outgoing && !next.isSubscribed(*outgoing, active))
    ready_ = false;
  releaseKeys();
  // Put back so that updateReady() still sees the true earlier state and can tell that a ready
  // host was lost.
  ready_ = wasReady;
  if (notify && ready_)
    interrupt(text::kPeersChanged);
  // Whatever the outgoing host did not take is dropped here, or it would reach the newly selected
  // phone.
  outbox_.clear();
  pointerOutbox_.clear();
  latestButtons_ = 0;
  latest_ = KeyboardReport::released();
  absoluteLatest_ = CentralRequests::centred();
  peers_ = std::move(next);
  updateReady();
}

// Marks a neutral report as owed on each characteristic the phone still takes. The subscriptions
// are a parameter because changePeers() passes the set that holds after the change, while peers_
// is still the old one.
void BluetoothTransport::oweReleases(const Uuid& id, const KeyboardPeers& subscriptions) {
  auto& entry = records_[id];
  for (auto protocol : kBaselineOrder) {
    if (subscriptions.isSubscribed(id, protocol))
      entry.baselines.insert(protocol);
  }
  if (entry.pointerHost)
    entry.pointerBaseline = true;
  if (entry.absoluteHost)
    oweAbsoluteRelease(id);
}

void BluetoothTransport::oweAbsoluteRelease(const Uuid& id) {
  // Only the first byte is cleared: if the last accepted report began with 1, the owed one begins
  // with 0 and is otherwise the same. This needs a report that is not empty, which both the
  // centred one and the accepted ones are.
  Bytes released = absoluteLatest_;
  released[0] = 0;
  records_[id].absoluteBaseline = std::move(released);
}

// An empty id clears the selection, and a phone that is not allowed is ignored without any change.
void BluetoothTransport::selectHost(const std::optional<Uuid>& id) {
  if (id && !allowedHosts_.contains(*id))
    return;
  if (id)
    motionTiming_ = MotionTiming::started();
  // Choosing the host that was picked only because it was alone still records the choice, so that
  // a second phone subscribing does not take the selection away from it.
  if (id == peers_.selectedID() && id == peers_.preferredID())
    return;
  changePeers(false, [&id](KeyboardPeers& peers) {
    if (!id || peers.subscriptions().contains(*id)) {
      peers.select(id);
      return;
    }
    // Chosen while not subscribed (it left before the choice arrived): it is waited for, and no
    // other phone keeps the selection and with it the input meant for this one.
    KeyboardPeers chosen(id);
    for (const auto& [central, protocols] : peers.subscriptions()) {
      for (auto protocol : protocols)
        chosen.subscribe(central, protocol);
    }
    peers = std::move(chosen);
  });
  // updateReady() asks for low latency only when ready_ turns from false to true. A switch
  // straight from one ready phone to another leaves it true, so the request is made here.
  requestLowLatency();
}

// A selected phone missing from the new list is deselected through selectHost(), which sends or
// owes its releases. A phone that subscribed before it was allowed becomes ready only through the
// last call here.
void BluetoothTransport::setAllowedHosts(const std::set<Uuid>& ids) {
  const auto& selected = peers_.selectedID();
  if (selected && !ids.contains(*selected))
    selectHost(std::nullopt);
  allowedHosts_ = ids;
  updateReady();
}

std::optional<KeyboardProtocol> BluetoothTransport::keyboardProtocol(
    const CharacteristicRef& characteristic) const {
  if (!characteristic)
    return std::nullopt;
  if (characteristic == handles_.input)
    return KeyboardProtocol::report;
  if (characteristic == handles_.bootInput)
    return KeyboardProtocol::boot;
  return std::nullopt;
}

void BluetoothTransport::noteRequest(std::string_view kind,
                                     const CharacteristicRef& characteristic,
                                     const Central& central) {
  record(concat({kind, " ", characteristic ? gattUuidString(characteristic->uuid) : "",
                 text::kLogPeer, peer(central.identifier)}));
  changed();
}

void BluetoothTransport::didSubscribe(PeripheralManager& manager,
                                      const Central& central,
                                      const CharacteristicRef& characteristic) {
  if (!isCurrent(manager))
    return;
  noteRequest(text::kLogSubscribe, characteristic, central);
  const Uuid id = central.identifier;
  if (characteristic == handles_.absoluteInput) {
    auto& entry = records_[id];
    entry.central = central;
    entry.absoluteHost = true;
    record(concat({text::kLogAbsoluteSubscribed, peer(id)}));
    // Readiness depends on the keyboard subscription alone, so a pointer subscription only
    // announces a change.
    changed();
  } else if (characteristic == handles_.pointerInput) {
    auto& entry = records_[id];
    entry.central = central;
    entry.pointerHost = true;
    // A new subscriber is owed a neutral report, so it starts with no button held.
    entry.pointerBaseline = true;
    record(concat({text::kLogMouseSubscribed, peer(id)}));
    (void)drainBaselines();
    changed();
  } else if (auto protocol = keyboardProtocol(characteristic)) {
    // Stored before the selection changes, because updateReady() may select this phone and needs
    // its central for the reach check and the latency request.
    records_[id].central = central;
    changePeers(true, [&](KeyboardPeers& peers) { peers.subscribe(id, *protocol); });
    records_[id].baselines.insert(*protocol);
    (void)drainBaselines();
  }
}

void BluetoothTransport::didUnsubscribe(PeripheralManager& manager,
                                        const Central& central,
                                        const CharacteristicRef& characteristic) {
  if (!isCurrent(manager))
    return;
  const Uuid id = central.identifier;
  record(concat({text::kLogUnsubscribe, characteristic ? gattUuidString(characteristic->uuid) : "",
                 text::kLogPeer, peer(id)}));
  const bool selected = peers_.selectedID() == id;
  const auto found = records_.find(id);
  CentralRecord* entry = found == records_.end() ? nullptr : &found->second;
  if (characteristic == handles_.absoluteInput) {
    if (entry != nullptr) {
      entry->absoluteHost = false;
      // A characteristic the phone has left cannot carry a release any more, so the debt goes with
      // the subscription.
      entry->absoluteBaseline.reset();
    }
    lowLatencyHosts_.erase(id);
    if (selected)
      cancelAbsolute();
    changed();
  } else if (characteristic == handles_.pointerInput) {
    if (entry != nullptr) {
      entry->pointerHost = false;
      entry->pointerBaseline = false;
    }
    if (selected) {
      pointerOutbox_.clear();
      latestButtons_ = 0;
      // Absolute reports need the relative pointer too, so that path has just closed: what the
      // absolute pointer holds is released now, as a baseline, or it would stay pressed.
      if (entry != nullptr && entry->absoluteHost) {
        oweAbsoluteRelease(id);
        cancelAbsolute();
        (void)drainBaselines();
      }
    }
    changed();
  } else if (auto protocol = keyboardProtocol(characteristic)) {
    changePeers(true, [&](KeyboardPeers& peers) { peers.unsubscribe(id, *protocol); });
    // Looked up again because changePeers() may have created the record while noting owed
    // releases.
    auto it = records_.find(id);
    if (it == records_.end())
      return;
    it->second.baselines.erase(*protocol);
    // Still taking the absolute pointer, it stays known: a release owed there can still reach it.
    if (peers_.subscriptions().contains(id) || it->second.pointerHost || it->second.absoluteHost)
      return;
    // With its last subscription gone, the phone's mode and suspend flag are forgotten too, so on
    // its return it counts as being in report mode and awake.
    forget(id);
  }
}

void BluetoothTransport::forget(const Uuid& id) {
  records_.erase(id);
}

void BluetoothTransport::didReceiveRead(PeripheralManager& manager, AttRequest request) {
  if (!isCurrent(manager))
    return;
  noteRequest(text::kLogRead, request.characteristic, request.central);
  const Uuid id = request.central.identifier;
  const CentralRequests::ReadState state{recordOf(id), peers_.selectedID() == id, latest_,
                                         latestButtons_, absoluteLatest_};
  const auto read = CentralRequests::read(handles_, request.characteristic, state);
  if (!read) {
    manager.respond(request, AttResult::readNotPermitted);
    return;
  }
  const Bytes& value = *read;
  // An offset equal to the size is valid and yields an empty rest. For an 8-byte value, offset 8
  // succeeds with no bytes and offset 9 is refused.
  if (request.offset > value.size()) {
    manager.respond(request, AttResult::invalidOffset);
    return;
  }
  request.value = Bytes(value.span().subspan(request.offset));
  manager.respond(request, AttResult::success);
}

// Treats the batch as one unit: all requests are checked before one is applied, and a single
// response is given through the first request. If the second of three fails, the first has no
// effect either.
void BluetoothTransport::didReceiveWrites(PeripheralManager& manager,
                                          std::vector<AttRequest> requests) {
  if (!isCurrent(manager) || requests.empty())
    return;
  const auto& h = handles_;

  // The pointers refer to elements of requests, which must not be changed before the second loop
  // is done.
  std::vector<std::pair<const AttRequest*, CentralRequests::Write>> accepted;
  for (const auto& request : requests) {
    noteRequest(text::kLogWrite, request.characteristic, request.central);
    const auto& c = request.characteristic;
    const auto checked = CentralRequests::check(h, request);
    if (const auto* failure = std::get_if<AttResult>(&checked)) {
      const std::string target = c == h.output       ? std::string(text::kLogKeyboardLED)
                                 : c == h.bootOutput ? std::string(text::kLogBootLED)
                                 : c                 ? gattUuidString(c->uuid)
                                                     : std::string();
      const bool prefix = c == h.output && !request.value.empty() &&
                          request.value[0] == KeyboardLEDReport::kReportID;
      record(concat({text::kLogWriteRejected, target, " ATT=", std::to_string(rawValue(*failure)),
                     " length=", std::to_string(request.value.size()),
                     " offset=", std::to_string(request.offset),
                     " reportIDPrefix=", prefix ? "true" : "false"}));
      manager.respond(requests.front(), *failure);
      return;
    }
    accepted.emplace_back(&request, std::get<CentralRequests::Write>(checked));
  }

  for (const auto& [request, write] : accepted) {
    switch (write.target) {
      case CentralRequests::Target::protocolMode:
        writeProtocolMode(request->central.identifier, write.value);
        break;
      case CentralRequests::Target::control:
        writeControl(request->central.identifier, write.value);
        break;
      case CentralRequests::Target::ledState:
        writeLedState(*request, write.value);
        break;
    }
  }
  manager.respond(requests.front(), AttResult::success);
  changed();
}

// --- accepted writes, one handler per characteristic

void BluetoothTransport::writeProtocolMode(const Uuid& id, uint8_t value) {
  const bool selected = peers_.selectedID() == id;
  if (selected) {
    // Released while the old mode is still recorded, since the mode decides which characteristic a
    // drain uses.
    releaseAbsolute();  // on the old mode's characteristics
    releaseKeys();
    // A release the link has not taken yet would go out on the new mode's characteristic: the
    // old one is owed its own, sent when the link takes reports again.
    const auto old = modeOf(id) == kBootMode ? KeyboardProtocol::boot : KeyboardProtocol::report;
    if (transportBlocked_ && value != modeOf(id) && peers_.isSubscribed(id, old))
      records_[id].baselines.insert(old);
  }
  records_[id].mode = value;
  if (selected) {
    // The phone may not be subscribed to the new mode's keyboard characteristic, so readiness is
    // settled before the second release, which goes out in the new mode.
    updateReady();
    releaseAbsolute();
    releaseKeys();
  }
}

void BluetoothTransport::writeControl(const Uuid& id, uint8_t value) {
  // Suspending creates a record if there is none. Leaving suspend changes only an existing one,
  // since a phone without a record already counts as awake.
  if (value == kSuspend)
    records_[id].suspendedHost = true;
  if (auto it = records_.find(id); value == kExitSuspend && it != records_.end())
    it->second.suspendedHost = false;
  if (peers_.selectedID() == id) {
    // On suspend this takes readiness away and turns held input into owed baselines. On resume it
    // restores readiness, and the releases below can go to the phone.
    updateReady();
    releaseAbsolute();
    releaseKeys();
  }
}

void BluetoothTransport::writeLedState(const AttRequest& request, uint8_t value) {
  const Uuid id = request.central.identifier;
  records_[id].ledState = value;
  if (request.value.size() == 2)
    record(concat({text::kLogWriteAccepted, peer(id)}));
}

// --- snapshot and callbacks

BluetoothSnapshot BluetoothTransport::snapshot() const {
  BluetoothSnapshot snapshot;
  snapshot.running = running_;
  snapshot.advertising = advertising_;
  snapshot.status = status_;
  snapshot.state = manager_ ? rawValue(manager_->state()) : 0;
  snapshot.authorization = rawValue(factory_.authorization());
  for (const auto& [id, entry] : records_) {
    // A phone known only from its writes has no central and is not listed.
    if (!entry.central)
      continue;
    const uint8_t hostMode = entry.mode;
    BluetoothHost host{id};
    host.keyboard = !entry.suspendedHost &&
                    peers_.isSubscribed(id, hostMode != kBootMode ? KeyboardProtocol::report
                                                                  : KeyboardProtocol::boot);
    host.relative = hostMode == kReportMode && entry.pointerHost;
    host.absolute = hostMode == kReportMode && entry.absoluteHost;
    host.withheld = withheld(id);
    // stalled_ is one flag for the whole transport and is charged to the selected phone. With two
    // phones listed, the other one stays unmarked.
    host.stalled = stalled_ && peers_.selectedID() == id;
    snapshot.hosts.push_back(host);
  }
  return snapshot;
}

// Empty when there is no ready host to send to; otherwise the manager's answer for the selected
// phone at the present time.
std::optional<double> BluetoothTransport::nextSendSlot() const {
  const Central* target = host();
  if (!ready_ || target == nullptr || !manager_)
    return std::nullopt;
  return manager_->nextSendSlot(*target, clock_.uptime());
}

// Diagnostics are optional, and without them the lines are dropped.
void BluetoothTransport::record(std::string_view line) {
  if (diagnostics_)
    diagnostics_->record(line);
}

void BluetoothTransport::changed() const {
  if (onChange)
    onChange();
}

// Only tells the application; releasing held input is up to the callers. It can run in the middle
// of a change, as in changePeers() before peers_ is replaced, so a handler must not expect the new
// selection yet.
void BluetoothTransport::interrupt(std::string_view message) const {
  if (onInterruption)
    onInterruption(message);
}

}  // namespace korvane

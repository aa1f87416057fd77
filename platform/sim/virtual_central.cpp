/*
 * Plays the phone's side of a HID connection against the simulated stack. An attempt waits for
 * advertising and a report map, reads the map piece by piece, builds a phone from it and
 * subscribes to the input reports that map declares; finish() ends it either way. From then on
 * notifications go to the phone for decoding, and its LED reports go back as writes. Steps that
 * wait run on the executor and hold a weak reference to the attempt's token, so dropping the token
 * stops them. VirtualPhones hands each notification of the stack to the central it is meant for.
 */
#include "platform/sim/virtual_central.h"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// Assigned numbers a HID host looks for.
constexpr uint16_t kReportMapUuid = 0x2A4B;
constexpr uint16_t kReportUuid = 0x2A4D;
constexpr uint16_t kReportReferenceUuid = 0x2908;
constexpr uint16_t kControlPointUuid = 0x2A4C;
constexpr uint16_t kProtocolModeUuid = 0x2A4E;
constexpr uint16_t kBootInputUuid = 0x2A22;
constexpr uint16_t kBootOutputUuid = 0x2A32;
constexpr uint8_t kSuspend = 0x00;
constexpr uint8_t kExitSuspend = 0x01;
constexpr uint8_t kBootProtocol = 0x00;
constexpr uint8_t kReportProtocol = 0x01;
constexpr uint8_t kInputType = 1;
constexpr uint8_t kOutputType = 2;

// The Report Reference (id, type) of a characteristic, none without one.
std::optional<std::pair<uint8_t, uint8_t>> reportReference(const GattCharacteristic& c) {
  // The size check comes first because both bytes are read below; a descriptor of another length
  // is passed over.
  for (const auto& d : c.descriptors) {
    if (d.uuid == gattUuid(kReportReferenceUuid) && d.value.size() == 2) {
      return std::pair{d.value[0], d.value[1]};
    }
  }
  return std::nullopt;
}

}  // namespace

VirtualCentral::VirtualCentral(SimPeripheralStack& stack,
                               Executor& executor,
                               const Clock& clock,
                               Uuid id,
                               SimLink link,
                               std::size_t mtu)
    : stack_(stack),
      executor_(executor),
      clock_(clock),
      central_(stack.central(id, link)),
      mtu_(std::max<std::size_t>(mtu, 23)) {
  // The stack uses `link` only when it first makes a central, so one that already existed under
  // this id gets it here.
  central_.setLink(link);
}

VirtualCentral::~VirtualCentral() {
  cancelTimer();
}

void VirtualCentral::connect() {
  disconnect();
  // A fresh token for this attempt; steps left from an earlier one find theirs expired and return.
  attempt_ = std::make_shared<int>(0);
  map_ = Bytes{};
  mapReads_ = 0;
  setState(State::scanning);
  scan();
}

void VirtualCentral::disconnect() {
  cancelTimer();
  // Cancelling the timer does not reach a step already posted to the executor; dropping the token
  // does.
  attempt_.reset();
  central_.disconnect();
  inputs_.clear();
  bootInput_ = nullptr;
  // The flags are cleared and reported before the state changes, so leaving a suspended link calls
  // onLink twice: first subscribed but no longer suspended, then searching.
  const PhoneLink before = linkState();
  suspended_ = bootMode_ = false;
  linkChanged(before);
  if (phone_)
    phone_->disconnect();
  // A failure stays visible until the next connect(), which moves on to scanning.
  if (state_ != State::failed)
    setState(State::idle);
}

void VirtualCentral::scan() {
  auto manager = stack_.manager();
  const bool advertising = manager && manager->isAdvertising();
  const auto map = stack_.characteristic(gattUuid(kReportMapUuid));
  // Both are needed, so scanning goes on at each interval until they are there or the attempt is
  // dropped.
  if (!advertising || !map) {
    timer_ = executor_.schedule(kScanInterval, 0, [this, weak = std::weak_ptr<int>(attempt_)] {
      if (weak.expired())
        return;
      // This timer has fired, so its id is forgotten before scan(), which may store a new one.
      timer_ = Executor::kNoTimer;
      scan();
    });
    return;
  }
  setState(State::readingMap);
  readMap();
}

void VirtualCentral::readMap() {
  const auto map = stack_.characteristic(gattUuid(kReportMapUuid));
  // The bytes gathered so far are the offset of the next piece. The map is looked up anew each
  // time, as it may have left the database between two reads.
  const uint64_t request = map ? central_.read(map, map_.size()) : 0;
  if (request == 0) {
    finish(false);
    return;
  }
  ++mapReads_;
  awaitRead(request, clock_.uptime());
}

// Looks for the answer and, while there is none, again after each poll interval. `since` is passed
// on unchanged, so the timeout runs from the read itself and not from the last look.
void VirtualCentral::awaitRead(uint64_t request, double since) {
  // The read reaches the delegate through the executor; looking after it sees its answer.
  executor_.post([this, request, since, weak = std::weak_ptr<int>(attempt_)] {
    if (weak.expired())
      return;
    if (auto response = stack_.response(request)) {
      mapPiece(*response);
      return;
    }
    if (clock_.uptime() - since >= kTransactionTimeout) {
      finish(false);
      return;
    }
    timer_ = executor_.schedule(kPollInterval, 0, [this, request, since, weak] {
      if (weak.expired())
        return;
      timer_ = Executor::kNoTimer;
      awaitRead(request, since);
    });
  });
}

void VirtualCentral::mapPiece(const SimResponse& response) {
  if (response.result != AttResult::success) {
    finish(false);
    return;
  }
  // The stack hands over at most one ATT payload per read.
  const std::size_t payload = mtu_ - 1;
  const auto piece = response.value.span().first(std::min(response.value.size(), payload));
  map_.append(piece);
  // A full piece may have more behind it, a shorter one is the last. With an MTU of 23 the payload
  // is 22 bytes, so a map of 50 comes as 22, 22 and 6; one of 44 needs a third read to find its
  // end.
  if (piece.size() == payload && map_.size() < kMaxAttributeLength) {
    readMap();
    return;
  }
  // Reconnected to the same map: the phone keeps what it had (its text, its pointer).
  if (!phone_ || phoneMap_ != map_) {
    phone_ = VirtualPhone::make(map_.span());
    phoneMap_ = map_;
  }
  if (!phone_) {
    finish(false);
    return;
  }
  phone_->onLEDReport = [this](uint8_t reportID, const Bytes& payloadBytes) {
    writeLEDs(reportID, payloadBytes);
  };
  subscribe();
}

void VirtualCentral::subscribe() {
  inputs_.clear();
  for (const auto& c : stack_.characteristics()) {
    if (c->uuid != gattUuid(kReportUuid))
      continue;
    const auto reference = reportReference(*c);
    // Input and output reports share one UUID, so only the type in the Report Reference tells them
    // apart.
    if (!reference || reference->second != kInputType)
      continue;
    if (!phone_->reportMap().reportLength(ReportType::input, reference->first))
      continue;
    // subscribe() answers false for an existing subscription, so that case is asked first and
    // counts as success.
    if (central_.isSubscribed(c) || central_.subscribe(c))
      inputs_[c] = reference->first;
  }
  finish(!inputs_.empty());
}

void VirtualCentral::finish(bool subscribed) {
  cancelTimer();
  // The state is set first, so onSetUp already sees the outcome.
  setState(subscribed ? State::subscribed : State::failed);
  if (onSetUp)
    onSetUp(subscribed);
}

// Works only while subscribed. The flag changes once the write was handed over, without waiting
// for its answer.
bool VirtualCentral::setSuspended(bool suspended) {
  if (state_ != State::subscribed ||
      !writeByte(kControlPointUuid, suspended ? kSuspend : kExitSuspend)) {
    return false;
  }
  const PhoneLink before = linkState();
  suspended_ = suspended;
  linkChanged(before);
  return true;
}

bool VirtualCentral::setBootMode(bool boot) {
  if (state_ != State::subscribed ||
      !writeByte(kProtocolModeUuid, boot ? kBootProtocol : kReportProtocol)) {
    return false;
  }
  // Subscribed on the first switch and kept when report mode returns, until disconnect(). Without
  // such a characteristic the mode still changes.
  if (boot && !bootInput_) {
    const auto input = stack_.characteristic(gattUuid(kBootInputUuid));
    if (input && (central_.isSubscribed(input) || central_.subscribe(input)))
      bootInput_ = input;
  }
  const PhoneLink before = linkState();
  bootMode_ = boot;
  linkChanged(before);
  return true;
}

bool VirtualCentral::writeByte(uint16_t uuid, uint8_t value) {
  const auto c = stack_.characteristic(gattUuid(uuid));
  return c && central_.write({SimWrite{c, 0, Bytes{value}}}) != 0;
}

// True means the notification was for this central, even if it could not be decoded, and ends the
// search in VirtualPhones.
bool VirtualCentral::take(const SimNotification& notification) {
  if (notification.central != id())
    return false;
  if (bootInput_ && notification.characteristic == bootInput_ && phone_) {
    if (phone_->onBootKeyboardNotification(notification.value) && onReport)
      onReport(*phone_);
    return true;
  }
  // Gives the report id the phone needs for decoding; a characteristic not subscribed as an input
  // report is counted as unknown.
  auto it = inputs_.find(notification.characteristic);
  if (it == inputs_.end() || !phone_) {
    ++unknown_;
    return true;
  }
  if (phone_->onNotification(it->second, notification.value) && onReport)
    onReport(*phone_);
  return true;
}

void VirtualCentral::writeLEDs(uint8_t reportID, const Bytes& payload) {
  if (bootMode_) {
    // The boot keyboard's output report is the LED byte alone.
    if (!writeByte(kBootOutputUuid, phone_->leds()))
      ++unsentLEDReports_;
    return;
  }
  // Finds the output report by its reference, such as {1, 2} for report id 1.
  const auto output = stack_.characteristic(gattUuid(kReportUuid), Bytes{reportID, kOutputType});
  if (!output || central_.write({SimWrite{output, 0, payload}}) == 0)
    ++unsentLEDReports_;
}

PhoneLink VirtualCentral::linkState() const {
  PhoneLink link;
  switch (state_) {
    case State::idle:
    // Idle and scanning look the same from outside, so moving between them does not call onLink.
    case State::scanning:
      link.state = PhoneLink::State::searching;
      break;
    case State::readingMap:
      link.state = PhoneLink::State::connecting;
      break;
    case State::subscribed:
      link.state = PhoneLink::State::subscribed;
      break;
    case State::failed:
      link.state = PhoneLink::State::failed;
      break;
  }
  link.suspended = suspended_;
  link.bootMode = bootMode_;
  return link;
}

void VirtualCentral::setState(State state) {
  const PhoneLink before = linkState();
  state_ = state;
  linkChanged(before);
}

void VirtualCentral::linkChanged(const PhoneLink& before) const {
  if (onLink && linkState() != before)
    onLink(linkState());
}

void VirtualCentral::cancelTimer() {
  if (timer_ != Executor::kNoTimer)
    executor_.cancel(timer_);
  timer_ = Executor::kNoTimer;
}

// --- VirtualPhones

VirtualPhones::VirtualPhones(SimPeripheralStack& stack, Executor& executor, const Clock& clock)
    : stack_(stack), executor_(executor), clock_(clock) {
  // The stack has a single handler, so a second VirtualPhones on it would replace this one. Of two
  // centrals with the same id, the one added first takes everything.
  stack_.onNotification = [this](const SimNotification& notification) {
    for (const auto& central : centrals_) {
      if (central->take(notification))
        return;
    }
  };
}

VirtualPhones::~VirtualPhones() {
  // The handler holds `this` and must not outlive it.
  stack_.onNotification = nullptr;
}

VirtualCentral& VirtualPhones::add(const Uuid& id, SimLink link, std::size_t mtu) {
  // Each central is allocated on its own, so the reference returned stays valid as the list grows.
  centrals_.push_back(std::make_unique<VirtualCentral>(stack_, executor_, clock_, id, link, mtu));
  return *centrals_.back();
}

}  // namespace korvane

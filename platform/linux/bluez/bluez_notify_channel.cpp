/*
 * Tracks which centrals subscribed to a characteristic and delivers values to them, through a
 * socket of their own or through the change signal of the Value property. acquire and start record
 * a subscription in the NotifyTarget and give the central a pacer; stop, a socket hang-up and
 * deviceGone take the subscription away again. send looks the central up in those records and then
 * refuses the value if bluetoothd could spread it to another connected central, if the pacer has
 * no room or if the socket is full. A refusal leaves a ready call owed, which readyNow pays once,
 * whatever triggers it.
 */
#include "platform/linux/bluez/bluez_notify_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_request_options.h"
#include "platform/linux/bluez/bluez_texts.h"

namespace korvane {

namespace text = bluez_text;

namespace {

// The LE default for the ATT MTU, used when the call's options carry none; three bytes of it are
// header, which leaves 20 for the value.
constexpr uint16_t kDefaultMtu = 23;

}  // namespace

BluezNotifyChannel::BluezNotifyChannel(BluezBus& bus,
                                       const BluezDaemon& daemon,
                                       const Clock& clock,
                                       LinkModel link,
                                       std::atomic<std::size_t>& refusals)
    : bus_(bus), daemon_(daemon), clock_(clock), link_(link), refusals_(refusals) {}

int BluezNotifyChannel::acquire(NotifyTarget& target, sd_bus_message* call) {
  BluezRequestOptions options;
  if (const int r = readRequestOptions(call, options); r < 0)
    return r;
  auto central = daemon_.centralOf(options.device);
  if (!central)
    return refuseUnknownDevice(bus_, call, options.device);
  int fds[2] = {-1, -1};
  // One packet per notification, as bluetoothd reads them.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0)
    return sd_bus_reply_method_errorf(call, bluez::kErrorFailed.data(), "%s", "no socket");
  // sd-bus puts a duplicate of the descriptor in the reply, so this end closes on every way out. A
  // copy left open here would keep our side from seeing bluetoothd hang up.
  NotifySocket::End theirs;
  theirs.fd = fds[1];
  auto link = std::make_unique<NotifySocket>();
  link->socket.fd = fds[0];
  link->central = *central;
  const std::string device = options.device;
  link->watch = bus_.executor().watchReadable(
      fds[0], [this, target = &target, device] { socketReadable(*target, device); });
  const uint16_t mtu = options.mtu != 0 ? options.mtu : kDefaultMtu;
  // The subscription is recorded after the reply went through: on failure `link` goes out of
  // scope, which closes our end and leaves no trace in the target.
  if (const int r = sd_bus_reply_method_return(call, "hq", theirs.fd, mtu); r < 0)
    return r;
  // Asked before the insertion below, which would make every central look known. A second
  // AcquireNotify from the same device replaces its socket without another onSubscribe.
  const bool known = target.subscribes(device);
  target.sockets[device] = std::move(link);
  target.valueSubscribers.erase(device);  // its own socket from now on
  subscribed(target, *central, known);
  return 1;
}

void BluezNotifyChannel::socketReadable(NotifyTarget& target, const std::string& device) {
  auto it = target.sockets.find(device);
  if (it == target.sockets.end())
    return;
  uint8_t scratch[64];
  const ssize_t n = recv(it->second->socket.fd, scratch, sizeof scratch, MSG_DONTWAIT);
  if (n > 0)
    return;  // newer bluetoothd confirms indications this way; nothing to do for notify
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return;
  // bluetoothd closed it: the central unsubscribed or went away.
  unsubscribe(target, device);
}

int BluezNotifyChannel::start(NotifyTarget& target, sd_bus_message* call) {
  // StartNotify names no device: it can only be the one connected central.
  const auto device = daemon_.onlyConnected();
  auto central = device ? daemon_.centralOf(*device) : std::nullopt;
  // bluetoothd gets a plain success here, but this call adds no subscription and no onSubscribe
  // follows.
  if (!central || !target.notifies) {
    bus_.log(text::kLogUnattributedNotify);
    return sd_bus_reply_method_return(call, "");
  }
  const bool known = target.subscribes(*device);
  target.valueSubscribers[*device] = *central;
  subscribed(target, *central, known);
  return sd_bus_reply_method_return(call, "");
}

void BluezNotifyChannel::subscribed(NotifyTarget& target, const Central& central, bool known) {
  // One pacer per central covers all its characteristics. try_emplace keeps one that exists, so
  // unsubscribing and coming back does not renew room already used up.
  links_.try_emplace(central.identifier, link_, clock_.uptime());
  if (!known && onSubscribe)
    onSubscribe(central, target.characteristic);
}

int BluezNotifyChannel::stop(NotifyTarget& target, sd_bus_message* call) {
  // bluetoothd stops only when the last subscriber left.
  std::vector<std::string> devices;
  // The paths are copied first because unsubscribe erases from the map walked here.
  for (const auto& [device, central] : target.valueSubscribers)
    devices.push_back(device);
  for (const auto& device : devices)
    unsubscribe(target, device);
  return sd_bus_reply_method_return(call, "");
}

// Ends both kinds of subscription at once and reports them as one. With neither present it does
// nothing, so a hang-up followed by deviceGone gives a single onUnsubscribe.
void BluezNotifyChannel::unsubscribe(NotifyTarget& target, const std::string& device) const {
  std::optional<Central> central;
  if (auto it = target.sockets.find(device); it != target.sockets.end()) {
    central = it->second->central;
    target.sockets.erase(it);
  }
  if (auto it = target.valueSubscribers.find(device); it != target.valueSubscribers.end()) {
    central = it->second;
    target.valueSubscribers.erase(it);
  }
  if (central && onUnsubscribe)
    onUnsubscribe(*central, target.characteristic);
}

// A value withheld because of another connected central starts no timer and no socket watch, so
// its ready call has to come from here. Where either of those is pending, that one makes the call.
void BluezNotifyChannel::deviceGone(const std::string& devicePath,
                                    const std::vector<NotifyTarget*>& targets) {
  for (auto* target : targets)
    unsubscribe(*target, devicePath);
  // A notification withheld for this central's sake may go now.
  if (readyOwed_ && !readyTimer_.active() && !socketRoom_)
    readyNow();
}

// True means the caller is done with the value, also when the central is not subscribed; false
// means it should be sent again after onReady.
bool BluezNotifyChannel::send(std::span<const uint8_t> value,
                              NotifyTarget& target,
                              const Central& central) {
  std::string device;
  NotifySocket* link = nullptr;
  for (auto& [path, candidate] : target.sockets) {
    if (candidate->central == central) {
      device = path;
      link = candidate.get();
    }
  }
  if (link == nullptr) {
    for (const auto& [path, subscriber] : target.valueSubscribers) {
      if (subscriber == central)
        device = path;
    }
    if (device.empty())
      return true;  // not subscribed: nothing to send
  }

  // bluetoothd before 5.76 sends a characteristic's notifications to every subscribed device,
  // whichever path they take (5.66 tells us only of the first subscriber): any other connected
  // central could be reading along. A newer one sends what a device's own socket carries to that
  // device alone; the value signal still goes to all.
  const bool alone = link != nullptr && daemon_.notifiesEachSocketAlone();
  if (!alone && daemon_.otherConnected(device)) {
    if (!withheldLogged_)
      bus_.log(text::kLogWithheld);
    withheldLogged_ = true;
    refused();
    return false;
  }

  const double now = clock_.uptime();
  auto& pacer = links_.try_emplace(central.identifier, link_, now).first->second;
  if (!pacer.hasRoom(now)) {
    refused();
    readyAt(pacer.nextInterval(now));
    return false;
  }
  if (link != nullptr) {
    const ssize_t sent =
        ::send(link->socket.fd, value.data(), value.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      refused();
      // One watch serves all sockets: while it is pending, another full socket adds none, and the
      // shared ready call lets every sender try again.
      if (!socketRoom_)
        socketRoom_ = bus_.executor().watchWritable(link->socket.fd, [this] { readyNow(); });
      return false;
    }
    // Any other failure is a socket bluetoothd closed; the hang-up unsubscribes the central.
  } else {
    // Stored first, because sd-bus fills the signal by reading the property back.
    target.value = Bytes(value);
    sd_bus_emit_properties_changed(bus_.bus(), target.path.c_str(),
                                   bluez::kGattCharacteristic.data(), "Value", nullptr);
    bus_.flush();
  }
  // Charged after the hand-over, so a refused value uses up no room.
  pacer.take(now);
  withheldLogged_ = false;
  return true;
}

bool BluezNotifyChannel::ownSocketsOnly(const Central& central,
                                        const std::vector<NotifyTarget*>& targets) const {
  bool subscribed = false;
  for (const auto* target : targets) {
    for (const auto& [device, subscriber] : target->valueSubscribers) {
      // A single value subscription settles it, even next to sockets, since the value signal is
      // not confined to one device.
      if (subscriber == central)
        return false;
    }
    subscribed = subscribed || std::ranges::any_of(target->sockets, [&](const auto& entry) {
                   return entry.second->central == central;
                 });
  }
  return subscribed && daemon_.notifiesEachSocketAlone();
}

std::optional<double> BluezNotifyChannel::nextSlot(const Central& central, double now) const {
  auto it = links_.find(central.identifier);
  if (it == links_.end())
    return std::nullopt;
  return it->second.nextSlot(now);
}

void BluezNotifyChannel::reset() {
  readyOwed_ = false;
  readyTimer_.cancel();
  socketRoom_.reset();
}

// Any number of refusals before the next ready call share that call, while the counter takes each
// of them.
void BluezNotifyChannel::refused() {
  readyOwed_ = true;
  ++refusals_;
}

// Keeps the earlier of two due times: with the timer set for 12.0, a request for 15.0 changes
// nothing and one for 11.5 starts it anew. A due time already past gives a delay of 0.
void BluezNotifyChannel::readyAt(double due) {
  if (readyTimer_.active() && readyDue_ <= due)
    return;
  readyDue_ = due;
  const double delay = std::max(0.0, due - clock_.uptime());
  readyTimer_.start(bus_.executor(), delay, 0, [this] { readyNow(); });
}

void BluezNotifyChannel::readyNow() {
  readyTimer_.cancel();
  socketRoom_.reset();
  if (!readyOwed_)
    return;
  // Cleared before the callback, since onReady may send and be refused at once; clearing it
  // afterwards would lose the ready call owed for that refusal.
  readyOwed_ = false;
  if (onReady)
    onReady();
}

}  // namespace korvane

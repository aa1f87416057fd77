/*
 * Keeps the current owner of one bus name, fed by a NameOwnerChanged match and a single
 * GetNameOwner call. The constructor starts both, and their static handlers get the object back
 * through the data pointer. Each hands its finding to change(), which stores owner_ and tells
 * onChanged. sent() compares a message's sender with that stored owner.
 */
#include "platform/linux/dbus/bus_name_owner.h"

#include <cstring>
#include <utility>

namespace korvane {

namespace {
constexpr char kDriver[] = "org.freedesktop.DBus";
constexpr char kDriverPath[] = "/org/freedesktop/DBus";
}  // namespace

BusNameOwner::BusNameOwner(sd_bus* bus, std::string name) : name_(std::move(name)) {
  const std::string rule = std::string("type='signal',sender='") + kDriver + "',path='" +
                           kDriverPath + "',interface='" + kDriver +
                           "',member='NameOwnerChanged',arg0='" + name_ + "'";
  // The match is requested before the question is asked, so a change that happens while
  // GetNameOwner is being answered still arrives as a signal.
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_match_async(bus, &slot, rule.c_str(), ownerChanged, nullptr, this) >= 0)
    match_.reset(slot);
  slot = nullptr;
  if (sd_bus_call_method_async(bus, &slot, kDriver, kDriverPath, kDriver, "GetNameOwner",
                               ownerReply, this, "s", name_.c_str()) >= 0) {
    call_.reset(slot);
  }
}

bool BusNameOwner::sent(sd_bus_message* message) const {
  const char* sender = sd_bus_message_get_sender(message);
  // An empty owner_ matches no message, so everything is refused until an owner is known.
  return sender != nullptr && !owner_.empty() && owner_ == sender;
}

int BusNameOwner::ownerReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* self = static_cast<BusNameOwner*>(data);
  self->call_.reset();
  const char* owner = nullptr;
  // An error is NameHasNoOwner: nobody owns it yet.
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_read_basic(reply, 's', &owner) < 0 || owner == nullptr) {
    self->change("");
  } else {
    self->change(owner);
  }
  return 0;
}

int BusNameOwner::ownerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<BusNameOwner*>(data);
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr || std::strcmp(sender, kDriver) != 0)
    return 0;  // only the bus itself says who owns what
  const char* name = nullptr;
  const char* previous = nullptr;
  const char* next = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &previous, &next) < 0 || name == nullptr ||
      self->name_ != name) {
    return 0;
  }
  self->call_.reset();  // newer than any answer still on its way
  self->change(next == nullptr ? "" : next);
  return 0;
}

void BusNameOwner::change(const std::string& owner) {
  // Repeats end here: if owner_ is empty and the reply is an error, onChanged stays silent.
  if (owner == owner_)
    return;
  owner_ = owner;
  // Runs a copy, so a handler may assign onChanged without destroying the function it is running
  // in.
  if (auto callback = onChanged)
    callback(owner_);
}

}  // namespace korvane

#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "platform/linux/dbus/bus_connection.h"

namespace korvane {

// Who owns a well-known name on a bus: the unique name, asked once (GetNameOwner) and followed
// through the bus driver's NameOwnerChanged. A match rule with the well-known name as sender does
// not make a signal trustworthy, since one sent straight to us passes every rule; a service's
// signals are believed only when sent() says they come from its owner. Lives on the executor that
// services the bus; the bus must outlive it.
class BusNameOwner {
 public:
  BusNameOwner(sd_bus* bus, std::string name);
  BusNameOwner(const BusNameOwner&) = delete;
  BusNameOwner& operator=(const BusNameOwner&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  // Empty while nobody owns the name, or before the bus has answered.
  [[nodiscard]] const std::string& owner() const { return owner_; }
  // The message comes from the name's owner.
  [[nodiscard]] bool sent(sd_bus_message* message) const;

  // The owner changed (to empty when the name was given up); called from the bus's dispatch.
  std::function<void(const std::string& owner)> onChanged;

 private:
  static int ownerReply(sd_bus_message* reply, void* data, sd_bus_error* error);
  static int ownerChanged(sd_bus_message* message, void* data, sd_bus_error* error);
  void change(const std::string& owner);

  std::string name_;
  std::string owner_;
  BusSlotPtr match_;
  BusSlotPtr call_;
};

}  // namespace korvane

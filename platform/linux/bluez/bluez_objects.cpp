/*
 * Mirrors bluetoothd's adapters and devices from D-Bus and reports when the picture changes. watch
 * subscribes to the signals and asks who owns the service name; an owner leads to
 * GetManagedObjects, whose reply fills adapters_ and devices_, and the object signals then keep
 * these up to date. After editing the maps the handlers call changed, which rebuilds
 * seen_.adapters and centrals_ from them and fires onChange. An owner or a usable adapter that
 * goes opens a restart allowance, which ends early once an adapter is powered on again.
 */
#include "platform/linux/bluez/bluez_objects.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/bluez/central_identity.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

namespace {

// How long bluetoothd may be away before it counts as gone rather than restarting.
constexpr double kRestartAllowance = 10.0;

}  // namespace

// sd-bus reaches us through plain functions.
struct BluezObjects::Calls {
  // Hands the message on and answers sd-bus with `Answer`: 1 for replies to our calls, 0 for
  // signals (other matches may want them too).
  template <void (BluezObjects::*Take)(sd_bus_message*), int Answer>
  static int to(sd_bus_message* m, void* userdata, sd_bus_error*) {
    (static_cast<BluezObjects*>(userdata)->*Take)(m);
    return Answer;
  }

  // An error is the usual reply when nobody owns the name, so it counts as an empty owner and is
  // passed on all the same: through onChange the user learns that bluetoothd is absent.
  static int ownerReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezObjects*>(userdata);
    self->ownerCall_.reset();
    const char* owner = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read_basic(reply, 's', &owner) < 0 || owner == nullptr) {
      self->ownerChanged("");
    } else {
      self->ownerChanged(owner);
    }
    return 1;
  }
  static constexpr auto objectsReply = to<&BluezObjects::objectsRead, 1>;

  static int nameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezObjects*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    // The owner decides which messages isBluez accepts, so this news has to come from the bus
    // itself.
    if (sender == nullptr || std::string_view(sender) != "org.freedesktop.DBus")
      return 0;
    const char* name = nullptr;
    const char* previous = nullptr;
    const char* next = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &previous, &next) < 0 || name == nullptr ||
        std::string_view(name) != bluez::kService) {
      return 0;
    }
    // An empty new owner means that the name was released.
    self->ownerChanged(next == nullptr ? "" : next);
    return 0;
  }
  static constexpr auto interfacesAdded = to<&BluezObjects::interfacesAdded, 0>;
  static constexpr auto interfacesRemoved = to<&BluezObjects::interfacesRemoved, 0>;
  static constexpr auto propertiesChanged = to<&BluezObjects::propertiesChanged, 0>;
};

BluezObjects::BluezObjects(BluezBus& bus) : bus_(bus) {}

// The matches go out before GetNameOwner on the same connection, so the bus handles them first and
// an owner that changes right after the answer still produces a signal. The same owner may
// therefore be reported twice, which ownerChanged filters out.
void BluezObjects::watch() {
  sd_bus* bus = bus_.bus();
  const std::string service(bluez::kService);
  const std::string objectManager(bluez::kObjectManager);
  const std::string matches[] = {
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
          service + "'",
      "type='signal',sender='" + service + "',path='/',interface='" + objectManager +
          "',member='InterfacesAdded'",
      "type='signal',sender='" + service + "',path='/',interface='" + objectManager +
          "',member='InterfacesRemoved'",
      "type='signal',sender='" + service + "',path_namespace='/org/bluez',interface='" +
          std::string(bluez::kProperties) + "',member='PropertiesChanged'",
  };
  // Paired with `matches` by index, so the two arrays must keep the same order.
  const sd_bus_message_handler_t handlers[] = {Calls::nameOwnerChanged, Calls::interfacesAdded,
                                               Calls::interfacesRemoved, Calls::propertiesChanged};
  for (std::size_t i = 0; i < std::size(matches); ++i) {
    sd_bus_slot* slot = nullptr;
    // A match lasts as long as its slot is held; busLost ends them by clearing the vector.
    if (sd_bus_add_match_async(bus, &slot, matches[i].c_str(), handlers[i], nullptr, this) >= 0)
      matchSlots_.emplace_back(slot);
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", Calls::ownerReply, this, "s",
                               service.c_str()) >= 0) {
    ownerCall_.reset(slot);
  }
  bus_.flush();
}

// Ends with onChange alone: neither onOwnerGone nor onDeviceGone is called from here. With owner_
// empty, isBluez turns down every message until a new owner is found.
void BluezObjects::busLost() {
  matchSlots_.clear();
  owner_.clear();
  adapters_.clear();
  devices_.clear();
  seen_.busOpened = false;
  changed();
}

// Messages from the bus carry the sender's unique name, such as :1.42, and owner_ holds the same
// form, so a plain comparison is enough. Comparing with the well-known service name would not
// match.
bool BluezObjects::isBluez(sd_bus_message* message) const {
  const char* sender = sd_bus_message_get_sender(message);
  return sender != nullptr && !owner_.empty() && owner_ == sender;
}

void BluezObjects::ownerChanged(const std::string& owner) {
  if (seen_.ownerPresent && owner == owner_)
    return;
  // Serves a departure and a direct handover alike: going from :1.5 to :1.9 runs both halves of
  // this method in one call, while going from :1.5 to an empty owner stops after changed.
  if (!owner_.empty()) {
    // Emptied before the callback so that isBluez already refuses the old daemon, while the
    // adapter and device maps stay filled for the handler's lookups until it returns.
    owner_.clear();
    if (onOwnerGone)
      onOwnerGone();
    adapters_.clear();
    devices_.clear();
    // A reply from the old owner that is still under way must not fill the maps again.
    objectsCall_.reset();
    seen_.objectsKnown = false;
    restartBegan();
  }
  owner_ = owner;
  seen_.ownerPresent = !owner.empty();
  // Reports a new owner before its objects are read; the reply to readObjects brings the next
  // report.
  changed();
  if (owner.empty())
    return;
  readObjects();
  if (onOwnerAppeared)
    onOwnerAppeared();
}

// Addressed to the owner's unique name, so a daemon that takes over the service name in the
// meantime does not answer for the one we asked.
void BluezObjects::readObjects() {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus_.bus(), &slot, owner_.c_str(), "/", bluez::kObjectManager.data(),
                               "GetManagedObjects", Calls::objectsReply, this, "") >= 0) {
    objectsCall_.reset(slot);
  }
  bus_.flush();
}

void BluezObjects::objectsRead(sd_bus_message* reply) {
  objectsCall_.reset();
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (sd_bus_error_has_name(error, bluez::kErrorAccessDenied.data())) {
      seen_.accessDenied = true;
      if (onAccessDenied)
        onAccessDenied();
      changed();
    } else {
      bus_.log(std::string(bluez_text::kLogObjectsFailed) + errorText(error));
    }
    return;
  }
  adapters_.clear();
  devices_.clear();
  if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0)
    return;
  while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
    const char* path = nullptr;
    if (sd_bus_message_read_basic(reply, 'o', &path) < 0 || path == nullptr)
      return;
    readInterfaces(path, reply);
    // Leaving a container fails while anything in it is unread, so an entry that readInterfaces
    // gave up on ends the reading here.
    if (sd_bus_message_exit_container(reply) < 0)
      return;
  }
  // From here on the object signals are applied. Signals and reply arrive in the order bluetoothd
  // sent them, so a change dropped before this point is already part of the reply and a later one
  // builds on it.
  seen_.objectsKnown = true;
  changed();
}

void BluezObjects::readInterfaces(const std::string& path, sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0)
    return;
  while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read_basic(m, 's', &name) < 0 || name == nullptr)
      return;
    const std::string_view interface(name);
    if (interface == bluez::kAdapter) {
      readAdapter(m, adapters_[path]);
    } else if (interface == bluez::kDevice) {
      readDevice(m, devices_[path]);
    } else {
      // A manager may be listed before Adapter1 or be added later on its own, so its flag goes
      // into the record for the path, made here if need be. Such a record has no address yet, and
      // changed leaves it out until one arrives.
      if (interface == bluez::kGattManager)
        adapters_[path].gattManager = true;
      if (interface == bluez::kAdvertisingManager)
        adapters_[path].advertisingManager = true;
      // Properties we do not follow still have to be stepped over, or the entry could not be left
      // below.
      sd_bus_message_skip(m, "a{sv}");
    }
    if (sd_bus_message_exit_container(m) < 0)
      return;
  }
  sd_bus_message_exit_container(m);
}

// The properties we follow, from GetManagedObjects, InterfacesAdded and PropertiesChanged alike.
void BluezObjects::readAdapter(sd_bus_message* m, Adapter& adapter) {
  // Touches just the fields whose keys are present, so a PropertiesChanged with Powered alone
  // leaves the address and roles as they were.
  readDictionary(m, [&](std::string_view key) {
    if (key == "Address")
      return keep(variantText(m, "s"), adapter.address);
    if (key == "Powered")
      return keep(variantBool(m), adapter.powered);
    if (key == "PowerState")
      return keep(variantText(m, "s"), adapter.powerState);
    if (key == "Roles")
      return keep(variantTexts(m), adapter.roles);
    // Only whether it is there matters: the value is skipped.
    if (key == "Connectable")
      adapter.connectableShown = true;
    // Connectable ends up here as well, along with the keys we do not follow.
    return false;
  });
}

void BluezObjects::readDevice(sd_bus_message* m, Device& device) {
  readDictionary(m, [&](std::string_view key) {
    // The identity address replaces a private one once the phone has bonded.
    if (key == "Address")
      return keep(variantText(m, "s"), device.address);
    if (key == "AddressType")
      return keep(variantText(m, "s"), device.addressType);
    if (key == "Adapter")
      return keep(variantText(m, "o"), device.adapter);
    if (key == "Connected")
      return keep(variantBool(m), device.connected);
    return false;
  });
}

void BluezObjects::interfacesAdded(sd_bus_message* m) {
  if (!isBluez(m) || !seen_.objectsKnown)
    return;
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) < 0 || path == nullptr)
    return;
  readInterfaces(path, m);
  changed();
}

void BluezObjects::interfacesRemoved(sd_bus_message* m) {
  if (!isBluez(m) || !seen_.objectsKnown)
    return;
  const char* raw = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &raw) < 0 || raw == nullptr)
    return;
  const std::string path(raw);
  const auto names = readTexts(m);
  if (!names)
    return;
  for (const auto& interface : *names) {
    if (interface == bluez::kDevice) {
      // Called while the device is still in the maps, so that the handler can resolve the path
      // through centralOf or adapterOf.
      if (onDeviceGone)
        onDeviceGone(path);
      devices_.erase(path);
    } else if (auto it = adapters_.find(path); it != adapters_.end()) {
      // bluetoothd removes its adapters' managers, then the adapters, before it leaves the bus:
      // an adapter we could use going is a restart until the allowance runs out (or another
      // adapter is up).
      const bool counted = it->second.counted();
      if (interface == bluez::kAdapter) {
        adapters_.erase(it);
      } else if (interface == bluez::kGattManager) {
        it->second.gattManager = false;
      } else if (interface == bluez::kAdvertisingManager) {
        it->second.advertisingManager = false;
      } else {
        // Other interfaces at this path do not affect whether the adapter can be used, so losing
        // one begins no restart.
        continue;
      }
      // The answer dates from before the removal, since by now the record is changed or erased.
      if (counted)
        restartBegan();
    }
  }
  changed();
}

void BluezObjects::propertiesChanged(sd_bus_message* m) {
  if (!isBluez(m) || !seen_.objectsKnown)
    return;
  const char* raw = sd_bus_message_get_path(m);
  const char* name = nullptr;
  if (raw == nullptr || sd_bus_message_read_basic(m, 's', &name) < 0 || name == nullptr)
    return;
  const std::string path(raw);
  const std::string_view interface(name);
  if (interface == bluez::kAdapter) {
    auto it = adapters_.find(path);
    // An unknown object is not created from a change, which may carry just some of its properties.
    if (it == adapters_.end())
      return;
    readAdapter(m, it->second);
  } else if (interface == bluez::kDevice) {
    auto it = devices_.find(path);
    if (it == devices_.end())
      return;
    // The step from connected to disconnected is what counts: a change that leaves Connected out
    // or repeats false calls nothing. The handler runs before changed, so centrals_ still holds
    // the device's entry from the last rebuild.
    const bool wasConnected = it->second.connected;
    readDevice(m, it->second);
    if (wasConnected && !it->second.connected && onDeviceGone)
      onDeviceGone(path);
  }
  changed();
}

std::set<std::string> BluezObjects::publishable() const {
  std::set<std::string> paths;
  for (const auto& [path, adapter] : adapters_) {
    // seen_ goes in too, because the state of the daemon as a whole counts next to the adapter's
    // own.
    if (!adapter.address.empty() && adapterState(seen_, adapter) == PeripheralState::poweredOn)
      paths.insert(path);
  }
  return paths;
}

std::optional<Central> BluezObjects::centralOf(const std::string& adapterPath,
                                               const std::string& devicePath) const {
  const auto device = devices_.find(devicePath);
  const auto central = centrals_.find(devicePath);
  // centrals_ has no entry where the device's or its adapter's address is missing, so such a
  // device yields nothing, as does one that belongs to another adapter.
  if (device == devices_.end() || device->second.adapter != adapterPath ||
      central == centrals_.end()) {
    return std::nullopt;
  }
  return central->second;
}

bool BluezObjects::notifiesEachSocketAlone() const {
  // One bluetoothd serves every adapter: any of them shows its release.
  return std::ranges::any_of(adapters_,
                             [](const auto& entry) { return entry.second.connectableShown; });
}

std::set<std::string> BluezObjects::connectedDevices() const {
  std::set<std::string> connected;
  for (const auto& [path, device] : devices_) {
    // Devices and adapters are removed by separate signals, so a device can outlast its adapter
    // here; it then no longer counts as connected.
    if (device.connected && adapters_.contains(device.adapter))
      connected.insert(path);
  }
  return connected;
}

std::set<std::string> BluezObjects::connectedDevices(const std::string& adapterPath) const {
  std::set<std::string> connected;
  for (const auto& [path, device] : devices_) {
    if (device.connected && device.adapter == adapterPath && adapters_.contains(adapterPath))
      connected.insert(path);
  }
  return connected;
}

std::optional<std::string> BluezObjects::adapterOf(const std::string& devicePath) const {
  const auto it = devices_.find(devicePath);
  if (it == devices_.end())
    return std::nullopt;
  return it->second.adapter;
}

std::optional<std::string> BluezObjects::adapterOf(const Central& central) const {
  // The map is keyed by device path, so getting from a central back to its device takes a walk
  // through it.
  for (const auto& [path, known] : centrals_) {
    if (known == central)
      return adapterOf(path);
  }
  return std::nullopt;
}

// Each call starts the allowance afresh: an adapter lost at 0 s and the owner at 0.2 s make it end
// at 10.2 s. Calling changed is left to the caller, except when the time runs out.
void BluezObjects::restartBegan() {
  seen_.restarting = true;
  restartTimer_.start(bus_.executor(), kRestartAllowance, 0, [this] {
    seen_.restarting = false;
    changed();
  });
}

// Rebuilds the derived state from scratch instead of patching it, so a device whose address
// changes has its central computed again and a removed one loses it. Each edit of the maps has to
// be followed by this call, or centralOf would answer from old data.
void BluezObjects::changed() {
  seen_.adapters.clear();
  for (const auto& [path, adapter] : adapters_) {
    if (!adapter.address.empty())
      seen_.adapters.push_back(adapter);
  }
  centrals_.clear();
  for (const auto& [path, device] : devices_) {
    const auto adapter = adapters_.find(device.adapter);
    if (adapter == adapters_.end() || adapter->second.address.empty() || device.address.empty())
      continue;
    centrals_.emplace(path, Central{centralIdentifier(adapter->second.address, device.address,
                                                      device.addressType)});
  }
  if (seen_.restarting) {
    // Back once an adapter is up again; anything less waits for the allowance to run out.
    BluezObservation settled = seen_;
    // Asks what the state would be without the restart, on a copy, so that seen_ keeps its flag
    // when no adapter is up yet.
    settled.restarting = false;
    if (adapterState(settled) == PeripheralState::poweredOn) {
      seen_.restarting = false;
      restartTimer_.cancel();
    }
  }
  // Comes last so that a handler finds the adapters, centrals and restart flag already settled.
  if (onChange)
    onChange();
}

}  // namespace korvane

/*
 * Narrows the shared view of bluetoothd's objects to one adapter and builds what is published
 * there. The scope adds its adapter path to each device query, and the notify channel, database
 * and advertisement all work through that scope. The session derives their object paths from the
 * adapter's own path.
 */
#include "platform/linux/bluez/bluez_adapter_session.h"

#include <utility>

#include "platform/linux/bluez/bluez_names.h"

namespace korvane {

BluezAdapterScope::BluezAdapterScope(const BluezObjects& objects, std::string adapterPath)
    : objects_(objects), path_(std::move(adapterPath)) {}

std::optional<Central> BluezAdapterScope::centralOf(const std::string& devicePath) const {
  return objects_.centralOf(path_, devicePath);
}

std::optional<std::string> BluezAdapterScope::onlyConnected() const {
  const auto connected = objects_.connectedDevices(path_);
  // Gives a device only when it is the sole one connected; with none or several there is no single
  // answer.
  if (connected.size() != 1)
    return std::nullopt;
  return *connected.begin();
}

bool BluezAdapterScope::otherConnected(const std::string& devicePath) const {
  const auto connected = objects_.connectedDevices(path_);
  // The device itself is not counted: for A, {A} gives 1 > 1, false, while {B} gives 1 > 0, true.
  return connected.size() > (connected.contains(devicePath) ? 1U : 0U);
}

// Members are built in the order they are declared, so the scope must stay first: the other three
// receive it.
BluezAdapterSession::BluezAdapterSession(BluezBus& bus,
                                         const BluezObjects& objects,
                                         const std::string& adapterPath,
                                         const Clock& clock,
                                         LinkModel link,
                                         std::atomic<std::size_t>& refusals,
                                         uint64_t& requestIds)
    : scope(objects, adapterPath),
      notify(bus, scope, clock, link, refusals),
      database(bus, scope, objectRoot(adapterPath), requestIds),
      advertisement(bus, scope, objectRoot(adapterPath) + "/advertisement") {}

std::string BluezAdapterSession::objectRoot(const std::string& adapterPath) {
  // An object path's last element is itself a valid element.
  const auto slash = adapterPath.rfind('/');
  std::string element = slash == std::string::npos ? adapterPath : adapterPath.substr(slash + 1);
  // A path that ends in a slash, or is empty, leaves no element, and an object path may not end in
  // a slash.
  if (element.empty())
    element = "adapter";
  return std::string(bluez::kObjectRoot) + "/" + element;
}

}  // namespace korvane

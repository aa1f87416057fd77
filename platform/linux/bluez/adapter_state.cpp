#include "platform/linux/bluez/adapter_state.h"

#include <algorithm>

namespace korvane {

PeripheralState adapterState(const BluezObservation& seen) {
  if (!seen.busOpened)
    return PeripheralState::unsupported;
  if (seen.accessDenied)
    return PeripheralState::unauthorized;
  if (!seen.ownerPresent)
    return PeripheralState::unknown;
  if (seen.restarting)
    return PeripheralState::resetting;
  if (!*seen.ownerPresent)
    return PeripheralState::unsupported;
  if (!seen.objectsKnown)
    return PeripheralState::unknown;
  if (!seen.adapter)
    return PeripheralState::unsupported;
  const auto& adapter = *seen.adapter;
  if (!adapter.gattManager || !adapter.advertisingManager)
    return PeripheralState::unsupported;
  if (adapter.roles && std::find(adapter.roles->begin(), adapter.roles->end(), "peripheral") ==
                           adapter.roles->end()) {
    return PeripheralState::unsupported;
  }
  if (!adapter.powered || adapter.powerState == "off-blocked")
    return PeripheralState::poweredOff;
  return PeripheralState::poweredOn;
}

}  // namespace korvane

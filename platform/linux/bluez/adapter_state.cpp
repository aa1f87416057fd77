/*
 * Reduces one snapshot of bluetoothd to a single PeripheralState. Conditions of the daemon as a
 * whole are tested first, and the first that applies decides; only when none does are adapters
 * judged. Both adapterState overloads share this path and differ in its last step: one takes the
 * best of all adapters, the other judges the one it is given.
 */
#include "platform/linux/bluez/adapter_state.h"

#include <algorithm>

namespace korvane {

namespace {

// What bluetoothd as a whole gives, before any adapter counts; absent when the adapters decide.
std::optional<PeripheralState> daemonState(const BluezObservation& seen) {
  if (!seen.busOpened)
    return PeripheralState::unsupported;
  if (seen.accessDenied)
    return PeripheralState::unauthorized;
  if (!seen.ownerPresent)
    return PeripheralState::unknown;
  // Must come before the test for a missing owner, which a restart passes through and which would
  // otherwise read as unsupported.
  if (seen.restarting)
    return PeripheralState::resetting;
  if (!*seen.ownerPresent)
    return PeripheralState::unsupported;
  if (!seen.objectsKnown)
    return PeripheralState::unknown;
  return std::nullopt;
}

PeripheralState ownState(const BluezObservation::Adapter& adapter) {
  if (!adapter.gattManager || !adapter.advertisingManager)
    return PeripheralState::unsupported;
  // A missing roles property does not count against the adapter; only a list without "peripheral"
  // does.
  if (adapter.roles && std::find(adapter.roles->begin(), adapter.roles->end(), "peripheral") ==
                           adapter.roles->end()) {
    return PeripheralState::unsupported;
  }
  if (!adapter.powered || adapter.powerState == "off-blocked")
    return PeripheralState::poweredOff;
  return PeripheralState::poweredOn;
}

int rank(PeripheralState state) {
  switch (state) {
    case PeripheralState::poweredOn:
      return 2;
    case PeripheralState::poweredOff:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

PeripheralState adapterState(const BluezObservation& seen) {
  if (auto state = daemonState(seen))
    return *state;
  PeripheralState best = PeripheralState::unsupported;
  for (const auto& adapter : seen.adapters) {
    const auto state = ownState(adapter);
    // With no adapters, or only unsupported ones, nothing outranks the initial value and the
    // result stays unsupported.
    if (rank(state) > rank(best))
      best = state;
  }
  return best;
}

PeripheralState adapterState(const BluezObservation& seen,
                             const BluezObservation::Adapter& adapter) {
  if (auto state = daemonState(seen))
    return *state;
  return ownState(adapter);
}

}  // namespace korvane

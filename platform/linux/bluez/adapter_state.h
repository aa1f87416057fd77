#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bluetooth/peripheral_manager.h"

namespace korvane {

// What the backend has seen of bluetoothd on the system bus, from which the adapter state follows.
struct BluezObservation {
  struct Adapter {
    bool gattManager = false;
    bool advertisingManager = false;
    std::optional<std::vector<std::string>> roles;  // absent when the property is missing
    bool powered = false;
    std::string powerState;  // empty when the property is missing (experimental in 5.66)
  };

  bool busOpened = true;
  // Absent before the first answer about the owner of org.bluez.
  std::optional<bool> ownerPresent;
  // bluetoothd is restarting: its name owner or our adapter went away after being there, and
  // neither a powered adapter is back nor has a restart's allowance run out. A restart passes
  // through no owner, no adapter and an unpowered adapter; none of these is news for the user.
  bool restarting = false;
  bool accessDenied = false;
  // bluetoothd's objects have been read since the owner (last) appeared.
  bool objectsKnown = false;
  // Every adapter bluetoothd lists.
  std::vector<Adapter> adapters;
};

// Unknown until the first answer; resetting while bluetoothd restarts; unsupported without
// bluetoothd, without an adapter or without its GATT and advertising managers; unauthorized when
// the bus refuses us; powered off (rfkill included, a blocked adapter is not powered); powered on.
// With several adapters, the best any of them gives: powered on while one can publish.
PeripheralState adapterState(const BluezObservation& seen);
// What `adapter` alone gives, with everything else as seen; powered on means we can publish on it.
PeripheralState adapterState(const BluezObservation& seen,
                             const BluezObservation::Adapter& adapter);

}  // namespace korvane

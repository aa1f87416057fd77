/*
 * Checks the adapter state as a table of small departures from one good observation. Each row
 * takes a fresh observation that gives poweredOn, changes it through its function and names the
 * state that must follow. Many rows differ from another by a single flag, which pins down the
 * order in which the conditions are tested.
 */
#include "platform/linux/bluez/adapter_state.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvane {
namespace {

BluezObservation::Adapter poweredOne() {
  // The values follow the order of the fields: both managers, roles, powered, powerState.
  // Reordering the struct would silently swap the flags.
  return {true, true, std::vector<std::string>{"central", "peripheral"}, true, ""};
}

// The baseline has to set ownerPresent and objectsKnown, because a default observation gives
// unknown before its adapters are looked at.
BluezObservation poweredAdapter() {
  BluezObservation seen;
  seen.ownerPresent = true;
  seen.objectsKnown = true;
  seen.adapters = {poweredOne()};
  return seen;
}

TEST(AdapterStateTest, FromWhatWasSeen) {
  using Change = std::function<void(BluezObservation&)>;
  struct Case {
    const char* name;
    Change change;
    PeripheralState state;
  };
  const Case cases[] = {
      {"powered adapter with both managers", [](BluezObservation&) {}, PeripheralState::poweredOn},
      {"no answer yet", [](BluezObservation& s) { s = {}; }, PeripheralState::unknown},
      {"owner known, objects not yet read", [](BluezObservation& s) { s.objectsKnown = false; },
       PeripheralState::unknown},
      {"no system bus", [](BluezObservation& s) { s.busOpened = false; },
       PeripheralState::unsupported},
      {"bluetoothd not running", [](BluezObservation& s) { s.ownerPresent = false; },
       PeripheralState::unsupported},
      {"bluetoothd restarting: gone",
       [](BluezObservation& s) {
         // A missing owner alone gives unsupported in the row above, so this row fails if the
         // restart is tested after the owner.
         s.ownerPresent = false;
         s.restarting = true;
       },
       PeripheralState::resetting},
      {"bluetoothd restarting: back, objects not yet read",
       [](BluezObservation& s) {
         s.restarting = true;
         // Unread objects alone give unknown; during a restart they must not.
         s.objectsKnown = false;
       },
       PeripheralState::resetting},
      {"bluetoothd restarting: no adapter yet",
       [](BluezObservation& s) {
         s.restarting = true;
         s.adapters.clear();
       },
       PeripheralState::resetting},
      {"bluetoothd restarting: adapter not powered yet",
       [](BluezObservation& s) {
         s.restarting = true;
         // Without the restart this adapter would give poweredOff.
         s.adapters[0].powered = false;
       },
       PeripheralState::resetting},
      {"bluetoothd gone for good", [](BluezObservation& s) { s.ownerPresent = false; },
       PeripheralState::unsupported},
      {"bus policy refuses us", [](BluezObservation& s) { s.accessDenied = true; },
       PeripheralState::unauthorized},
      {"no adapter", [](BluezObservation& s) { s.adapters.clear(); }, PeripheralState::unsupported},
      {"no GATT manager", [](BluezObservation& s) { s.adapters[0].gattManager = false; },
       PeripheralState::unsupported},
      {"no advertising manager",
       [](BluezObservation& s) { s.adapters[0].advertisingManager = false; },
       PeripheralState::unsupported},
      {"controller cannot advertise",
       [](BluezObservation& s) { s.adapters[0].roles = std::vector<std::string>{"central"}; },
       PeripheralState::unsupported},
      {"roles not reported", [](BluezObservation& s) { s.adapters[0].roles.reset(); },
       PeripheralState::poweredOn},
      {"switched off", [](BluezObservation& s) { s.adapters[0].powered = false; },
       PeripheralState::poweredOff},
      {"blocked by rfkill",
       [](BluezObservation& s) {
         s.adapters[0].powered = false;
         // Either of these two settings is enough for poweredOff.
         s.adapters[0].powerState = "off-blocked";
       },
       PeripheralState::poweredOff},
      // Any adapter that can publish will do; otherwise the nearest to it says why not.
      {"a second adapter powered, the first off",
       [](BluezObservation& s) {
         s.adapters[0].powered = false;
         s.adapters.push_back(poweredOne());
       },
       PeripheralState::poweredOn},
      {"an adapter that cannot advertise beside one switched off",
       [](BluezObservation& s) {
         // The first adapter now gives unsupported and the second poweredOff; the second ranks
         // higher, so it decides although it comes later.
         s.adapters[0].advertisingManager = false;
         s.adapters.push_back(poweredOne());
         s.adapters[1].powered = false;
       },
       PeripheralState::poweredOff},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that one row's change does not reach the next.
    auto seen = poweredAdapter();
    c.change(seen);
    EXPECT_EQ(adapterState(seen), c.state) << c.name;
  }
}

}  // namespace
}  // namespace korvane

#pragma once

#include <cstdint>
#include <string_view>

#include "bluetooth/peripheral_manager.h"

namespace korvane {

// The D-Bus error a GATT application answers so that bluetoothd sends `result` to the central
// (empty for success). Read and write refusals share one name: bluetoothd picks 0x02 or 0x03 by
// the request.
std::string_view bluezErrorName(AttResult result);

// The ATT code bluetoothd 5.66 sends to the central when an application's ReadValue or WriteValue
// failed with the D-Bus error `name` and its `message` (gatt-database.c dbus_error_to_att_ecode).
uint8_t attCodeForBluezError(std::string_view name, std::string_view message, bool write);

}  // namespace korvane

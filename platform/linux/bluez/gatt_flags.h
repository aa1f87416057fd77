#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/peripheral_manager.h"

namespace korvane {

// The BlueZ "Flags" of a characteristic with these GattProperty and GattPermission bits. BlueZ
// ties encryption to the flag that grants the access, and "encrypt-write" always grants Write: a
// write-without-response characteristic whose writes need encryption therefore also shows the
// Write property, because keeping the encryption matters more than the missing bit.
std::vector<std::string> characteristicFlags(uint16_t properties, uint8_t permissions);

// Descriptors carry stored values only (Report Reference): readable, never writable.
std::vector<std::string> descriptorFlags();

}  // namespace korvane

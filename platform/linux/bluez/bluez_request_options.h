#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "platform/linux/bluez/bluez_bus.h"

namespace korvane {

// The options bluetoothd passes with ReadValue, WriteValue and AcquireNotify.
struct BluezRequestOptions {
  std::string device;  // the device object path
  uint16_t offset = 0;
  uint16_t mtu = 0;
};

// Reads the a{sv} of options at the read position of `call`.
int readRequestOptions(sd_bus_message* call, BluezRequestOptions& options);

// Logs and refuses a request from a device we cannot name as a central.
int refuseUnknownDevice(const BluezBus& bus, sd_bus_message* call, const std::string& device);

}  // namespace korvane

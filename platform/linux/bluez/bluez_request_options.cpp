/*
 * Fills the request options from the dictionary at the message's read position, with one branch
 * per known key, and answers a request from an unknown device with a logged D-Bus error.
 */
#include "platform/linux/bluez/bluez_request_options.h"

#include <string_view>

#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

int readRequestOptions(sd_bus_message* call, BluezRequestOptions& options) {
  return readDictionary(call, [&](std::string_view key) {
    // A key that does not appear leaves its field as the caller had it.
    if (key == "device")
      return keep(variantText(call, "o"), options.device);
    if (key == "offset")
      return keep(variantUint16(call), options.offset);
    if (key == "mtu")
      return keep(variantUint16(call), options.mtu);
    return false;
  });
}

int refuseUnknownDevice(const BluezBus& bus, sd_bus_message* call, const std::string& device) {
  bus.log(std::string(bluez_text::kLogUnknownDevice) + device);
  // The name goes over as a C string, so the constant must end in a null byte.
  return sd_bus_reply_method_errorf(call, bluez::kErrorNotPermitted.data(), "%s", "unknown device");
}

}  // namespace korvane

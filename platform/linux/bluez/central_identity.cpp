/*
 * Turns an adapter address, a device address and an address type into a name-based UUID: the three
 * are brought to one case, joined and hashed under a fixed namespace, so equal input gives the
 * same identifier without storing anything.
 */
#include "platform/linux/bluez/central_identity.h"

#include <array>
#include <cctype>
#include <string>

namespace korvane {

namespace {

// Our own namespace for central names; changing it would make every phone a new central.
constexpr std::array<uint8_t, 16> kCentralNamespace = {
    0x1a, 0x98, 0x8c, 0xcb, 0xf7, 0x44, 0x40, 0x3b, 0x83, 0x92, 0xbd, 0x25, 0x0c, 0xe1, 0xb2, 0x56};

std::string upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative char values, hence the cast through unsigned char.
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Uuid centralIdentifier(std::string_view adapterAddress,
                       std::string_view deviceAddress,
                       std::string_view addressType) {
  // Adapter "aa:01", device "bb:02" and type "Public" give "AA:01/BB:02/public".
  const std::string name =
      upper(adapterAddress) + "/" + upper(deviceAddress) + "/" + lower(addressType);
  return Uuid::nameBased(Uuid(kCentralNamespace), name);
}

}  // namespace korvane

/*
 * Translates characteristic property and permission bits into BlueZ flag strings, appended in a
 * fixed order: read, write, write without response, notify.
 */
#include "platform/linux/bluez/gatt_flags.h"

namespace korvane {

std::vector<std::string> characteristicFlags(uint16_t properties, uint8_t permissions) {
  namespace P = GattProperty;
  namespace A = GattPermission;
  std::vector<std::string> flags;
  if ((properties & P::read) != 0) {
    flags.emplace_back((permissions & A::readEncryptionRequired) != 0 ? "encrypt-read" : "read");
  }
  const bool encryptedWrites = (permissions & A::writeEncryptionRequired) != 0;
  const bool writes = (properties & (P::write | P::writeWithoutResponse)) != 0;
  // Write-without-response alone with encrypted writes enters here too and yields "encrypt-write"
  // and then "write-without-response"; without encryption it yields just the latter.
  if ((properties & P::write) != 0 || (writes && encryptedWrites)) {
    flags.emplace_back(encryptedWrites ? "encrypt-write" : "write");
  }
  if ((properties & P::writeWithoutResponse) != 0)
    flags.emplace_back("write-without-response");
  // The encrypted form wins when both notify bits are set, so the two flags do not appear
  // together.
  if ((properties & P::notifyEncryptionRequired) != 0) {
    flags.emplace_back("encrypt-notify");
  } else if ((properties & P::notify) != 0) {
    flags.emplace_back("notify");
  }
  return flags;
}

std::vector<std::string> descriptorFlags() {
  return {"read"};
}

}  // namespace korvane

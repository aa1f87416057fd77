/*
 * Builds the GATT table a phone browses. One helper creates each characteristic as a shared
 * object, and make() puts the same references both into the service list to register and into the
 * named handles that later requests and notifications are matched against. HID and battery
 * characteristics carry no stored value, so their reads are answered elsewhere from current state,
 * while the Device Information ones carry fixed bytes.
 */
#include "bluetooth/hid_database.h"

#include <memory>
#include <utility>

#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {

namespace {

namespace P = GattProperty;
namespace A = GattPermission;

// 16-bit numbers assigned by the Bluetooth SIG. kReport is used by four characteristics, so a UUID
// alone does not tell which report is meant; compare references instead.
constexpr uint16_t kInformation = 0x2A4A;
constexpr uint16_t kReportMap = 0x2A4B;
constexpr uint16_t kControlPoint = 0x2A4C;
constexpr uint16_t kProtocolMode = 0x2A4E;
constexpr uint16_t kReport = 0x2A4D;
constexpr uint16_t kBootKeyboardInput = 0x2A22;
constexpr uint16_t kBootKeyboardOutput = 0x2A32;
constexpr uint16_t kManufacturerName = 0x2A29;
constexpr uint16_t kModelNumber = 0x2A24;
constexpr uint16_t kPnpId = 0x2A50;
constexpr uint16_t kBatteryLevelUuid = 0x2A19;

constexpr uint16_t kInputProperties = P::read | P::notifyEncryptionRequired;
constexpr uint16_t kOutputProperties = P::read | P::writeWithoutResponse | P::write;
constexpr uint8_t kOutputPermissions = A::readEncryptionRequired | A::writeEncryptionRequired;

// Without `value` the characteristic is dynamic. A `reportId` adds a Report Reference descriptor
// of two bytes, id then type: the LED output report gets {1, 2}. Without an id, `reportType` is
// ignored.
CharacteristicRef characteristic(uint16_t uuid,
                                 uint16_t properties,
                                 uint8_t permissions,
                                 std::optional<Bytes> value = std::nullopt,
                                 std::optional<uint8_t> reportId = std::nullopt,
                                 uint8_t reportType = HidDatabase::kInputReport) {
  auto made = std::make_shared<GattCharacteristic>();
  made->uuid = gattUuid(uuid);
  made->properties = properties;
  made->permissions = permissions;
  made->value = std::move(value);
  if (reportId) {
    made->descriptors.push_back(
        GattDescriptor{gattUuid(HidDatabase::kReportReference), Bytes{*reportId, reportType}});
  }
  return made;
}

Bytes text(std::string_view value) {
  return Bytes(value.begin(), value.end());
}

}  // namespace

// Multi-byte fields are little-endian: 0x11, 0x01 reads as 0x0111, version 1.11.
const Bytes& HidDatabase::informationValue() {
  static const Bytes value{0x11, 0x01, 0x00, 0x02};
  return value;
}

// Seven bytes: one for the id source, then vendor, product and version as two bytes each, low byte
// first.
const Bytes& HidDatabase::pnpIdValue() {
  static const Bytes value{0x02, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00};
  return value;
}

// The report ids inside these descriptors must agree with the ids make() passes for the Report
// References, or a host cannot tell which characteristic carries which report.
Bytes HidDatabase::reportMapValue() {
  Bytes map;
  map.append(KeyboardReport::descriptor().span());
  map.append(PointerReport::descriptor().span());
  map.append(AbsolutePointerReport::descriptor().span());
  return map;
}

// Each call creates new objects, so references kept from an earlier database match nothing in a
// later one.
HidDatabase HidDatabase::make() {
  HidDatabase db;
  auto& c = db.characteristics;
  c.information = characteristic(kInformation, P::read, A::readable);
  c.reportMap = characteristic(kReportMap, P::read, A::readEncryptionRequired);
  c.control = characteristic(kControlPoint, P::writeWithoutResponse, A::writeEncryptionRequired);
  c.protocolMode =
      characteristic(kProtocolMode, P::read | P::writeWithoutResponse, A::readable | A::writeable);
  c.input = characteristic(kReport, kInputProperties, A::readEncryptionRequired, std::nullopt, 1);
  // Shares id 1 with the keyboard input; only the type byte separates the two.
  c.output = characteristic(kReport, kOutputProperties, kOutputPermissions, std::nullopt, 1,
                            kOutputReport);
  // Boot reports have a UUID of their own and no report id, hence no Report Reference.
  c.bootInput = characteristic(kBootKeyboardInput, kInputProperties, A::readEncryptionRequired);
  c.bootOutput = characteristic(kBootKeyboardOutput, kOutputProperties, kOutputPermissions);
  c.pointerInput =
      characteristic(kReport, kInputProperties, A::readEncryptionRequired, std::nullopt, 2);
  c.absoluteInput =
      characteristic(kReport, kInputProperties, A::readEncryptionRequired, std::nullopt, 3);
  c.battery = characteristic(kBatteryLevelUuid, P::read | P::notify, A::readable);

  // Copies the references, not the characteristics, so an object found through the service list is
  // the one in `characteristics`.
  db.services.push_back(
      GattService{gattUuid(kHidService),
                  true,
                  {c.information, c.reportMap, c.control, c.protocolMode, c.input, c.output,
                   c.bootInput, c.bootOutput, c.pointerInput, c.absoluteInput}});
  db.services.push_back(
      GattService{gattUuid(kDeviceInformationService),
                  true,
                  {characteristic(kManufacturerName, P::read, A::readable, text(kManufacturer)),
                   characteristic(kModelNumber, P::read, A::readable, text(kModel)),
                   characteristic(kPnpId, P::read, A::readable, pnpIdValue())}});
  db.services.push_back(GattService{gattUuid(kBatteryService), true, {c.battery}});
  return db;
}

}  // namespace korvane

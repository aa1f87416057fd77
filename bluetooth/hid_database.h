#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"

namespace korvane {

// The dynamic characteristics of one database, which requests and notifications are matched
// against.
struct HidCharacteristics {
  CharacteristicRef information;
  CharacteristicRef reportMap;
  CharacteristicRef control;
  CharacteristicRef protocolMode;
  CharacteristicRef input;   // keyboard, report protocol
  CharacteristicRef output;  // keyboard LEDs, report protocol
  CharacteristicRef bootInput;
  CharacteristicRef bootOutput;
  CharacteristicRef pointerInput;
  CharacteristicRef absoluteInput;
  CharacteristicRef battery;
};

// The GATT database the phone sees: HID (ten characteristics), Device Information and Battery, in
// registration order. Made anew for every registration round.
struct HidDatabase {
  static constexpr uint16_t kHidService = 0x1812;
  static constexpr uint16_t kDeviceInformationService = 0x180A;
  static constexpr uint16_t kBatteryService = 0x180F;
  static constexpr uint16_t kReportReference = 0x2908;
  static constexpr uint8_t kInputReport = 1;
  static constexpr uint8_t kOutputReport = 2;
  static constexpr std::string_view kLocalName = "Korvane";
  static constexpr std::string_view kManufacturer = "Korvane";
  static constexpr std::string_view kModel = "Korvane 1";
  static constexpr uint8_t kBatteryLevel = 100;

  // HID version 1.11, country 0, normally connectable.
  static const Bytes& informationValue();
  // Vendor id source USB-IF, vendor 0xFFFF, product 1, version 1, little-endian.
  static const Bytes& pnpIdValue();
  // Keyboard, relative pointer and absolute pointer descriptors, in that order, nothing between.
  static Bytes reportMapValue();

  static HidDatabase make();

  std::vector<GattService> services;  // HID, Device Information, Battery
  HidCharacteristics characteristics;
};

}  // namespace korvane

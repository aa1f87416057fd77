/*
 * Compares the flags computed for the HID database and for descriptors with the expected lists,
 * then checks the translation between ATT results, BlueZ error names and the ATT codes that
 * bluetoothd sends for them. The error tests go from a result to a name and back to a code, and
 * then from names and messages straight to codes.
 */
#include "platform/linux/bluez/gatt_flags.h"

#include <gtest/gtest.h>

#include "bluetooth/hid_database.h"
#include "platform/linux/bluez/att_error_names.h"
#include "platform/linux/bluez/bluez_names.h"

namespace korvane {
namespace {

using Flags = std::vector<std::string>;

TEST(GattFlagsTest, TheHidDatabaseInBlueZFlags) {
  const auto db = HidDatabase::make();
  const auto& c = db.characteristics;
  struct Case {
    const char* name;
    CharacteristicRef characteristic;
    Flags flags;
  };
  // The lists compare as vectors, so the order of the flags counts as well as their presence.
  // Protocol mode and control point show the contrast: both have write-without-response, but
  // encrypted writes add "encrypt-write" to the second.
  const Case cases[] = {
      {"information", c.information, {"read"}},
      {"report map", c.reportMap, {"encrypt-read"}},
      // Encrypted write-without-response: BlueZ has no flag for it without Write.
      {"control point", c.control, {"encrypt-write", "write-without-response"}},
      {"protocol mode", c.protocolMode, {"read", "write-without-response"}},
      {"keyboard input", c.input, {"encrypt-read", "encrypt-notify"}},
      {"keyboard output", c.output, {"encrypt-read", "encrypt-write", "write-without-response"}},
      {"boot input", c.bootInput, {"encrypt-read", "encrypt-notify"}},
      {"boot output", c.bootOutput, {"encrypt-read", "encrypt-write", "write-without-response"}},
      {"pointer input", c.pointerInput, {"encrypt-read", "encrypt-notify"}},
      {"absolute input", c.absoluteInput, {"encrypt-read", "encrypt-notify"}},
      {"battery", c.battery, {"read", "notify"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(characteristicFlags(k.characteristic->properties, k.characteristic->permissions),
              k.flags)
        << k.name;
  }
  // Covers a plain "write", which no row of the table expects.
  EXPECT_EQ(characteristicFlags(GattProperty::write, GattPermission::writeable), Flags{"write"});
  EXPECT_EQ(descriptorFlags(), Flags{"read"});
}

TEST(AttErrorNamesTest, EveryResultReachesThePhoneAsItsCode) {
  struct Case {
    AttResult result;
    bool write;
    std::string_view name;
  };
  // Reads and writes that are not permitted share one error name, so the write flag has to decide
  // which code comes back. The invalid offset gives the same code in both directions.
  const Case cases[] = {
      {AttResult::readNotPermitted, false, bluez::kErrorNotPermitted},
      {AttResult::writeNotPermitted, true, bluez::kErrorNotPermitted},
      {AttResult::invalidOffset, false, bluez::kErrorInvalidOffset},
      {AttResult::invalidOffset, true, bluez::kErrorInvalidOffset},
      {AttResult::invalidAttributeValueLength, true, bluez::kErrorInvalidValueLength},
      {AttResult::unlikelyError, true, bluez::kErrorUnlikely},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bluezErrorName(c.result), c.name) << int(rawValue(c.result));
    // The round trip: the name made from a result must lead back to that result's own code.
    EXPECT_EQ(attCodeForBluezError(bluezErrorName(c.result), "", c.write), rawValue(c.result))
        << int(rawValue(c.result));
  }
  // Success has no error name, and the empty text says so.
  EXPECT_TRUE(bluezErrorName(AttResult::success).empty());
}

TEST(AttErrorNamesTest, WhatBluetoothdMakesOfOtherErrors) {
  struct Case {
    std::string_view name;
    std::string_view message;
    uint8_t code;
  };
  // With the Failed error the message carries the code, in hexadecimal or decimal: "159" is 9 * 16
  // + 15, so 0x9F. Text that is no number, or no text, gives 0x80. The last two names end as 0x0E,
  // the ATT code for an unlikely error.
  const Case cases[] = {
      {bluez::kErrorFailed, "0x85", 0x85},
      {bluez::kErrorFailed, "159", 0x9F},
      {bluez::kErrorFailed, "0x0e", 0x0E},  // outside the application range
      {bluez::kErrorFailed, "Failed", 0x80},
      {bluez::kErrorFailed, "", 0x80},
      {bluez::kErrorNotSupported, "", 0x06},
      {bluez::kErrorNotAuthorized, "", 0x08},
      {bluez::kErrorInProgress, "", 0xFE},
      {"org.bluez.Error.ImproperlyConfigured", "", 0x0E},  // mapped only from 5.76
      {"org.freedesktop.DBus.Error.NoReply", "", 0x0E},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attCodeForBluezError(c.name, c.message, false), c.code) << c.name << " " << c.message;
  }
}

}  // namespace
}  // namespace korvane

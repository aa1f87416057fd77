#pragma once

#include <string_view>

// D-Bus names of bluetoothd's API (BlueZ 5.66 doc/*-api.txt) and of our objects on the bus.
namespace korvane::bluez {

inline constexpr std::string_view kService = "org.bluez";
inline constexpr std::string_view kAdapter = "org.bluez.Adapter1";
inline constexpr std::string_view kDevice = "org.bluez.Device1";
inline constexpr std::string_view kGattManager = "org.bluez.GattManager1";
inline constexpr std::string_view kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
inline constexpr std::string_view kAgentManager = "org.bluez.AgentManager1";
inline constexpr std::string_view kGattService = "org.bluez.GattService1";
inline constexpr std::string_view kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr std::string_view kGattDescriptor = "org.bluez.GattDescriptor1";
inline constexpr std::string_view kAdvertisement = "org.bluez.LEAdvertisement1";
inline constexpr std::string_view kAgent = "org.bluez.Agent1";
inline constexpr std::string_view kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr std::string_view kProperties = "org.freedesktop.DBus.Properties";

// Errors a GATT application answers with (each becomes one ATT code in bluetoothd).
inline constexpr std::string_view kErrorNotPermitted = "org.bluez.Error.NotPermitted";
inline constexpr std::string_view kErrorInvalidOffset = "org.bluez.Error.InvalidOffset";
inline constexpr std::string_view kErrorInvalidValueLength = "org.bluez.Error.InvalidValueLength";
inline constexpr std::string_view kErrorFailed = "org.bluez.Error.Failed";
inline constexpr std::string_view kErrorNotSupported = "org.bluez.Error.NotSupported";
inline constexpr std::string_view kErrorNotAuthorized = "org.bluez.Error.NotAuthorized";
inline constexpr std::string_view kErrorInProgress = "org.bluez.Error.InProgress";
inline constexpr std::string_view kErrorRejected = "org.bluez.Error.Rejected";
// A name bluetoothd does not know, which it answers with ATT 0x0E (Unlikely Error).
inline constexpr std::string_view kErrorUnlikely = "org.korvane.Korvane.Error.Unlikely";
inline constexpr std::string_view kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// Everything we export lives below this path.
inline constexpr std::string_view kObjectRoot = "/org/korvane/Korvane";

}  // namespace korvane::bluez

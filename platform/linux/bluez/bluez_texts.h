#pragma once

#include <string_view>

// Log lines and error texts of the BlueZ backend, each once.
namespace korvane::bluez_text {

inline constexpr std::string_view kLogCategory = "BlueZ";

inline constexpr std::string_view kNotPoweredOn = "Bluetooth is not powered on";
inline constexpr std::string_view kRemovedBeforeRegistered =
    "Service removed before BlueZ added it";
inline constexpr std::string_view kNoReplyText = "No answer from BlueZ";

// Followed by the caller's bus name, " path=" and the object path.
inline constexpr std::string_view kLogRefusedCaller = "BLUEZ refused call from ";
inline constexpr std::string_view kLogPath = " path=";
inline constexpr std::string_view kRefusedCallerReply = "Only org.bluez may call this object";
// bluetoothd before 5.76 notifies every subscribed device; another connected one could read it.
inline constexpr std::string_view kLogWithheld =
    "BLUEZ notification withheld: another central is connected and BlueZ would notify it too";
// Which way bluetoothd delivers what is written to a central's notify socket.
inline constexpr std::string_view kLogEachSocketAlone =
    "BLUEZ notify sockets reach their own central only (bluetoothd 5.79 or later)";
inline constexpr std::string_view kLogSocketsShared =
    "BLUEZ notify sockets reach every subscribed central";
// Followed by the device path.
inline constexpr std::string_view kLogUnknownDevice = "BLUEZ request from unknown device ";
inline constexpr std::string_view kLogUnattributedNotify =
    "BLUEZ StartNotify without exactly one connected central; not subscribed";
// Followed by the device path.
inline constexpr std::string_view kLogPairingAccepted = "BLUEZ pairing accepted device=";
inline constexpr std::string_view kLogPairingRefused =
    "BLUEZ pairing refused (not advertising) device=";
// Followed by the D-Bus error text.
inline constexpr std::string_view kLogAgentFailed = "BLUEZ agent registration failed: ";
// Followed by the D-Bus error text.
inline constexpr std::string_view kLogObjectsFailed = "BLUEZ cannot read bluetoothd's objects: ";
inline constexpr std::string_view kLogAdvertisementReleased = "BLUEZ advertisement released";
inline constexpr std::string_view kLogAdvertisementRenewed =
    "BLUEZ advertisement registered again after a connection";
// Followed by the D-Bus error text.
inline constexpr std::string_view kLogAdvertisementRenewFailed =
    "BLUEZ advertisement could not be registered again: ";
// Followed by the adapter's object path.
inline constexpr std::string_view kLogPublishing = "BLUEZ publishing on ";
inline constexpr std::string_view kLogNotPublishing = "BLUEZ no longer publishing on ";
// Followed by the service UUID, kLogOnAdapter, the adapter's path, ": " and the D-Bus error text.
inline constexpr std::string_view kLogServiceFailed = "BLUEZ service not registered: ";
inline constexpr std::string_view kLogOnAdapter = " on ";
// Followed by the adapter's path, ": " and the D-Bus error text.
inline constexpr std::string_view kLogAdvertisingFailed = "BLUEZ advertising failed on ";
inline constexpr std::string_view kLogBusClosed = "BLUEZ system bus connection lost";
inline constexpr std::string_view kLogNoBus = "BLUEZ cannot open the system bus";
inline constexpr std::string_view kPairingRejected = "Not pairing now";

}  // namespace korvane::bluez_text

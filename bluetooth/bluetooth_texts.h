/*
 * Holds the fixed strings that the transport uses in three ways: as status lines, as messages for
 * the interruption callback and as pieces of pairing log lines. Some are whole sentences, others
 * are fragments that the transport joins with a count, an error description or a shortened
 * identifier, so their leading and trailing spaces belong to the format. The views point at string
 * literals, so they stay valid for the whole run and can be passed on without a copy.
 */
#pragma once

#include <string_view>

// What the Bluetooth peripheral shows the user and writes to the pairing log. Each text is here
// once, so that code and tests name the same words.
namespace korvane::bluetooth_text {

// Status texts.
inline constexpr std::string_view kNotStarted = "蓝牙尚未启动";
inline constexpr std::string_view kAskPermission = "请允许系统弹出的蓝牙权限请求";
inline constexpr std::string_view kStarting = "正在启动蓝牙…";
// Also the fallback for an adapter state that has no text of its own.
inline constexpr std::string_view kChecking = "正在检查蓝牙…";
inline constexpr std::string_view kResetting = "蓝牙正在重置…";
inline constexpr std::string_view kUnsupported = "这台 Mac 不支持所需的蓝牙功能";
inline constexpr std::string_view kUnauthorized = "请在系统设置中允许 Korvane 使用蓝牙";
inline constexpr std::string_view kPoweredOff = "请打开 Mac 的蓝牙";
// Set when the adapter is on and stays until a registration error or an advertising result
// replaces it.
inline constexpr std::string_view kRegistering = "正在注册蓝牙键盘…";
inline constexpr std::string_view kRegistrationFailed = "键盘服务注册失败：";  // + description
inline constexpr std::string_view kAdvertisingFailed = "广播失败：";           // + description
inline constexpr std::string_view kWaitingForPairing = "等待 iPhone 配对";
inline constexpr std::string_view kStopped = "蓝牙已停止";
inline constexpr std::string_view kSubscribedAdvertising = "已收到键盘订阅 · 广播中";
inline constexpr std::string_view kSubscribed = "已收到键盘订阅";
inline constexpr std::string_view kHostSuspended = "iPhone 已暂停键盘";
inline constexpr std::string_view kWaitingForSubscription = "等待 iPhone 订阅键盘";
// The count goes between the two parts: with 2 phones the line reads "已连接 2 台设备，请选择输入目标".
inline constexpr std::string_view kChooseTargetPrefix = "已连接 ";  // + count
inline constexpr std::string_view kChooseTargetSuffix = " 台设备，请选择输入目标";
inline constexpr std::string_view kWaitingForPreferred = "等待上次选择的 iPhone 重新连接";
inline constexpr std::string_view kOtherHostConnected =
    "另一台 iPhone 也已连接，蓝牙无法只发给所选的一台";

// Interruption texts: forwarding stops.
inline constexpr std::string_view kStateChanged = "蓝牙状态改变，转发已暂停。";
inline constexpr std::string_view kHostLost = "iPhone 已暂停或断开键盘，转发已停止。";
inline constexpr std::string_view kKeyboardCongested =
    "蓝牙发送拥堵，已暂停转发。请靠近 iPhone 后重新开启。";
inline constexpr std::string_view kPointerCongested = "鼠标输入发送拥堵，已暂停转发。";
inline constexpr std::string_view kAbsoluteCongested = "绝对坐标队列拥堵，转发停止";
inline constexpr std::string_view kStalled =
    "蓝牙发送停滞，已暂停并释放键盘和鼠标。请恢复连接后重试。";
inline constexpr std::string_view kPeersChanged = "设备连接已变化，输入已交还 Mac。";

// Pairing log words.
inline constexpr std::string_view kLogStart = "START version=";
// Follows a value on both the START and the STATE line, hence the leading space.
inline constexpr std::string_view kLogAuthorization = " authorization=";
inline constexpr std::string_view kLogState = "STATE ";
inline constexpr std::string_view kLogPublish = "PUBLISH ";
inline constexpr std::string_view kLogPublishSucceeded = "PUBLISH succeeded ";
inline constexpr std::string_view kLogPublishFailed = "PUBLISH failed ";
inline constexpr std::string_view kLogAdvertiseRequested = "ADVERTISE requested name=Korvane";
// A success is logged as "ADVERTISE result active=true error=none".
inline constexpr std::string_view kLogAdvertiseResult = "ADVERTISE result active=";
inline constexpr std::string_view kLogAdvertiseError = " error=";
inline constexpr std::string_view kLogNoError = "none";
inline constexpr std::string_view kLogStop = "STOP";
inline constexpr std::string_view kLogSubscribe = "SUBSCRIBE";
inline constexpr std::string_view kLogUnsubscribe = "UNSUBSCRIBE ";
inline constexpr std::string_view kLogRead = "READ";
inline constexpr std::string_view kLogWrite = "WRITE";
inline constexpr std::string_view kLogPeer = " peer=";
inline constexpr std::string_view kLogAbsoluteSubscribed = "ABSOLUTE subscribed peer=";
inline constexpr std::string_view kLogMouseSubscribed = "MOUSE subscribed peer=";
inline constexpr std::string_view kLogWriteRejected = "WRITE rejected ";
// The length is part of the text, so the line may only be written for a value of exactly two
// bytes.
inline constexpr std::string_view kLogWriteAccepted =
    "WRITE accepted keyboardLED length=2 reportIDPrefix=true peer=";
inline constexpr std::string_view kLogLatency = "LATENCY requested=low peer=";
inline constexpr std::string_view kLogKeyboardLED = "keyboardLED";
inline constexpr std::string_view kLogBootLED = "bootLED";

}  // namespace korvane::bluetooth_text

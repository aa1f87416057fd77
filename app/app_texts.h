#pragma once

#include <string_view>

namespace korvane {

// Every text the application model shows, once each, so that views and tests name the same text.
namespace app_text {

// Notices shown as the model's `message`.
inline constexpr std::string_view kSessionPaused = "Mac 已锁定或休眠，共享已暂停。";
inline constexpr std::string_view kShortcutOccupied = "共享快捷键已被占用，可在更多选项中修改。";
// Followed directly by the error's description.
inline constexpr std::string_view kLoginItemFailedPrefix = "登录启动设置未完成：";
inline constexpr std::string_view kNoRoomForNewDevice = "请先在排列中为新设备留出位置。";
inline constexpr std::string_view kNoRoomForDevice = "请先在排列中为设备留出位置。";
inline constexpr std::string_view kShortcutInvalid = "请使用修饰键加字母，或一个功能键。";
inline constexpr std::string_view kShortcutRefused = "这个快捷键已被占用，请换一个。";
// The shortcut is recognised only while a phone is being controlled.
inline constexpr std::string_view kShortcutPhoneOnlyNoSupport =
    "此桌面不支持全局快捷键，共享快捷键只在控制手机时有效。";
inline constexpr std::string_view kShortcutPhoneOnlyNotAllowed =
    "桌面未允许共享快捷键，它只在控制手机时有效。";
// The desktop's own dialog about capturing the keyboard and mouse.
inline constexpr std::string_view kInputCaptureRefused =
    "桌面未允许捕获键盘和鼠标，无法控制手机。可点「允许辅助功能访问」再次询问。";
inline constexpr std::string_view kInputCaptureUnavailable =
    "此桌面无法提供键盘和鼠标的捕获，无法控制手机。";

// The one-line state of a remembered device.
inline constexpr std::string_view kStatusDisabled = "已关闭";
inline constexpr std::string_view kStatusPaused = "已暂停";
inline constexpr std::string_view kStatusControlling = "正在控制";
inline constexpr std::string_view kStatusAwaitingReenable = "等待重新开启";
inline constexpr std::string_view kStatusNeedsAccessibility = "请允许辅助功能";
inline constexpr std::string_view kStatusInputNotReady = "键鼠监听未就绪";
inline constexpr std::string_view kStatusRearrange = "请重新排列";
inline constexpr std::string_view kStatusReady = "可穿屏";
inline constexpr std::string_view kStatusNeedsAssistiveTouch = "请开启辅助触控";
inline constexpr std::string_view kStatusConnecting = "正在连接";
inline constexpr std::string_view kStatusNotConnected = "未连接";
inline constexpr std::string_view kStatusOtherPhoneConnected = "请断开其他 iPhone";
inline constexpr std::string_view kStatusStalled = "蓝牙发送停滞";

// Display labels of the arrangement editor.
inline constexpr std::string_view kSingleDisplayLabel = "Mac";
inline constexpr std::string_view kDisplayLabelSeparator = " · ";
inline constexpr std::string_view kUnnamedDisplay = "显示器";

// Log lines about the stored preferences (category kPreferencesLogCategory).
inline constexpr std::string_view kPreferencesLogCategory = "Preferences";
// kRecordKeptLog + the key of the copy, or kRecordNotKeptLog + why; then kRecordSalvagedLog + the
// number of phones kept, or kRecordDroppedLog.
inline constexpr std::string_view kRecordKeptLog =
    "Stored preferences do not decode; the record is kept as ";
inline constexpr std::string_view kRecordNotKeptLog =
    "Stored preferences do not decode, and the record could not be kept aside: ";
inline constexpr std::string_view kRecordSalvagedLog =
    "; every readable field is used, remembered phones: ";
inline constexpr std::string_view kRecordDroppedLog =
    "; nothing of it is readable, starting from the defaults and earlier settings";

// Name of a device migrated from an earlier version that had no alias.
inline constexpr std::string_view kLegacyDeviceName = "iPhone";

}  // namespace app_text
}  // namespace korvane

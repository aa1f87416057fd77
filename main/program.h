#pragma once

#include <string_view>

#include "main/options.h"
#include "runtime/system_log.h"

namespace korvane {

// What the program says about itself on the system log (category "Program").
namespace program_text {
inline constexpr std::string_view kCategory = "Program";
// kStarted + version + kRunningWith + what it runs with + kHowToStop
inline constexpr std::string_view kStarted = "Korvane ";
inline constexpr std::string_view kRunningWith = " running with ";
inline constexpr std::string_view kSystemBluetooth = "the system's Bluetooth";
inline constexpr std::string_view kOneVirtualPhone = "1 virtual phone";
inline constexpr std::string_view kVirtualPhones = " virtual phones";  // after the number
inline constexpr std::string_view kHowToStop = "; Ctrl+C stops it.";
inline constexpr std::string_view kNoDisplay =
    "No X server answers on $DISPLAY: running headless, without the desktop interface.";
inline constexpr std::string_view kNoXWayland =
    "Wayland session without XWayland (no X server answers on $DISPLAY): the desktop interface "
    "needs XWayland to place the popover and the edge hints; running without it.";
inline constexpr std::string_view kInterfaceThroughXWayland =
    "Wayland session: the status item and the popover are drawn through XWayland, where the "
    "popover can open at the click and the edge hints lie on the screen edges.";
inline constexpr std::string_view kSeeDesktop =
    "To see the desktop version without a desktop: Xvfb :9 -screen 0 1280x800x24 & "
    "DISPLAY=:9 xfce4-panel & DISPLAY=:9 korvane --virtual-phone & "
    "then look with: import -window root -display :9 korvane.png";
inline constexpr std::string_view kQuitting = "quitting from the status item";
inline constexpr std::string_view kNoDesktopInterface =
    "The desktop interface is not available in this build; running headless.";
inline constexpr std::string_view kNoBlueZ =
    "Bluetooth through BlueZ is not available in this build; running with one virtual phone.";
inline constexpr std::string_view kScriptedInput =
    "Input is simulated: each virtual phone gets a short scripted visit.";
inline constexpr std::string_view kNoX11 = "Not using the X11 session: ";  // + why
inline constexpr std::string_view kNoXServer = "no X server answers on $DISPLAY";
inline constexpr std::string_view kUsingWayland =
    "Using the Wayland session: input through the desktop's InputCapture portal and libei.";
inline constexpr std::string_view kNoWayland = "Not using the Wayland session: ";  // + why
inline constexpr std::string_view kTryingX11 = "; trying X11 instead.";
// The Wayland backend's own lines (the portal session, its notices).
inline constexpr std::string_view kWaylandCategory = "Wayland";
inline constexpr std::string_view kNoSettingsFolder =
    "No home folder (HOME is not set and the password database has none): settings and the "
    "autostart entry are kept for this run only.";
inline constexpr std::string_view kHomeFromPasswordDatabase =
    "HOME is not set; using the home folder of the password database: ";  // + the folder
inline constexpr std::string_view kAlreadyRunning = "Korvane is already running; this copy quits.";
inline constexpr std::string_view kNoSingleInstance =  // + why
    "Cannot make sure that only one copy runs; a second copy would fight this one for the phone: ";
inline constexpr std::string_view kSingleInstanceFallback =  // + why, and the folder used
    "The runtime folder cannot hold the single-instance lock: ";
inline constexpr std::string_view kAnotherCopy =
    "another copy was started and quit (no window to show in this build)";
inline constexpr std::string_view kNoX11Backend = "The X11 backend is not in this build.";
// + the file's path + kSettingsKeptAside
inline constexpr std::string_view kSettingsUnreadable = "Cannot read the settings file ";
inline constexpr std::string_view kSettingsKeptAside =
    "; starting from the defaults. The file is kept beside it, renamed, when the settings are "
    "next saved.";
inline constexpr std::string_view kSettingsKeptAs =  // + the kept file's path
    "The unreadable settings file is kept as ";
// kEntryKeptAsidePrefix + key + kEntryKeptAsideInfix + the key it is kept under
inline constexpr std::string_view kEntryKeptAsidePrefix = "The settings entry ";
inline constexpr std::string_view kEntryKeptAsideInfix =
    " could not be read; it is kept in the settings file as ";
inline constexpr std::string_view kSettingsFolderUnusable =  // + why
    "Settings are kept for this run only: the settings folder cannot be used: ";
inline constexpr std::string_view kAdded = "added ";              // + phone name
inline constexpr std::string_view kControlling = "controlling ";  // + phone name
inline constexpr std::string_view kBackOnComputer = "input back on the computer";
inline constexpr std::string_view kNotice = "notice: ";  // + the model's message
// + the signal's name and description
inline constexpr std::string_view kStopping = "Releasing the phone and stopping on ";
inline constexpr std::string_view kIgnoringSignal = "Ignoring ";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kDisplayGone =
    "The X server went away (the session ended or the display server stopped): the phone was "
    "released and Korvane stops.";
inline constexpr std::string_view kSignalsFailed = "cannot watch the signals that stop it: ";
}  // namespace program_text

// The exit status after the display went away (EX_UNAVAILABLE), for the session or service
// manager to act on.
inline constexpr int kDisplayGoneStatus = 69;

// Whether the program's log belongs in the journal: standard error is no terminal, or it is the
// journal's own stream ($JOURNAL_STREAM names its device and inode; a terminal started by a
// service inherits the variable for a stderr that is not that stream).
[[nodiscard]] bool logsToJournal();

// A Wayland session: $XDG_SESSION_TYPE says so, or a Wayland display is named.
[[nodiscard]] bool waylandSession();

// Builds the object graph for `options` (not version or help) on the main thread's loop, runs it
// until a signal stops it (SIGINT, SIGTERM, SIGHUP and the others whose default is to end it),
// shuts it down in order and answers the exit status. Call it on the main thread before any other
// thread exists: it blocks those signals for every thread it starts, and ignores SIGPIPE.
int runProgram(const Options& options, SystemLog& log);

}  // namespace korvane

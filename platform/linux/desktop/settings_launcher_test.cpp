#include "platform/linux/desktop/settings_launcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct Rig {
  std::set<std::string> installed;
  bool starts = true;
  std::vector<std::vector<std::string>> launched;

  SettingsLauncher launcher(const std::string& desktop) {
    // Both functions capture this Rig, so it must outlive the launcher. They read its fields at
    // each call, so a test may change them after the launcher is built.
    return SettingsLauncher(
        [this](const std::vector<std::string>& argv) {
          launched.push_back(argv);
          return starts;
        },
        [this](const std::string& path) { return installed.contains(path); }, desktop);
  }
};

TEST(SettingsLauncher, OpensTheDesktopsOwnBluetoothSettingsFirst) {
  const struct {
    const char* desktop;
    std::set<std::string> installed;
    std::vector<std::string> expected;
  } cases[] = {
      {"KDE",
       {"/usr/bin/gnome-control-center", "/usr/bin/systemsettings"},
       {"/usr/bin/systemsettings", "kcm_bluetooth"}},
      {"ubuntu:GNOME",
       {"/usr/bin/systemsettings", "/usr/bin/gnome-control-center"},
       {"/usr/bin/gnome-control-center", "bluetooth"}},
      {"XFCE",
       {"/usr/bin/blueman-manager", "/usr/bin/systemsettings"},
       {"/usr/bin/systemsettings", "kcm_bluetooth"}},
      {"", {"/usr/bin/blueberry"}, {"/usr/bin/blueberry"}},
  };
  // "ubuntu:GNOME" matches by one part of the list. XFCE has no tool of its own in the list, so
  // list order decides and KDE's systemsettings comes before blueman-manager.
  for (const auto& c : cases) {
    Rig rig;
    rig.installed = c.installed;
    SettingsLauncher launcher = rig.launcher(c.desktop);
    EXPECT_TRUE(launcher.open(settings_url::kBluetoothSettings)) << c.desktop;
    // One start only: open() stops at the first program that launches.
    ASSERT_EQ(rig.launched.size(), 1u) << c.desktop;
    EXPECT_EQ(rig.launched[0], c.expected) << c.desktop;
  }
}

TEST(SettingsLauncher, UnknownAddressesAndMissingProgramsOpenNothing) {
  Rig rig;
  rig.installed = {"/usr/bin/blueman-manager"};
  SettingsLauncher launcher = rig.launcher("GNOME");
  EXPECT_FALSE(launcher.open(settings_url::kAccessibility));
  EXPECT_FALSE(launcher.open("x-apple.systempreferences:com.apple.BluetoothSettings;rm -rf"));
  // A program's path is no address either, even when that program is installed.
  EXPECT_FALSE(launcher.open("/usr/bin/blueman-manager"));
  EXPECT_TRUE(rig.launched.empty());
  // The same launcher succeeds with a known address, so the refusals above were due to the
  // addresses. GNOME's own tool is not installed here, and blueman-manager takes its place.
  EXPECT_TRUE(launcher.open(settings_url::kBluetoothPrivacy));

  Rig none;
  EXPECT_FALSE(none.launcher("GNOME").open(settings_url::kBluetoothSettings));
}

TEST(SettingsLauncher, AProgramThatDoesNotStartFallsThroughToTheNext) {
  Rig rig;
  rig.installed = {"/usr/bin/blueman-manager", "/usr/bin/blueberry"};
  rig.starts = false;
  EXPECT_FALSE(rig.launcher("").open(settings_url::kBluetoothSettings));
  // Each installed program is tried once. With no desktop name none counts as the desktop's own,
  // so both are tried in the second pass.
  EXPECT_EQ(rig.launched.size(), 2u);
}

TEST(SettingsLauncher, SpawnsDetachedAndReportsAProgramThatCannotStart) {
  EXPECT_TRUE(SettingsLauncher::spawnDetached({"/bin/true"}));
  EXPECT_TRUE(SettingsLauncher::spawnDetached({"/nonexistent/program"}))
      << "the start is detached; a missing program fails in the child";
  // Refused before any fork, as there is no path to execute.
  EXPECT_FALSE(SettingsLauncher::spawnDetached({}));
}

// The program blocks SIGINT and SIGTERM in every thread to read them from a descriptor; a
// settings program it starts must still stop on them.
TEST(SettingsLauncher, TheStartedProgramBlocksNoSignals) {
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // Blocked before the spawn, since a child inherits the mask of the thread that forks it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  char folderTemplate[] = "/tmp/korvane-launcher-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder(folderTemplate);
  const std::filesystem::path copy = folder / "status";
  // cp's own status, as the started program sees itself (a shell would reset the mask).
  const bool started = SettingsLauncher::spawnDetached({"/bin/cp", "/proc/self/status", copy});
  // Restored before the check below can leave the test, so later tests do not run with these
  // signals blocked.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started);
  // The only waiting is for the started program to write its answer.
  const std::string field = "SigBlk:\t";
  // The kernel prints the mask as 16 hex digits, so a complete line has 8 + 16 = 24 characters.
  const std::size_t length = field.size() + 16;
  std::string blockedSignals;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (blockedSignals.empty() && std::chrono::steady_clock::now() < deadline) {
    // Opened afresh each round, because cp may not have created or finished the file yet.
    std::ifstream status(copy);
    for (std::string line; std::getline(status, line);) {
      // A line that ends at the end of the file instead of a newline may still be half written and
      // is left for the next round.
      if (line.starts_with(field) && line.size() == length && !status.eof())
        blockedSignals = line.substr(field.size());
    }
    if (blockedSignals.empty())
      (void)poll(nullptr, 0, 10);
  }
  std::filesystem::remove_all(folder);
  // Had SIGINT (2) and SIGTERM (15) stayed blocked, bits 1 and 14 would be set and the mask would
  // end in 4002.
  EXPECT_EQ(blockedSignals, "0000000000000000");
}

}  // namespace
}  // namespace korvane

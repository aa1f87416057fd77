#include "platform/linux/desktop/settings_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace korvane {

namespace {

bool executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

bool desktopMatches(const std::string& current, const std::string& name) {
  // XDG_CURRENT_DESKTOP is a colon-separated list, "ubuntu:GNOME".
  std::size_t start = 0;
  while (start <= current.size()) {
    const std::size_t end = current.find(':', start);
    const std::string part =
        current.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == name)
      return true;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return false;
}

}  // namespace

SettingsLauncher::SettingsLauncher(Launch launch,
                                   std::function<bool(const std::string&)> installed,
                                   std::string currentDesktop)
    : launch_(launch ? std::move(launch) : Launch(spawnDetached)),
      installed_(installed ? std::move(installed) : executable),
      desktop_(std::move(currentDesktop)) {}

const std::vector<SettingsLauncher::Program>& SettingsLauncher::bluetoothPrograms() {
  static const std::vector<Program> programs = {
      {{"/usr/bin/gnome-control-center", "bluetooth"}, "GNOME"},
      {{"/usr/bin/systemsettings", "kcm_bluetooth"}, "KDE"},
      {{"/usr/bin/blueman-manager"}, ""},
      {{"/usr/bin/blueberry"}, ""},
  };
  return programs;
}

std::string SettingsLauncher::currentDesktopName() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop ? desktop : "";
}

bool SettingsLauncher::open(std::string_view url) {
  if (url != settings_url::kBluetoothSettings && url != settings_url::kBluetoothPrivacy) {
    return false;
  }
  const auto& programs = bluetoothPrograms();
  // The desktop's own tool first, then the rest in list order.
  for (const bool own : {true, false}) {
    for (const Program& program : programs) {
      const bool isOwn = !program.desktop.empty() && desktopMatches(desktop_, program.desktop);
      if (isOwn != own || !installed_(program.argv.front()))
        continue;
      if (launch_(program.argv))
        return true;
    }
  }
  return false;
}

bool SettingsLauncher::spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty())
    return false;
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Two forks: the program is adopted by init and never left as our zombie, and we wait only
  // for the short-lived middle process. Between fork and exec only async-signal-safe calls.
  const pid_t middle = fork();
  if (middle < 0)
    return false;
  if (middle == 0) {
    const pid_t program = fork();
    if (program == 0) {
      // A blocked signal stays blocked across exec; the program is not to inherit the signals
      // we take through a descriptor.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Ignored signals stay ignored across exec too.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      setsid();
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0)
        dup2(null, STDIN_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    _exit(program < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvane

/*
 * Runs a dbus-daemon as a child process, learns its address through a pipe and publishes it in
 * DBUS_SYSTEM_BUS_ADDRESS, so system bus connections opened afterwards by this process reach it.
 * The destructor withdraws the variable, then terminates and reaps the child. A failed start
 * leaves address_ empty.
 */
#include "tests/bluez/private_bus.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvane::testing {

namespace {
constexpr int kStartTimeoutMs = 10000;
}

PrivateBus::PrivateBus(const std::string& config) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return;
  const std::string configArg =
      std::string("--config-file=") + KORVANE_BUS_CONFIG_DIR + "/" + config;
  const std::string printArg = "--print-address=" + std::to_string(pipeFds[1]);
  std::vector<std::string> args = {"dbus-daemon", configArg, "--nofork", "--nopidfile", printArg};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the write end closed, read() sees end of file if the daemon dies early,
  // instead of the loop waiting out its timeout.
  close(pipeFds[1]);
  if (spawned != 0) {
    // posix_spawnp leaves the pid unspecified on failure; -1 keeps the destructor from signalling
    // it.
    pid_ = -1;
    close(pipeFds[0]);
    return;
  }
  std::string line;
  pollfd waiting{pipeFds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&waiting, 1, kStartTimeoutMs) > 0) {
    char buffer[256];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  if (auto end = line.find('\n'); end != std::string::npos) {
    address_ = line.substr(0, end);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
}

PrivateBus::~PrivateBus() {
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace korvane::testing

/*
 * Starts an Xvfb child process, learns through a pipe which display number it chose, and ends it
 * again. The constructor does all the starting and returns with either the display name or an
 * error text set. stop(), which the destructor also calls, terminates and reaps the child.
 */
#include "tests/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace korvane {

XvfbServer::XvfbServer(const std::string& screen, double timeout) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  const std::string displayFd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", displayFd, "-screen", "0",
                                   screen, "-nolisten",  "tcp",     "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Keep the server's chatter out of the test output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies early gives end of file on the pipe,
  // and the loop below ends before the timeout.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    error_ = "Xvfb could not be started (is the xvfb package installed?)";
    return;
  }
  // The server writes its display number and a line feed once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1)
      break;
    if (c == '\n') {
      display_ = ":" + number;
      break;
    }
    // Digits collect until the line feed: '9', '9', '\n' gives ":99". A number cut off before the
    // line feed is dropped.
    number.push_back(c);
  }
  close(fds[0]);
  if (display_.empty())
    error_ = "Xvfb did not report a display";
}

XvfbServer::~XvfbServer() {
  stop();
}

void XvfbServer::stop() {
  // This guard also keeps -1 away from kill(), where it would mean every process we may signal.
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace korvane

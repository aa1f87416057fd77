/*
 * Runs a dbus-daemon as a child process, learns its address through a pipe, and stops it again on
 * destruction. BusClient connects to such an address and sends signals or owns names on it. Create
 * the SessionBus first and check that address() is not empty before making clients. A client
 * dispatches incoming messages only when the test calls process().
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// A private session bus for tests, and plain clients of it that play services and impostors.
namespace korvane::testing {

// A dbus-daemon of the test's own with the stock session configuration. Nothing of the process's
// environment changes: clients are given address().
class SessionBus {
 public:
  // Blocks until the daemon has printed its address line, has exited, or 20 seconds have passed.
  SessionBus() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    // The child inherits the write end under the same number: with fds {5, 6} the daemon is told
    // --print-address=6.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=" + fd};
    // These pointers refer into `args`, which therefore must stay unchanged until the spawn; the
    // list ends with a null.
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a daemon that exits early gives end of file instead of
    // leaving the loop waiting for the deadline.
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      // Short waits let the deadline be checked even when nothing arrives.
      if (poll(&p, 1, 100) <= 0)
        continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n')
        break;
      address_.push_back(c);
    }
    close(fds[0]);
  }
  ~SessionBus() {
    // This guard is essential: kill() with -1 would signal every process the user may signal.
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    // Reaps the child, so no zombie is left and the bus is gone when the destructor returns.
    waitpid(pid_, nullptr, 0);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the daemon did not start.
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// One connection to a test bus, processed by hand.
class BusClient {
 public:
  explicit BusClient(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    // A failure is only recorded, so check started() before using the client.
    started_ = sd_bus_start(bus_) >= 0;
  }
  ~BusClient() { sd_bus_flush_close_unref(bus_); }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] sd_bus* bus() const { return bus_; }
  [[nodiscard]] int fd() const { return sd_bus_get_fd(bus_); }
  void process() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }
  // Waits for the daemon's answer. With flags 0 it neither queues nor replaces, so it is false
  // when the name is already owned, even by this client.
  [[nodiscard]] bool requestName(const char* name) {
    return sd_bus_request_name(bus_, name, 0) >= 0;
  }
  void releaseName(const char* name) { (void)sd_bus_release_name(bus_, name); }

  // A signal with one boolean, to everyone or (with `destination`) to one connection only.
  void emitBool(const char* path,
                const char* interface,
                const char* member,
                bool value,
                const std::string& destination = {}) {
    // In sd-bus varargs a 'b' is read as an int, hence the 1 or 0 below.
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus_, &m, path, interface, member) < 0)
      return;
    if (!destination.empty())
      (void)sd_bus_message_set_destination(m, destination.c_str());
    (void)sd_bus_message_append(m, "b", value ? 1 : 0);
    (void)sd_bus_send(bus_, m, nullptr);
    (void)sd_bus_flush(bus_);
    sd_bus_message_unref(m);
  }
  // A signal without arguments, likewise.
  void emit(const char* path,
            const char* interface,
            const char* member,
            const std::string& destination = {}) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus_, &m, path, interface, member) < 0)
      return;
    if (!destination.empty())
      (void)sd_bus_message_set_destination(m, destination.c_str());
    (void)sd_bus_send(bus_, m, nullptr);
    (void)sd_bus_flush(bus_);
    // Needed after sending too, as the bus holds its own reference.
    sd_bus_message_unref(m);
  }

 private:
  sd_bus* bus_ = nullptr;
  bool started_ = false;
};

}  // namespace korvane::testing

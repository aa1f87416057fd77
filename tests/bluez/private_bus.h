#pragma once

#include <sys/types.h>

#include <string>

namespace korvane::testing {

// A dbus-daemon of our own with one of the configurations beside this file, made the system bus
// of this process (DBUS_SYSTEM_BUS_ADDRESS) for as long as it lives.
class PrivateBus {
 public:
  // `config` is a file name in this folder ("system-bus.conf").
  explicit PrivateBus(const std::string& config = "system-bus.conf");
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace korvane::testing

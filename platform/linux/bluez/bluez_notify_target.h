#pragma once

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"
#include "runtime/readiness_watch.h"

namespace korvane {

// Our end of a notify socket handed to bluetoothd by AcquireNotify, closed with it.
struct NotifySocket {
  struct End {
    int fd = -1;
    End() = default;
    End(const End&) = delete;
    End& operator=(const End&) = delete;
    ~End() {
      if (fd >= 0)
        close(fd);
    }
  };
  End socket;
  ReadinessWatch watch;  // bluetoothd hanging up
  Central central;
};

// One of our characteristics as the notify channel serves it: who subscribed, by which device
// path and which way. The characteristic's object keeps it, so that its subscriptions (and their
// sockets) end with the object; the notify channel changes it.
struct NotifyTarget {
  std::string path;  // the characteristic's object
  CharacteristicRef characteristic;
  bool notifies = false;                                         // it has a notify property
  std::map<std::string, std::unique_ptr<NotifySocket>> sockets;  // AcquireNotify
  std::map<std::string, Central> valueSubscribers;               // StartNotify
  Bytes value;  // the last value sent through the value signal

  [[nodiscard]] bool subscribes(const std::string& device) const {
    return sockets.contains(device) || valueSubscribers.contains(device);
  }
  [[nodiscard]] bool subscribes(const Central& central) const {
    return std::ranges::any_of(
               sockets, [&](const auto& entry) { return entry.second->central == central; }) ||
           std::ranges::any_of(valueSubscribers,
                               [&](const auto& entry) { return entry.second == central; });
  }
};

}  // namespace korvane

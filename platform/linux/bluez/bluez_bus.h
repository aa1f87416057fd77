#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/uuid.h"
#include "platform/linux/dbus/bus_connection.h"
#include "runtime/executor.h"
#include "runtime/system_log.h"

namespace korvane {

// The system-bus connection of one BlueZ manager, with the executor it is serviced on and the
// log, as every part of the manager works through it. bus() is absent before open() and after
// close(); a part that calls out checks it first.
class BluezBus {
 public:
  BluezBus(Executor& executor, SystemLog& log);

  // Connects; false when the system bus cannot be opened. `onClosed` runs once if it breaks.
  [[nodiscard]] bool open(std::function<void()> onClosed);
  void close();

  [[nodiscard]] sd_bus* bus() const;
  [[nodiscard]] Executor& executor() const { return executor_; }
  // Sends what is queued, soon (BusConnection::flushSoon).
  void flush();
  // One line in the log's BlueZ category.
  void log(std::string_view line) const;

 private:
  Executor& executor_;
  SystemLog& log_;
  std::unique_ptr<BusConnection> connection_;
};

// A UUID as bluetoothd's API writes it (lower case).
std::string busUuid(const Uuid& uuid);
// What a failed call answered, or that nothing was answered.
std::string errorText(const sd_bus_error* error);

}  // namespace korvane

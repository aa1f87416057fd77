#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/executor.h"
#include "runtime/readiness_watch.h"

namespace korvane {

// Owning handles of sd-bus objects.
struct BusMessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct BusSlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusMessagePtr = std::unique_ptr<sd_bus_message, BusMessageUnref>;
using BusSlotPtr = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

enum class BusKind { system, session };

// A started client connection to the bus at `address`, or to the user's bus of that kind when
// `address` is empty (tests pass a private daemon's address). Null when it cannot be opened.
sd_bus* openBusClient(BusKind kind, const std::string& address);

// One connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) or to the session's bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), serviced on one executor:
// its descriptor through the executor's readiness watches, sd-bus's own deadlines through its
// timers. Every use of bus(), and every callback sd-bus makes, happens on that executor. Nothing
// here blocks.
class BusConnection {
 public:
  // Absent when the bus cannot be opened or the executor cannot watch descriptors.
  static std::unique_ptr<BusConnection> openSystem(Executor& executor);
  static std::unique_ptr<BusConnection> openSession(Executor& executor);
  // The bus at `address`, or the user's bus of `kind` when `address` is empty (tests pass a private
  // daemon's address). An executor that cannot watch descriptors (a test's virtual one) leaves the
  // servicing to whoever calls process(). Absent when the bus cannot be opened.
  static std::unique_ptr<BusConnection> open(Executor& executor,
                                             BusKind kind,
                                             const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  [[nodiscard]] sd_bus* bus() const { return bus_; }
  [[nodiscard]] int fd() const { return sd_bus_get_fd(bus_); }
  // Our name on the bus; empty once the connection is gone.
  [[nodiscard]] std::string uniqueName() const;

  // Dispatches what arrived, sends what is queued and sets the next deadline. The watches call it;
  // so does a test whose executor has none.
  void process();

  // Sends what sd-bus has queued and dispatches what arrived, soon, on the executor. Call it after
  // sending from outside an sd-bus callback (inside one, the running pass takes care of it).
  void flushSoon();

  // The connection broke; called once, from a task of its own on the executor.
  std::function<void()> onClosed;

 private:
  BusConnection(Executor& executor, sd_bus* bus);
  static std::unique_ptr<BusConnection> serve(Executor& executor, sd_bus* bus, bool requireWatch);
  void rearm();
  void closed();

  Executor& executor_;
  sd_bus* bus_;
  ReadinessWatch readable_;
  ReadinessWatch writable_;
  Executor::TimerId timer_ = Executor::kNoTimer;
  uint64_t timerDue_ = UINT64_MAX;
  bool flushPosted_ = false;
  bool broken_ = false;
  // Posted work and timers hold this weakly, so that none runs after the connection is gone.
  std::shared_ptr<BusConnection*> self_;
};

}  // namespace korvane

#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/bluez_bus.h"
#include "platform/linux/bluez/bluez_daemon.h"
#include "platform/linux/bluez/bluez_notify_target.h"
#include "platform/linux/bluez/link_pacer.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/readiness_watch.h"
#include "runtime/scoped_timer.h"

namespace korvane {

// Notifications to centrals through bluetoothd: subscriptions by AcquireNotify (a socket per
// central, which names it), StartNotify (the value signal, for the one connected central) and
// StopNotify, sending values, and pacing. bluetoothd never pushes back, so each central's
// notifications are paced by a LinkPacer: beyond it, or on a full socket, a value is refused and
// onReady follows once there is room. Lives on the manager's executor; the callbacks run
// synchronously.
class BluezNotifyChannel {
 public:
  // `refusals` counts every refused value.
  BluezNotifyChannel(BluezBus& bus,
                     const BluezDaemon& daemon,
                     const Clock& clock,
                     LinkModel link,
                     std::atomic<std::size_t>& refusals);
  BluezNotifyChannel(const BluezNotifyChannel&) = delete;
  BluezNotifyChannel& operator=(const BluezNotifyChannel&) = delete;

  // The notify methods of `target`'s characteristic; each answers `call`.
  int acquire(NotifyTarget& target, sd_bus_message* call);
  int start(NotifyTarget& target, sd_bus_message* call);
  int stop(NotifyTarget& target, sd_bus_message* call);

  // PeripheralManager::updateValue for a characteristic of the database, with the adapter on.
  [[nodiscard]] bool send(std::span<const uint8_t> value,
                          NotifyTarget& target,
                          const Central& central);
  // Whether everything `central` subscribed to among `targets` goes through sockets of its own
  // that bluetoothd delivers to it alone; false while it has no subscription.
  [[nodiscard]] bool ownSocketsOnly(const Central& central,
                                    const std::vector<NotifyTarget*>& targets) const;
  // The next send slot of `central`'s pacer; none before it was first seen.
  [[nodiscard]] std::optional<double> nextSlot(const Central& central, double now) const;
  // The device disconnected or went away: its subscriptions to `targets` end.
  void deviceGone(const std::string& devicePath, const std::vector<NotifyTarget*>& targets);
  // The session ended: no ready call is owed any more.
  void reset();

  std::function<void(const Central&, const CharacteristicRef&)> onSubscribe;
  // Also when bluetoothd closes a central's socket or the central disconnects.
  std::function<void(const Central&, const CharacteristicRef&)> onUnsubscribe;
  // Once per refusal episode: values may be sent again.
  std::function<void()> onReady;

 private:
  // The central's subscription is recorded; onSubscribe follows unless it was `known`.
  void subscribed(NotifyTarget& target, const Central& central, bool known);
  void unsubscribe(NotifyTarget& target, const std::string& device) const;
  void socketReadable(NotifyTarget& target, const std::string& device);
  void refused();
  void readyAt(double due);
  void readyNow();

  BluezBus& bus_;
  const BluezDaemon& daemon_;
  const Clock& clock_;
  LinkModel link_;
  std::atomic<std::size_t>& refusals_;

  std::map<Uuid, LinkPacer> links_;
  bool readyOwed_ = false;
  bool withheldLogged_ = false;
  ScopedTimer readyTimer_;
  double readyDue_ = 0;
  ReadinessWatch socketRoom_;
};

}  // namespace korvane

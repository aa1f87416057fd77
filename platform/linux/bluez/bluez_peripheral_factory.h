#pragma once

#include <cstddef>
#include <memory>

#include "bluetooth/peripheral_manager.h"
#include "platform/linux/bluez/bluez_peripheral_manager.h"
#include "platform/linux/bluez/link_pacer.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/system_log.h"

namespace korvane {

// Makes BlueZ managers (BluezPeripheralManager). Authorization is "allowed" until the system bus
// refuses a call to org.bluez, then "denied" for the rest of the process. Log lines go to `log`
// (category "BlueZ") from the managers' executors.
class BluezPeripheralFactory final : public PeripheralManagerFactory {
 public:
  BluezPeripheralFactory(SystemLog& log, const Clock& clock, LinkModel link = {});

  [[nodiscard]] std::shared_ptr<PeripheralManager> create(
      std::weak_ptr<PeripheralManagerDelegate> delegate,
      Executor& executor,
      bool showPowerAlert) override;
  [[nodiscard]] BluetoothAuthorization authorization() const override;

  // Notifications refused by the link model or a full socket since creation (any thread).
  [[nodiscard]] std::size_t refusals() const { return shared_.refusals.load(); }

 private:
  SystemLog& log_;
  const Clock& clock_;
  LinkModel link_;
  BluezShared shared_;
};

}  // namespace korvane

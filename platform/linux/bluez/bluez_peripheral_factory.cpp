/*
 * Builds managers that share one denied flag and one refusal count, both owned by the factory,
 * which therefore has to outlive the managers it makes.
 */
#include "platform/linux/bluez/bluez_peripheral_factory.h"

#include <utility>

namespace korvane {

BluezPeripheralFactory::BluezPeripheralFactory(SystemLog& log, const Clock& clock, LinkModel link)
    : log_(log), clock_(clock), link_(link) {}

std::shared_ptr<PeripheralManager> BluezPeripheralFactory::create(
    std::weak_ptr<PeripheralManagerDelegate> delegate,
    Executor& executor,
    bool showPowerAlert) {
  // Nothing on Linux asks the user to switch Bluetooth on; the status text does.
  (void)showPowerAlert;
  auto manager = std::make_shared<BluezPeripheralManager>(std::move(delegate), executor, log_,
                                                          clock_, link_, shared_);
  // open() takes weak_from_this(), so it has to wait until make_shared has set up ownership and
  // cannot run from the constructor.
  manager->open();
  return manager;
}

BluetoothAuthorization BluezPeripheralFactory::authorization() const {
  return shared_.denied ? BluetoothAuthorization::denied : BluetoothAuthorization::allowedAlways;
}

}  // namespace korvane

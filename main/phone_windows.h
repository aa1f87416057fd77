#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "app/app_model.h"
#include "core/uuid.h"
#include "platform/sim/virtual_central.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "ui/virtual_phone_window.h"

namespace korvane {

// The virtual phones' windows on the desktop. The windows live on the main executor; their
// phones' centrals on the Bluetooth queue, which hands every frame and link change over to the
// main one. Made, updated and destroyed on the main executor; attach() runs on the Bluetooth
// queue, after construction and before destruction. Destroyed before the Bluetooth queue ends.
class PhoneWindows {
 public:
  // One window per id, in order, open at once.
  PhoneWindows(Executor& main, const Clock& clock, std::vector<Uuid> ids);
  ~PhoneWindows();
  PhoneWindows(const PhoneWindows&) = delete;
  PhoneWindows& operator=(const PhoneWindows&) = delete;

  // On the Bluetooth queue: the central of the index'th phone feeds its window, and the window's
  // buttons reach the central there.
  void attach(std::size_t index, VirtualCentral& central, Executor& bluetooth);
  // Titles and hints after the user added, renamed or entered a phone.
  void update(const AppModel& model);

  [[nodiscard]] const std::vector<std::unique_ptr<VirtualPhoneWindow>>& windows() const {
    return windows_;
  }

 private:
  Executor& main_;
  std::vector<Uuid> ids_;
  std::vector<std::unique_ptr<VirtualPhoneWindow>> windows_;
  // Work posted to the main executor holds this weakly; `alive_` is only read after construction.
  std::shared_ptr<int> owner_ = std::make_shared<int>(0);
  const std::weak_ptr<int> alive_ = owner_;
};

}  // namespace korvane

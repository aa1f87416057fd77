/*
 * Ties the model's notifications and the input coordinator's two hooks to one status item and one
 * popover. launch() sets the observer and the hooks, then decides whether to queue a first
 * opening. A click, a reopen and that first opening all end in showPopover(), which takes the
 * input back and refreshes permission and login state before the window appears. Once terminate()
 * has run, terminated_ makes showPopover() do nothing.
 */
#include "app/app_delegate.h"

#include <memory>
#include <utility>

namespace korvane {

AppDelegate::AppDelegate(AppModel& model,
                         DefaultsStore& defaults,
                         Executor& main,
                         const Clock& clock,
                         StatusItem* item,
                         Popover& popover)
    : model_(model),
      defaults_(defaults),
      main_(main),
      clock_(clock),
      item_(item),
      popover_(popover) {}

AppDelegate::~AppDelegate() {
  if (observer_)
    model_.removeObserver(*observer_);
  // After terminate() both hooks are already null, so the coordinator is touched here only when
  // that step was skipped.
  if (!terminated_) {
    model_.input().blocksMacMovement = nullptr;
    model_.input().onWillEnter = nullptr;
  }
}

void AppDelegate::launch() {
  observer_ = model_.observe([this](AppProperty property) {
    if (property == AppProperty::settings || property == AppProperty::activeID)
      updateStatusItem();
  });
  updateStatusItem();

  model_.input().blocksMacMovement = [this](Point point) { return blocksMacMovement(point); };
  model_.input().onWillEnter = [this] {
    if (popover_.isShown())
      popover_.close();
  };

  const bool introduced = defaults_.boolValue(defaults_key::kMenuBarIntroduced).value_or(false);
  // The stored flag alone does not keep the popover shut: with no device, no permission or a null
  // item_ the code falls through and opens it again.
  if (introduced && !model_.settings().devices.empty() && model_.permission() && item_ != nullptr)
    return;
  (void)defaults_.set(defaults_key::kMenuBarIntroduced, true);
  // The weak copy of alive_ expires with the delegate, so a task that runs later does nothing
  // instead of using a dangling this.
  main_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock())
      showPopover(std::nullopt);
  });
}

void AppDelegate::togglePopover(std::optional<Point> at) {
  if (popover_.isShown())
    popover_.close();
  else
    showPopover(at);
}

void AppDelegate::showPopover(std::optional<Point> at) {
  if (terminated_)
    return;
  if (at)
    lastAnchor_ = at;
  // A popover never opens while the input goes to a phone.
  model_.input().returnToMac();
  model_.refreshInputMonitoring(clock_.uptime(), true);
  model_.refreshLoginStatus();
  popover_.show(at ? at : lastAnchor_);
  popover_.startHoverMonitor();
}

void AppDelegate::popoverDidClose() {
  popover_.stopHoverMonitor();
  if (terminated_)
    return;
  model_.refreshInputMonitoring(clock_.uptime(), true);
  model_.setRecordingShortcut(false);
}

void AppDelegate::reopen() {
  showPopover(std::nullopt);
}

void AppDelegate::terminate() {
  if (terminated_)
    return;
  terminated_ = true;
  popover_.stopHoverMonitor();
  model_.input().blocksMacMovement = nullptr;
  model_.input().onWillEnter = nullptr;
  model_.shutdown();
}

std::string AppDelegate::toolTip() const {
  if (const auto& active = model_.activeID()) {
    for (const auto& device : model_.settings().devices) {
      if (device.id == *active)
        return std::string(kControllingToolTip) + device.name;
    }
  }
  return std::string(kIdleToolTip);
}

void AppDelegate::updateStatusItem() {
  if (item_ == nullptr)
    return;
  item_->setAppearsDisabled(!model_.settings().sharingEnabled);
  item_->setToolTip(toolTip());
}

bool AppDelegate::blocksMacMovement(Point point) const {
  if (!popover_.isShown())
    return false;
  // A negative inset widens the frame by 4 on each side: a window over x 700 to 1040 refuses 697
  // but lets 694 through.
  const auto frame = popover_.frame();
  return frame && frame->insetBy(-kPopoverMargin).contains(point);
}

}  // namespace korvane

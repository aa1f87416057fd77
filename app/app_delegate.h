#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_model.h"
#include "app/defaults_store.h"
#include "app/popover.h"
#include "app/status_item.h"
#include "core/geometry.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

// The desktop program's shell around the model: keeps the status item's look in step with the
// model, opens and closes the popover (fresh permission and login states on opening, the end of
// shortcut recording on closing), keeps the pointer from entering a phone through the open
// popover, closes it when the pointer enters one, and opens it by itself on a first run.
//
// Lives on the main executor; the model, the defaults, the popover and the status item (when
// there is one) must outlive it. It clears the hooks it set on the coordinator when it goes.
class AppDelegate {
 public:
  // The open popover blocks entering a phone this far around its window.
  static constexpr double kPopoverMargin = 4;
  static constexpr std::string_view kIdleToolTip = "Korvane";
  static constexpr std::string_view kControllingToolTip = "正在控制 ";  // + the device's name

  // Without a status item the popover is the only way in: launch() then always opens it.
  AppDelegate(AppModel& model,
              DefaultsStore& defaults,
              Executor& main,
              const Clock& clock,
              StatusItem* item,
              Popover& popover);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch steps after the model exists: the status item's observer, the coordinator's hooks
  // and the first-run opening (on the next turn of the main executor).
  void launch();

  // The status item was clicked (at `at`, when the tray says where).
  void togglePopover(std::optional<Point> at);
  void showPopover(std::optional<Point> at);
  // After the popover closed, whichever way.
  void popoverDidClose();
  // Another copy was started: open the popover where it opened last.
  void reopen();
  // At quit, before anything else goes: the hover monitor stops, then the model shuts down.
  void terminate();

  // The tool tip for the model's current state.
  [[nodiscard]] std::string toolTip() const;

 private:
  void updateStatusItem();
  [[nodiscard]] bool blocksMacMovement(Point point) const;

  AppModel& model_;
  DefaultsStore& defaults_;
  Executor& main_;
  const Clock& clock_;
  StatusItem* item_;
  Popover& popover_;
  std::optional<AppModel::ObserverId> observer_;
  // Where the popover last opened from; a reopen without a click uses it.
  std::optional<Point> lastAnchor_;
  bool terminated_ = false;
  // Work queued on the main executor holds this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane

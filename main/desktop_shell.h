#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_delegate.h"
#include "app/app_model.h"
#include "app/defaults_store.h"
#include "app/status_item.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/system_log.h"

namespace korvane {

class AppModelBridge;
class PopoverWindow;
class StatusNotifierItem;
class TrayIconFallback;
class TrayMenu;

namespace shell_text {
inline constexpr std::string_view kNoTray =
    "No tray on this desktop (neither a StatusNotifierItem host nor a system tray): the Korvane "
    "window stays open; close it and start korvane again to bring it back.";
inline constexpr std::string_view kTrayHost = "Status item shown by the desktop's tray host";
inline constexpr std::string_view kSystemTray = "Status item shown in the system tray (XEmbed)";
inline constexpr std::string_view kNoPages = "Cannot load the Korvane window's pages: ";
}  // namespace shell_text

// The desktop program's interface on Qt: the status item (our StatusNotifierItem where a tray
// host runs, Qt's XEmbed tray icon where only a system tray does, none otherwise), the popover
// window, and the application delegate between them and the model. The item follows the hosts:
// a host that appears later takes it over from the system tray.
//
// Lives on the main thread with the Qt application; the model and the defaults outlive it.
class DesktopShell final : public StatusItem {
 public:
  DesktopShell(AppModel& model,
               DefaultsStore& defaults,
               Executor& main,
               Clock& clock,
               SystemLog& log,
               std::function<void()> quit);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  void launch();
  // Another copy was started.
  void reopen();
  // At quit, before the model goes.
  void terminate();

  void setAppearsDisabled(bool disabled) override;
  void setToolTip(std::string_view text) override;

  [[nodiscard]] PopoverWindow& popover() { return *popover_; }

 private:
  void hostChanged(bool registered);
  void useFallback();
  void clicked(std::optional<Point> at);
  void note(std::string_view line);

  Executor& main_;
  SystemLog& log_;
  std::function<void()> quit_;
  std::unique_ptr<AppModelBridge> bridge_;
  std::unique_ptr<PopoverWindow> popover_;
  std::unique_ptr<TrayMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<TrayIconFallback> fallback_;
  std::unique_ptr<AppDelegate> delegate_;
  bool disabled_ = false;
  std::string toolTip_;
  bool saidNoTray_ = false;
  // A tray host has shown the item at some time.
  bool hosted_ = false;
  std::optional<bool> lastHost_;
};

}  // namespace korvane

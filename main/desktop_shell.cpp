#include "main/desktop_shell.h"

#include <QQmlError>
#include <QQuickView>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "korvane/version.h"
#include "platform/linux/tray/status_notifier_item.h"
#include "platform/linux/x11/x11_key_codes.h"
#include "ui/app_model_bridge.h"
#include "ui/popover_window.h"
#include "ui/status_icon.h"
#include "ui/tray_icon_fallback.h"

namespace korvane {

namespace {

constexpr std::string_view kCategory = "Program";
constexpr const char* kPages = "qrc:/korvane/qml/ContentView.qml";

StatusNotifierItem::Icon trayIcon(bool disabled) {
  StatusNotifierItem::Icon icon;
  // While disabled only the dimmed drawing: a tray that looked the name up would draw it normal.
  if (!disabled)
    icon.name = std::string(status_icon::kThemeName);
  for (auto& image : status_icon::images(disabled))
    icon.pixmaps.push_back({image.width, image.height, std::move(image.argb)});
  return icon;
}

// A folder of the user's runtime directory holding the icon, for trays that look its name up.
std::string themeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/')
    return {};
  const auto written =
      status_icon::writeThemeFolder(std::filesystem::path(runtime) / "korvane" / "icons");
  return written ? written->string() : std::string();
}

// Qt's native scan code of a key on X11 is its X keycode: the event tap's table gives its Mac code.
std::optional<uint16_t> macKeyCodeOfScanCode(uint32_t scanCode) {
  if (scanCode > UINT8_MAX)
    return std::nullopt;
  return x11_key_codes::macKeyCode(static_cast<uint8_t>(scanCode));
}

}  // namespace

DesktopShell::DesktopShell(AppModel& model,
                           DefaultsStore& defaults,
                           Executor& main,
                           Clock& clock,
                           SystemLog& log,
                           std::function<void()> quit)
    : main_(main),
      log_(log),
      quit_(std::move(quit)),
      bridge_(std::make_unique<AppModelBridge>(model,
                                               clock,
                                               macKeyCodeOfScanCode,
                                               std::string(kVersionString))),
      popover_(std::make_unique<PopoverWindow>(
          QUrl(QString::fromLatin1(kPages)),
          QVariantMap{{QStringLiteral("bridge"), QVariant::fromValue(bridge_.get())}})),
      menu_(std::make_unique<TrayMenu>()),
      toolTip_(AppDelegate::kIdleToolTip) {
  for (const QQmlError& error : popover_->view().errors())
    note(std::string(shell_text::kNoPages) + error.toString().toStdString());
  delegate_ = std::make_unique<AppDelegate>(model, defaults, main, clock, this, *popover_);
  popover_->onClosed = [this] { delegate_->popoverDidClose(); };
  popover_->onHoverStart = [this] {
    bridge_->hoverMonitor()->startIfNeeded();
    bridge_->hoverMonitor()->sample();
  };
  popover_->onHoverStop = [this] { bridge_->hoverMonitor()->stop(); };
  QObject::connect(bridge_.get(), &AppModelBridge::quitRequested, [this] { quit_(); });
  menu_->onOpen = [this] { delegate_->showPopover(std::nullopt); };
  menu_->onQuit = [this] { quit_(); };
}

DesktopShell::~DesktopShell() {
  popover_->onClosed = nullptr;
  item_.reset();
  fallback_.reset();
  delegate_.reset();
  // The pages go before the bridge they show.
  popover_.reset();
}

void DesktopShell::launch() {
  item_ = StatusNotifierItem::open(main_, trayIcon(false), trayIcon(true), themeFolder());
  if (item_) {
    item_->onRegistered = [this](bool registered) { hostChanged(registered); };
    item_->onActivate = [this](Point at) { clicked(PopoverWindow::fromScreenPixels(at)); };
    item_->onSecondaryActivate = item_->onActivate;
    item_->onContextMenu = [this](Point at) { menu_->popUp(PopoverWindow::fromScreenPixels(at)); };
    item_->onOpen = menu_->onOpen;
    item_->onQuit = [this] { quit_(); };
  }
  delegate_->launch();
  if (!item_)
    hostChanged(false);
}

void DesktopShell::reopen() {
  delegate_->reopen();
}

void DesktopShell::terminate() {
  delegate_->terminate();
}

void DesktopShell::setAppearsDisabled(bool disabled) {
  disabled_ = disabled;
  if (item_)
    item_->setAppearsDisabled(disabled);
  if (fallback_)
    fallback_->setAppearsDisabled(disabled);
}

void DesktopShell::setToolTip(std::string_view text) {
  toolTip_ = text;
  if (item_)
    item_->setToolTip(text);
  if (fallback_)
    fallback_->setToolTip(text);
}

void DesktopShell::hostChanged(bool registered) {
  if (lastHost_ == registered)
    return;
  lastHost_ = registered;
  if (registered) {
    hosted_ = true;
    if (fallback_)
      fallback_->hide();
    note(shell_text::kTrayHost);
    return;
  }
  useFallback();
}

void DesktopShell::useFallback() {
  if (!fallback_ && TrayIconFallback::available()) {
    fallback_ = std::make_unique<TrayIconFallback>();
    fallback_->setAppearsDisabled(disabled_);
    fallback_->setToolTip(toolTip_);
    fallback_->onActivate = [this](std::optional<Point> at) { clicked(at); };
    fallback_->menu().onOpen = menu_->onOpen;
    fallback_->menu().onQuit = menu_->onQuit;
  }
  if (fallback_) {
    fallback_->show();
    note(shell_text::kSystemTray);
    return;
  }
  // A host that goes away is mostly a panel restarting: its successor takes the item again.
  if (hosted_)
    return;
  // Nothing to click on: the window is the only way in.
  if (!saidNoTray_) {
    saidNoTray_ = true;
    note(shell_text::kNoTray);
  }
  if (!popover_->isShown())
    delegate_->showPopover(std::nullopt);
}

void DesktopShell::clicked(std::optional<Point> at) {
  // The click that took the focus from the open popover closed it already.
  if (popover_->closedByLostFocusJustNow())
    return;
  delegate_->togglePopover(at);
}

void DesktopShell::note(std::string_view line) {
  log_.write(kCategory, LogLevel::defaultLevel, line);
}

}  // namespace korvane

#include "main/desktop_shell.h"

#include <QQmlError>
#include <QQuickView>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/linux/tray/status_notifier_item.h"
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

}  // namespace

DesktopShell::DesktopShell(AppModel& model,
                           DefaultsStore& defaults,
                           Executor& main,
                           const Clock& clock,
                           SystemLog& log,
                           std::function<void()> quit)
    : main_(main),
      log_(log),
      quit_(std::move(quit)),
      popover_(std::make_unique<PopoverWindow>(QUrl(QString::fromLatin1(kPages)),
                                               std::vector<std::pair<QString, QObject*>>{})),
      menu_(std::make_unique<TrayMenu>()),
      toolTip_(AppDelegate::kIdleToolTip) {
  for (const QQmlError& error : popover_->view().errors())
    note(std::string(shell_text::kNoPages) + error.toString().toStdString());
  delegate_ = std::make_unique<AppDelegate>(model, defaults, main, clock, this, *popover_);
  popover_->onClosed = [this] { delegate_->popoverDidClose(); };
  menu_->onOpen = [this] { delegate_->showPopover(std::nullopt); };
  menu_->onQuit = [this] { quit_(); };
}

DesktopShell::~DesktopShell() {
  popover_->onClosed = nullptr;
  item_.reset();
  fallback_.reset();
  delegate_.reset();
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

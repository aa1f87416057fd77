/*
 * Puts a menu and a Qt tray icon together and passes clicks on to callbacks. Each callback is
 * looked up when the click comes, so the owner may set it after construction, and an unset one is
 * skipped. Points cross between Qt's coordinates and the desktop plane through PopoverWindow.
 */
#include "ui/tray_icon_fallback.h"

#include <QAction>
#include <QString>

#include "ui/popover_window.h"
#include "ui/status_icon.h"

namespace korvane {

namespace {

QString qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TrayMenu::TrayMenu() {
  QObject::connect(menu_.addAction(qt(StatusItem::kOpenEntry)), &QAction::triggered, [this] {
    if (onOpen)
      onOpen();
  });
  QObject::connect(menu_.addAction(qt(StatusItem::kQuitEntry)), &QAction::triggered, [this] {
    if (onQuit)
      onQuit();
  });
}

void TrayMenu::popUp(Point at) {
  menu_.popup(PopoverWindow::fromDesktop(at).toPoint());
}

bool TrayIconFallback::available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

TrayIconFallback::TrayIconFallback() {
  icon_.setIcon(status_icon::icon(false));
  icon_.setToolTip(QStringLiteral("Korvane"));
  // The tray icon does not own the menu. menu_ is declared before icon_, so it is destroyed after
  // it.
  icon_.setContextMenu(&menu_.menu());
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    // Trigger is the plain click; other reasons, such as the context menu, do not open anything
    // here.
    if (why != QSystemTrayIcon::Trigger || !onActivate)
      return;
    const QRect geometry = icon_.geometry();
    // An empty rectangle means the position is unknown, so the click is passed on without a point.
    if (geometry.isEmpty()) {
      onActivate(std::nullopt);
      return;
    }
    onActivate(PopoverWindow::toDesktop(QPointF(geometry.center().x(), geometry.bottom())));
  });
}

TrayIconFallback::~TrayIconFallback() = default;

void TrayIconFallback::show() {
  icon_.show();
}

void TrayIconFallback::hide() {
  icon_.hide();
}

void TrayIconFallback::setAppearsDisabled(bool disabled) {
  // Setting the icon draws it anew at every size, so an unchanged state stops here.
  if (disabled == disabled_)
    return;
  disabled_ = disabled;
  icon_.setIcon(status_icon::icon(disabled));
}

void TrayIconFallback::setToolTip(std::string_view text) {
  icon_.setToolTip(qt(text));
}

}  // namespace korvane

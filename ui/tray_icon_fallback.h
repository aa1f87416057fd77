#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/status_item.h"
#include "core/geometry.h"

namespace korvane {

// The tray menu: "打开 Korvane" first (some trays send nothing on a left click) and "退出 Korvane".
// Also what a StatusNotifierItem host without menus of its own shows. Main thread only.
class TrayMenu {
 public:
  TrayMenu();
  // Opens it at a point of the desktop plane.
  void popUp(Point at);
  [[nodiscard]] QMenu& menu() { return menu_; }

  std::function<void()> onOpen;
  std::function<void()> onQuit;

 private:
  QMenu menu_;
};

// The status item where no StatusNotifierItem host runs: Qt's own tray icon in an XEmbed system
// tray, whose geometry anchors the popover. Main thread only.
class TrayIconFallback final : public QObject, public StatusItem {
  Q_OBJECT

 public:
  // True when an XEmbed tray is there to take the icon.
  [[nodiscard]] static bool available();

  TrayIconFallback();
  ~TrayIconFallback() override;
  TrayIconFallback(const TrayIconFallback&) = delete;
  TrayIconFallback& operator=(const TrayIconFallback&) = delete;

  void show();
  void hide();

  void setAppearsDisabled(bool disabled) override;
  void setToolTip(std::string_view text) override;

  // A left click, with the icon's bottom centre (desktop plane) when the tray placed it.
  std::function<void(std::optional<Point>)> onActivate;
  TrayMenu& menu() { return menu_; }

 private:
  TrayMenu menu_;
  QSystemTrayIcon icon_;
  bool disabled_ = false;
};

}  // namespace korvane

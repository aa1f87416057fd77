#pragma once

#include <QObject>
#include <QQuickView>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/popover.h"
#include "core/geometry.h"

namespace korvane {

// The popover as a window of its own: frameless, above other windows, out of the task bar, 340
// points wide and as tall as its page, placed at the click and kept inside that screen's
// available area, and closed when it loses the keyboard focus (a click elsewhere). It loads the
// pages' root QML with the given initial properties.
//
// Coordinates it is given or answers are in the desktop plane (screen pixels from the primary
// screen's top-left corner); Qt's own, scaled ones stay inside. Main thread only.
class PopoverWindow final : public QObject, public Popover {
  Q_OBJECT

 public:
  static constexpr int kWidth = 340;
  // Until the page says how tall it is.
  static constexpr int kDefaultHeight = 480;
  // A click on the tray item closes the popover (it takes the focus first); the Activate that
  // follows within this time belongs to that click and does not open it again.
  static constexpr std::chrono::milliseconds kReopenGuard{400};

  PopoverWindow(const QUrl& source, const QVariantMap& initialProperties);
  ~PopoverWindow() override;
  PopoverWindow(const PopoverWindow&) = delete;
  PopoverWindow& operator=(const PopoverWindow&) = delete;

  [[nodiscard]] bool isShown() const override;
  [[nodiscard]] std::optional<Rect> frame() const override;
  void show(std::optional<Point> anchor) override;
  void close() override;
  void startHoverMonitor() override;
  void stopHoverMonitor() override;

  // True just after the popover closed because it lost the focus.
  [[nodiscard]] bool closedByLostFocusJustNow() const;

  // Desktop plane from and to Qt's coordinates.
  [[nodiscard]] static Point toDesktop(QPointF logical);
  [[nodiscard]] static QPointF fromDesktop(Point desktop);
  // A point in screen pixels (what trays report) in the desktop plane.
  [[nodiscard]] static Point fromScreenPixels(Point pixels);

  [[nodiscard]] QQuickView& view() { return *view_; }

  // It closed, whichever way.
  std::function<void()> onClosed;
  // The hover highlight's monitor, for the pages.
  std::function<void()> onHoverStart;
  std::function<void()> onHoverStop;
  // The first frame drawn after show().
  std::function<void()> onFirstFrame;

 private:
  void activeChanged();
  void hideAndTell();
  [[nodiscard]] int pageHeight() const;

  std::unique_ptr<QQuickView> view_;
  bool wasActive_ = false;
  bool awaitingFrame_ = false;
  std::optional<std::chrono::steady_clock::time_point> lostFocusAt_;
};

}  // namespace korvane

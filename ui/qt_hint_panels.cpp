/*
 * Shows each hint as a window filled with one colour over a frame given in desktop pixels.
 * createPanel turns down unusable frames; otherwise the panel converts the frame to Qt's points
 * once and owns a window that stays hidden until orderFront. After close, orderFront does nothing.
 */
#include "ui/qt_hint_panels.h"

#include <QColor>
#include <QPainter>
#include <QRasterWindow>
#include <cmath>

#include "ui/popover_window.h"

namespace korvane {

namespace {

class HintWindow final : public QRasterWindow {
 public:
  HintWindow() {
    // Override-redirect: no window manager frames, moves, focuses or lists it, and it stays on
    // every workspace.
    setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
             Qt::X11BypassWindowManagerHint);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(), size()), QColor::fromRgb(QtHintPanelService::kGreen));
  }
};

class QtHintPanel final : public HintPanel {
 public:
  explicit QtHintPanel(Rect frame) {
    // Qt places windows in its scaled points: cover every pixel of the frame.
    const QPointF topLeft = PopoverWindow::fromDesktop(Point{frame.x, frame.y});
    const QPointF bottomRight = PopoverWindow::fromDesktop(Point{frame.maxX(), frame.maxY()});
    // At a ratio of 1.5 with the origin at 0, pixels 100 to 110 are points 66.67 to 73.33;
    // rounding outwards gives 66 to 74, which is pixels 99 to 111.
    const int left = static_cast<int>(std::floor(topLeft.x()));
    const int top = static_cast<int>(std::floor(topLeft.y()));
    const int right = static_cast<int>(std::ceil(bottomRight.x()));
    const int bottom = static_cast<int>(std::ceil(bottomRight.y()));
    // Should both edges come out equal, the window still gets one point.
    window_.setGeometry(left, top, std::max(1, right - left), std::max(1, bottom - top));
  }
  [[nodiscard]] bool isVisible() const override { return window_.isVisible(); }
  void orderFront() override {
    if (closed_)
      return;
    window_.show();
    window_.raise();
  }
  void orderOut() override { window_.hide(); }
  void close() override {
    closed_ = true;
    window_.hide();
  }

 private:
  HintWindow window_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<HintPanel> QtHintPanelService::createPanel(Rect frame) {
  // A NaN size would pass the comparisons with 0, hence the separate finiteness test. Callers must
  // expect null.
  if (!frame.isFinite() || frame.width <= 0 || frame.height <= 0)
    return nullptr;
  return std::make_unique<QtHintPanel>(frame);
}

}  // namespace korvane

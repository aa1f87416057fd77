#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>

namespace korvane {

class ButtonHoverMonitor;

// The pointer-tracking part of the popover's buttons: hover and press state for the highlight,
// the pointing hand over it, and a click when the left button goes up inside. With a monitor set,
// the monitor also polls the pointer while the popover is open, so that a button under a pointer
// that has not moved (the popover just opened, the application just became active) lights up.
class HoverArea : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)
  Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
  Q_PROPERTY(
      korvane::ButtonHoverMonitor* monitor READ monitor WRITE setMonitor NOTIFY monitorChanged)

 public:
  explicit HoverArea(QQuickItem* parent = nullptr);
  ~HoverArea() override;
  HoverArea(const HoverArea&) = delete;
  HoverArea& operator=(const HoverArea&) = delete;

  [[nodiscard]] bool hovering() const { return hovering_; }
  [[nodiscard]] bool pressed() const { return pressed_; }
  [[nodiscard]] ButtonHoverMonitor* monitor() const { return monitor_; }
  void setMonitor(ButtonHoverMonitor* monitor);

  // Assigned by the monitor and by the pointer events.
  void setHovering(bool hovering);
  // The part of the item that reacts: its bounds within every clipping ancestor, in its own
  // coordinates.
  [[nodiscard]] QRectF hotArea() const;

 signals:
  void hoveringChanged();
  void pressedChanged();
  void monitorChanged();
  void clicked();

 protected:
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void setPressed(bool pressed);
  void attachToMonitor();

  QPointer<ButtonHoverMonitor> monitor_;
  bool registered_ = false;
  bool hovering_ = false;
  bool pressed_ = false;
};

}  // namespace korvane

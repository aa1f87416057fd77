/*
 * Turns hover, mouse and item-change events into the hovering and pressed states and a click.
 * Hover events and the monitor's poll both test the pointer against hotArea, so they agree on what
 * lies inside. The item is registered while it has both a monitor and a window, and leaves the
 * monitor when it loses either or is destroyed.
 */
#include "ui/hover_area.h"

#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>

#include "ui/button_hover_monitor.h"

namespace korvane {

HoverArea::HoverArea(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptHoverEvents(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  setCursor(Qt::PointingHandCursor);
}

HoverArea::~HoverArea() {
  if (monitor_ && registered_)
    monitor_->remove(this);
}

void HoverArea::setMonitor(ButtonHoverMonitor* monitor) {
  if (monitor == monitor_)
    return;
  if (monitor_ && registered_)
    monitor_->remove(this);
  // Cleared even if the old monitor was deleted and monitor_ had turned null; otherwise
  // attachToMonitor would not add the item to the new one.
  registered_ = false;
  monitor_ = monitor;
  attachToMonitor();
  emit monitorChanged();
}

void HoverArea::attachToMonitor() {
  if (!monitor_)
    return;
  if (window() != nullptr && !registered_) {
    registered_ = true;
    monitor_->add(this);
    monitor_->startIfNeeded();
  } else if (window() == nullptr && registered_) {
    registered_ = false;
    monitor_->remove(this);
  }
}

void HoverArea::setHovering(bool hovering) {
  if (hovering == hovering_)
    return;
  hovering_ = hovering;
  emit hoveringChanged();
}

void HoverArea::setPressed(bool pressed) {
  if (pressed == pressed_)
    return;
  pressed_ = pressed;
  emit pressedChanged();
}

QRectF HoverArea::hotArea() const {
  QRectF area = boundingRect();
  for (const QQuickItem* ancestor = parentItem(); ancestor != nullptr;
       ancestor = ancestor->parentItem()) {
    // A 100 by 30 button whose lower 10 units lie outside a clipping list keeps (0, 0, 100, 20).
    // Wholly outside, the area is empty and contains no point.
    if (ancestor->clip())
      area &= mapRectFromItem(ancestor, ancestor->boundingRect());
  }
  return area;
}

void HoverArea::hoverEnterEvent(QHoverEvent* event) {
  setHovering(hotArea().contains(event->position()));
}

void HoverArea::hoverMoveEvent(QHoverEvent* event) {
  setHovering(hotArea().contains(event->position()));
}

void HoverArea::hoverLeaveEvent(QHoverEvent*) {
  setHovering(false);
}

void HoverArea::mousePressEvent(QMouseEvent* event) {
  setHovering(true);
  setPressed(true);
  event->accept();
}

void HoverArea::mouseReleaseEvent(QMouseEvent* event) {
  const bool inside = hotArea().contains(event->position());
  // Read before setPressed clears it. The click comes last, so its handler sees the states after
  // the release.
  const bool wasPressed = pressed_;
  setPressed(false);
  setHovering(inside);
  if (wasPressed && inside && isEnabled())
    emit clicked();
}

void HoverArea::mouseUngrabEvent() {
  // When the grab is taken away no release arrives here, so the press ends without a click.
  setPressed(false);
}

void HoverArea::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange)
    attachToMonitor();
  if ((change == ItemVisibleHasChanged || change == ItemEnabledHasChanged) &&
      !(isVisible() && isEnabled())) {
    // A button that disappears under the pointer gets no leave event.
    setHovering(false);
    setPressed(false);
  }
}

}  // namespace korvane

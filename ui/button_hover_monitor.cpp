/*
 * Keeps the highlight of registered buttons in step with the pointer by sampling it on a timer.
 * Each tick reads the pointer once, tests it against the buttons still alive and hands the answer
 * to setHovering. The list holds weak pointers, so a destroyed button turns null and is pruned. A
 * tick that finds the application inactive, no button left or none in a visible window stops the
 * timer and clears the highlights; it takes another startIfNeeded to resume.
 */
#include "ui/button_hover_monitor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <algorithm>

#include "ui/hover_area.h"

namespace korvane {

ButtonHoverMonitor::ButtonHoverMonitor(QObject* parent, PointerSource pointer)
    : QObject(parent), pointer_(std::move(pointer)) {
  if (!pointer_)
    pointer_ = [] { return QPointF(QCursor::pos()); };
  timer_.setInterval(kIntervalMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ButtonHoverMonitor::sample);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive)
        startIfNeeded();
      else
        stop();
    });
    // A window can gain the focus while the application is already active. Its state does not
    // change then, so the connection above would not restart a poll that had stopped itself.
    connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
      if (window != nullptr)
        startIfNeeded();
    });
  }
}

void ButtonHoverMonitor::prune() {
  std::erase_if(buttons_, [](const QPointer<HoverArea>& b) { return b.isNull(); });
}

int ButtonHoverMonitor::buttonCount() const {
  return static_cast<int>(std::count_if(buttons_.begin(), buttons_.end(),
                                        [](const QPointer<HoverArea>& b) { return !b.isNull(); }));
}

void ButtonHoverMonitor::add(HoverArea* button) {
  prune();
  if (std::find(buttons_.begin(), buttons_.end(), button) == buttons_.end())
    buttons_.emplace_back(button);
}

void ButtonHoverMonitor::remove(HoverArea* button) {
  std::erase_if(buttons_, [&](const QPointer<HoverArea>& b) { return b.isNull() || b == button; });
  if (buttons_.empty())
    stop();
}

void ButtonHoverMonitor::startIfNeeded() {
  prune();
  // Starting a running timer again would push its next tick back.
  if (timer_.isActive() || buttons_.empty())
    return;
  timer_.start();
}

bool ButtonHoverMonitor::applicationActive() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool ButtonHoverMonitor::hovered(const HoverArea& button, QPointF pointer) {
  const QQuickWindow* window = button.window();
  if (window == nullptr || !window->isVisible() || !window->isActive())
    return false;
  // isVisible and isEnabled take every ancestor into account.
  if (!button.isVisible() || !button.isEnabled())
    return false;
  // The pointer is global, while hotArea answers in the button's own coordinates.
  return button.hotArea().contains(button.mapFromGlobal(pointer));
}

void ButtonHoverMonitor::sample() {
  prune();
  if (!applicationActive() || buttons_.empty()) {
    stop();
    return;
  }
  const bool anyOnScreen = std::any_of(buttons_.begin(), buttons_.end(), [](const auto& b) {
    return b->window() != nullptr && b->window()->isVisible();
  });
  if (!anyOnScreen) {
    stop();
    return;
  }
  const QPointF pointer = pointer_();
  // A copy: a button's change handler may add or remove buttons.
  const auto buttons = buttons_;
  // A handler may also delete a button further on; its weak pointer in the copy is then null and
  // is skipped.
  for (const auto& button : buttons) {
    if (button)
      button->setHovering(hovered(*button, pointer));
  }
}

void ButtonHoverMonitor::stop() {
  timer_.stop();
  // Copied as in sample: clearing a highlight runs change handlers too.
  const auto buttons = buttons_;
  for (const auto& button : buttons) {
    if (button)
      button->setHovering(false);
  }
}

}  // namespace korvane

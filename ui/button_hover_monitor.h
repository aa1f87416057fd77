#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

namespace korvane {

class HoverArea;

// Polls the pointer 30 times a second while the popover is open and the application active, and
// lights exactly the registered buttons under it. Pointer events alone miss a button that comes
// to lie under a still pointer; the poll catches that from the next tick on. The popover window
// starts and samples it when it opens and stops it when it closes; it also stops itself when the
// application stops being active or no registered button is on screen.
class ButtonHoverMonitor : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 33;  // 1/30 s
  // The pointer in screen coordinates.
  using PointerSource = std::function<QPointF()>;

  // Without a pointer source it reads the cursor's position.
  explicit ButtonHoverMonitor(QObject* parent = nullptr, PointerSource pointer = {});

  void add(HoverArea* button);
  void remove(HoverArea* button);

  // Starts the timer when there is a registered button and no timer runs yet.
  Q_INVOKABLE void startIfNeeded();
  Q_INVOKABLE void sample();
  // Stops the timer and takes the highlight off every button.
  Q_INVOKABLE void stop();

  [[nodiscard]] bool running() const { return timer_.isActive(); }
  [[nodiscard]] int buttonCount() const;

 private:
  [[nodiscard]] static bool applicationActive();
  [[nodiscard]] static bool hovered(const HoverArea& button, QPointF pointer);
  void prune();

  PointerSource pointer_;
  QTimer timer_;
  std::vector<QPointer<HoverArea>> buttons_;
};

}  // namespace korvane

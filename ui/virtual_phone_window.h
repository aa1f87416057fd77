#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <memory>

#include "phone/phone_screen.h"
#include "runtime/clock.h"

class QQuickView;

namespace korvane {

// A virtual phone's own window, drawn like a phone (ui/qml/VirtualPhoneWindow.qml): what its
// screen shows, as properties for the QML, from the PhoneScreen it keeps. Its frames and link
// state arrive on the main thread, where it lives (Qt's loop, beside the popover); while a ripple,
// a trail or the scroll indicator is still changing it refreshes at the display's pace.
class VirtualPhoneWindow : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // What the person at the computer can do next with this phone; empty for nothing.
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(double screenWidth READ screenWidth CONSTANT)
  Q_PROPERTY(double screenHeight READ screenHeight CONSTANT)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // Positions in the text's UTF-16 units, as QML's text items count.
  Q_PROPERTY(int caret READ caret NOTIFY changed)
  Q_PROPERTY(int selectionStart READ selectionStart NOTIFY changed)
  Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY changed)
  Q_PROPERTY(QPointF pointer READ pointer NOTIFY changed)
  Q_PROPERTY(bool pressed READ pressed NOTIFY changed)
  // Each {x, y, progress 0…1, button}.
  Q_PROPERTY(QVariantList ripples READ ripples NOTIFY animated)
  Q_PROPERTY(QVariantList trail READ trail NOTIFY animated)
  Q_PROPERTY(double trailOpacity READ trailOpacity NOTIFY animated)
  Q_PROPERTY(double scrollVertical READ scrollVertical NOTIFY animated)
  Q_PROPERTY(double scrollHorizontal READ scrollHorizontal NOTIFY animated)
  Q_PROPERTY(bool scrollHorizontalMoved READ scrollHorizontalMoved NOTIFY animated)
  Q_PROPERTY(double scrollOpacity READ scrollOpacity NOTIFY animated)
  Q_PROPERTY(QString modifiers READ modifiers NOTIFY changed)
  Q_PROPERTY(bool capsLock READ capsLock NOTIFY changed)
  Q_PROPERTY(bool numLock READ numLock NOTIFY changed)
  Q_PROPERTY(bool scrollLock READ scrollLock NOTIFY changed)
  Q_PROPERTY(QString linkText READ linkText NOTIFY changed)
  Q_PROPERTY(bool linkUp READ linkUp NOTIFY changed)
  Q_PROPERTY(bool suspended READ suspended NOTIFY changed)
  Q_PROPERTY(bool bootMode READ bootMode NOTIFY changed)

 public:
  VirtualPhoneWindow(QString title, const Clock& clock, QObject* parent = nullptr);
  ~VirtualPhoneWindow() override;
  VirtualPhoneWindow(const VirtualPhoneWindow&) = delete;
  VirtualPhoneWindow& operator=(const VirtualPhoneWindow&) = delete;

  // Opens the window, the `slot`th from the left of the primary screen's free area (a window
  // manager may place it elsewhere); the screen's model works without it.
  void open(int slot = 0);
  [[nodiscard]] QQuickView* view() const { return view_.get(); }

  void show(PhoneFrame frame);
  void setLink(PhoneLink link);
  void setTitle(QString title);
  void setHint(QString hint);

  // The window's own buttons ask the phone to suspend or wake its link, or to switch protocol;
  // what it did comes back through setLink.
  std::function<void(bool suspended)> onSuspend;
  std::function<void(bool boot)> onBootMode;
  Q_INVOKABLE void toggleSuspended() const;
  Q_INVOKABLE void toggleBootMode() const;
  [[nodiscard]] const PhoneScreen& screen() const { return screen_; }

  [[nodiscard]] QString title() const { return title_; }
  [[nodiscard]] QString hint() const { return hint_; }
  [[nodiscard]] bool suspended() const { return screen_.link.suspended; }
  [[nodiscard]] bool bootMode() const { return screen_.link.bootMode; }
  [[nodiscard]] double screenWidth() const { return screen_.width(); }
  [[nodiscard]] double screenHeight() const { return screen_.height(); }
  [[nodiscard]] QString text() const { return text_; }
  [[nodiscard]] int caret() const { return caret_; }
  [[nodiscard]] int selectionStart() const { return std::min(caret_, anchor_); }
  [[nodiscard]] int selectionEnd() const { return std::max(caret_, anchor_); }
  [[nodiscard]] QPointF pointer() const;
  [[nodiscard]] bool pressed() const { return screen_.frame().buttons != 0; }
  [[nodiscard]] QVariantList ripples() const;
  [[nodiscard]] QVariantList trail() const;
  [[nodiscard]] double trailOpacity() const;
  [[nodiscard]] double scrollVertical() const;
  [[nodiscard]] double scrollHorizontal() const;
  [[nodiscard]] bool scrollHorizontalMoved() const;
  [[nodiscard]] double scrollOpacity() const;
  [[nodiscard]] QString modifiers() const;
  [[nodiscard]] bool capsLock() const;
  [[nodiscard]] bool numLock() const;
  [[nodiscard]] bool scrollLock() const;
  [[nodiscard]] QString linkText() const;
  [[nodiscard]] bool linkUp() const { return screen_.link.state == PhoneLink::State::subscribed; }

 Q_SIGNALS:
  void changed();
  void animated();

 private:
  void animate();

  QString title_;
  QString hint_;
  const Clock& clock_;
  PhoneScreen screen_;
  QString text_;
  int caret_ = 0;
  int anchor_ = 0;
  QTimer ticks_;
  std::unique_ptr<QQuickView> view_;
};

}  // namespace korvane

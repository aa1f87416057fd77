#pragma once

#include <QQuickItem>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui/shortcut_recording.h"

namespace korvane {

// The Mac key code of a native scan code (on X11 the X keycode); absent for keys without one.
using KeyCodeTranslator = std::function<std::optional<uint16_t>(uint32_t nativeScanCode)>;

// A key press as the recorder hands it on, in the capture's terms: the key code through the same
// table as the event tap, the modifiers as the Mac names them (Meta is Command, Alt is Option).
// Absent for keys without a Mac key code and for modifier keys on their own.
[[nodiscard]] std::optional<RecordedKey> recordedKey(uint32_t nativeScanCode,
                                                     int key,
                                                     Qt::KeyboardModifiers modifiers,
                                                     const QString& text,
                                                     const KeyCodeTranslator& translate);

// Takes the keyboard while `active` and hands on each key press (not its repeats) instead of
// letting the page act on it. Losing the keyboard while active (the popover closing, another
// control taking it) cancels.
class ShortcutRecorder : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

 public:
  explicit ShortcutRecorder(QQuickItem* parent = nullptr);

  [[nodiscard]] bool active() const { return active_; }
  void setActive(bool active);

 signals:
  void activeChanged();
  void keyPressed(quint32 nativeScanCode, int key, int modifiers, const QString& text);
  void cancelled();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool active_ = false;
};

}  // namespace korvane

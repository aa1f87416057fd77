#include "ui/shortcut_recorder.h"

#include <QKeyEvent>
#include <QTimer>

namespace korvane {

std::optional<RecordedKey> recordedKey(uint32_t nativeScanCode,
                                       int key,
                                       Qt::KeyboardModifiers modifiers,
                                       const QString& text,
                                       const KeyCodeTranslator& translate) {
  if (!translate)
    return std::nullopt;
  const auto keyCode = translate(nativeScanCode);
  if (!keyCode || shortcut_recording::isModifierKey(*keyCode))
    return std::nullopt;
  RecordedKey recorded;
  recorded.keyCode = *keyCode;
  recorded.control = modifiers.testFlag(Qt::ControlModifier);
  recorded.option = modifiers.testFlag(Qt::AltModifier);
  recorded.shift = modifiers.testFlag(Qt::ShiftModifier);
  recorded.command = modifiers.testFlag(Qt::MetaModifier);
  // Qt's key is what the key types with Shift applied and the other modifiers ignored; the text
  // would carry a control character while Control is held.
  QString characters;
  const auto unicode = static_cast<char32_t>(key);
  if (key >= 0x20 && key < Qt::Key_Escape && QChar::isPrint(unicode))
    characters = QString::fromUcs4(&unicode, 1);
  else if (!text.isEmpty() && text.at(0).isPrint())
    characters = text;
  recorded.characters = characters.toUpper().toStdString();
  return recorded;
}

ShortcutRecorder::ShortcutRecorder(QQuickItem* parent) : QQuickItem(parent) {
  setActiveFocusOnTab(false);
}

void ShortcutRecorder::setActive(bool active) {
  if (active == active_)
    return;
  active_ = active;
  if (active) {
    // On the next turn, after the click that started recording has been handled.
    QTimer::singleShot(0, this, [this] {
      if (active_)
        forceActiveFocus(Qt::OtherFocusReason);
    });
  } else if (hasActiveFocus()) {
    setFocus(false);
  }
  emit activeChanged();
}

bool ShortcutRecorder::event(QEvent* event) {
  // Window shortcuts do not get the keys being recorded.
  if (event->type() == QEvent::ShortcutOverride && active_) {
    event->accept();
    return true;
  }
  return QQuickItem::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
  if (!active_ || event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  event->accept();
  emit keyPressed(event->nativeScanCode(), event->key(), static_cast<int>(event->modifiers()),
                  event->text());
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
  QQuickItem::focusOutEvent(event);
  if (active_)
    emit cancelled();
}

}  // namespace korvane

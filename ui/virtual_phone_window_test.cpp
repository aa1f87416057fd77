#include "ui/virtual_phone_window.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTimer>
#include <memory>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// A GUI application on the offscreen platform, made when the test has none.
struct OffscreenApp {
  OffscreenApp() {
    if (QCoreApplication::instance() == nullptr) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      app = std::make_unique<QGuiApplication>(argc, argv);
    }
  }
  int argc = 1;
  char name[8] = "korvane";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
};

// Runs Qt's loop for `milliseconds` of real time: the window's refresh timer is Qt's.
void spin(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

PhoneFrame typed(std::string text, std::size_t caret, std::size_t anchor) {
  PhoneFrame frame;
  frame.field = TextField(std::move(text));
  // Shift+Left from the end until the wanted selection, as a keyboard would get there.
  while (frame.field.caret() > anchor)
    frame.field.moveLeft();
  while (frame.field.caret() > caret)
    frame.field.moveLeft(TextField::Unit::character, true);
  return frame;
}

TEST(VirtualPhoneWindowTest, CountsTheCaretAndSelectionAsQmlDoes) {
  OffscreenApp app;
  VirtualTimeline timeline;
  VirtualPhoneWindow window(QStringLiteral("虚拟手机 1"), timeline);
  // "a😀é|b": the emoji is two UTF-16 units, é one.
  window.show(
      typed("a😀\xC3\xA9"
            "b",
            1, 7));
  EXPECT_EQ(window.text(), QStringLiteral("a😀éb"));
  EXPECT_EQ(window.caret(), 1);
  EXPECT_EQ(window.selectionStart(), 1);
  EXPECT_EQ(window.selectionEnd(), 4);
}

TEST(VirtualPhoneWindowTest, RefreshesOnlyWhileSomethingMoves) {
  OffscreenApp app;
  VirtualTimeline timeline;
  VirtualPhoneWindow window(QStringLiteral("虚拟手机 1"), timeline);
  int animated = 0;
  QObject::connect(&window, &VirtualPhoneWindow::animated, [&] { ++animated; });
  PhoneFrame click;
  click.pointer = {100, 200};
  click.gestures = {{1, {100, 200}, {100, 200}}};
  window.show(click);
  ASSERT_EQ(window.ripples().size(), 1);
  EXPECT_EQ(window.ripples()[0].toMap()[QStringLiteral("x")].toDouble(), 100);

  timeline.advance(PhoneScreen::kRippleDuration + 0.01);
  const int before = animated;
  spin(40);
  EXPECT_GT(animated, before) << "the ripple's end is drawn";
  EXPECT_TRUE(window.ripples().isEmpty());
  const int settled = animated;
  spin(60);
  EXPECT_EQ(animated, settled) << "nothing moves: no more frames";
}

// The field's selection follows the phone's once and then rests: putting it there must not queue
// another round of the same, which would keep Qt's loop from ever sleeping.
TEST(VirtualPhoneWindowTest, FieldSelectionSettles) {
  OffscreenApp app;
  VirtualTimeline timeline;
  VirtualPhoneWindow window(QStringLiteral("虚拟手机 1"), timeline);
  window.open();
  ASSERT_NE(window.view(), nullptr);
  ASSERT_NE(window.view()->rootObject(), nullptr);
  QQuickItem* field = nullptr;
  for (auto* item : window.view()->rootObject()->findChildren<QQuickItem*>()) {
    if (item->inherits("QQuickTextEdit"))
      field = item;
  }
  ASSERT_NE(field, nullptr);
  for (const PhoneFrame& frame : {typed("", 0, 0), typed("Hello", 5, 5), typed("Hello", 1, 4)}) {
    window.show(frame);
    QCoreApplication::sendPostedEvents();
    QSignalSpy again(field, SIGNAL(textChanged()));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(again.count(), 0) << "a settled field queued another round";
    EXPECT_EQ(field->property("selectionStart").toInt(), window.selectionStart());
    EXPECT_EQ(field->property("selectionEnd").toInt(), window.selectionEnd());
  }
}

// What Qt and the QML engine complain about while it lives.
class QtWarnings {
 public:
  QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::take); }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  QtWarnings(const QtWarnings&) = delete;
  QtWarnings& operator=(const QtWarnings&) = delete;
  static QStringList& seen() {
    static QStringList lines;
    return lines;
  }

 private:
  static void take(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith("QStandardPaths"))
      seen().append(message);
  }
  QtMessageHandler previous_ = nullptr;
};

// The window's drawing loads and renders without a complaint; its picture is kept beside the
// test as an artifact.
TEST(VirtualPhoneWindowTest, DrawsThePhone) {
  OffscreenApp app;
  QtWarnings warnings;
  VirtualTimeline timeline;
  VirtualPhoneWindow window(QStringLiteral("虚拟手机 1"), timeline);
  PhoneLink link;
  link.state = PhoneLink::State::subscribed;
  window.setLink(link);
  window.setHint(QStringLiteral("把指针推过屏幕边缘即可控制这台手机。"));
  PhoneFrame frame = typed("Hello, phone\nsecond line", 7, 12);
  frame.pointer = {200, 300};
  frame.modifiers = VirtualPhone::kShift;
  frame.leds = VirtualPhone::kCapsLock;
  frame.gestures = {{1, {200, 300}, {200, 300}}};
  window.show(frame);
  window.open();
  ASSERT_NE(window.view(), nullptr);
  EXPECT_EQ(window.view()->status(), QQuickView::Ready) << window.view()->errors().size();
  ASSERT_NE(window.view()->rootObject(), nullptr);
  spin(50);
  const QImage picture = window.view()->grabWindow();
  EXPECT_TRUE(QtWarnings::seen().isEmpty()) << QtWarnings::seen().join('\n').toStdString();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QStringLiteral("virtual_phone_window.png")));
}

}  // namespace
}  // namespace korvane

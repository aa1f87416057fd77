/*
 * Shows a simulated phone in a QML window that reads this object under the name "phone". Frames
 * come in through show(), which passes them to the screen state, caches the text with its caret
 * and anchor, and announces the change. From then on animate() drives the timer, and the getters
 * for ripples, trail and scrolling work out their values from the clock at each call. Buttons in
 * the window go out through callbacks and do not alter the link state themselves; that arrives
 * through setLink().
 */
#include "ui/virtual_phone_window.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickView>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace korvane {
namespace {

constexpr int kFrameMilliseconds = 16;
constexpr int kWindowWidth = 360;
constexpr int kWindowHeight = 740;
constexpr int kMargin = 24;

// Turns a byte offset into UTF-8 text into the UTF-16 count Qt uses for positions. With "aé",
// offset 3 gives 2; an emoji of 4 bytes counts as 2.
int utf16Length(const std::string& text, std::size_t bytes) {
  return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes)).size());
}

}  // namespace

VirtualPhoneWindow::VirtualPhoneWindow(QString title, const Clock& clock, QObject* parent)
    : QObject(parent), title_(std::move(title)), clock_(clock) {
  ticks_.setInterval(kFrameMilliseconds);
  connect(&ticks_, &QTimer::timeout, this, &VirtualPhoneWindow::animate);
}

VirtualPhoneWindow::~VirtualPhoneWindow() = default;

void VirtualPhoneWindow::open(int slot) {
  // The view is built on the first call only. Later calls just show it again where it is, and
  // their slot has no effect.
  if (!view_) {
    view_ = std::make_unique<QQuickView>();
    view_->setTitle(title_);
    view_->setColor(QColor(0x1C, 0x1C, 0x1E));
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    // Set before the source is loaded, so that the page's bindings find "phone" on their first
    // evaluation.
    view_->rootContext()->setContextProperty(QStringLiteral("phone"), this);
    view_->setSource(QUrl(QStringLiteral("qrc:/korvane/qml/VirtualPhoneWindow.qml")));
    view_->resize(kWindowWidth, kWindowHeight);
    // Beside one another from the left, centred in height: clear of a panel along the top and
    // of the popover, which opens under the status item, most often at the right.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect free = screen->availableGeometry();
      // Slot 0 starts 24 pixels from the left edge, slot 1 at 24 + 384 = 408. In a free height of
      // 1040 the top offset is (1040 - 740) / 2 = 150; on a screen too short for the window it is
      // held at 0.
      view_->setPosition(free.left() + kMargin + slot * (kWindowWidth + kMargin),
                         free.top() + std::max(0, (free.height() - kWindowHeight) / 2));
    }
  }
  view_->show();
}

void VirtualPhoneWindow::show(PhoneFrame frame) {
  screen_.show(std::move(frame), clock_.uptime());
  const auto& field = screen_.field();
  const std::string& text = field.text();
  text_ = QString::fromStdString(text);
  caret_ = utf16Length(text, field.caret());
  anchor_ = utf16Length(text, field.anchor());
  Q_EMIT changed();
  // Redraws at once and starts the timer if the new frame set something moving.
  animate();
}

void VirtualPhoneWindow::setLink(PhoneLink link) {
  if (screen_.link == link)
    return;
  screen_.link = link;
  Q_EMIT changed();
}

void VirtualPhoneWindow::setTitle(QString title) {
  if (title == title_)
    return;
  title_ = std::move(title);
  // Before the first open() there is no view; the stored title is applied when it is built.
  if (view_)
    view_->setTitle(title_);
  Q_EMIT changed();
}

void VirtualPhoneWindow::setHint(QString hint) {
  if (hint == hint_)
    return;
  hint_ = std::move(hint);
  Q_EMIT changed();
}

void VirtualPhoneWindow::toggleSuspended() const {
  // Asks for the opposite of the state now shown.
  if (onSuspend)
    onSuspend(!screen_.link.suspended);
}

void VirtualPhoneWindow::toggleBootMode() const {
  if (onBootMode)
    onBootMode(!screen_.link.bootMode);
}

void VirtualPhoneWindow::animate() {
  // Sent before the check, so the tick that finds the animation over still has the page read the
  // final values.
  Q_EMIT animated();
  if (screen_.animating(clock_.uptime())) {
    // Calling start() on a running timer would begin its interval again, and frames arriving
    // faster than every 16 ms could then hold the tick off.
    if (!ticks_.isActive())
      ticks_.start();
  } else {
    ticks_.stop();
  }
}

QPointF VirtualPhoneWindow::pointer() const {
  return {screen_.pointer().x, screen_.pointer().y};
}

QVariantList VirtualPhoneWindow::ripples() const {
  // One reading of the clock serves both the choice of ripples and their progress, which runs from
  // 0 at birth to 1 after kRippleDuration.
  const double now = clock_.uptime();
  QVariantList list;
  for (const auto& ripple : screen_.ripples(now)) {
    list.append(QVariantMap{
        {QStringLiteral("x"), ripple.at.x},
        {QStringLiteral("y"), ripple.at.y},
        {QStringLiteral("progress"), (now - ripple.born) / PhoneScreen::kRippleDuration},
        {QStringLiteral("button"), ripple.button},
    });
  }
  return list;
}

QVariantList VirtualPhoneWindow::trail() const {
  QVariantList list;
  for (const auto& point : screen_.trail(clock_.uptime()).points)
    list.append(QPointF(point.x, point.y));
  return list;
}

double VirtualPhoneWindow::trailOpacity() const {
  return screen_.trail(clock_.uptime()).opacity;
}

double VirtualPhoneWindow::scrollVertical() const {
  return screen_.scroll(clock_.uptime()).vertical;
}

double VirtualPhoneWindow::scrollHorizontal() const {
  return screen_.scroll(clock_.uptime()).horizontal;
}

bool VirtualPhoneWindow::scrollHorizontalMoved() const {
  return screen_.scroll(clock_.uptime()).horizontalMoved;
}

double VirtualPhoneWindow::scrollOpacity() const {
  return screen_.scroll(clock_.uptime()).opacity;
}

QString VirtualPhoneWindow::modifiers() const {
  return QString::fromStdString(screen_.modifierSymbols());
}

bool VirtualPhoneWindow::capsLock() const {
  // The lock states are bits of the LED value in the latest frame, each tested by its own mask.
  return (screen_.frame().leds & VirtualPhone::kCapsLock) != 0;
}

bool VirtualPhoneWindow::numLock() const {
  return (screen_.frame().leds & VirtualPhone::kNumLock) != 0;
}

bool VirtualPhoneWindow::scrollLock() const {
  return (screen_.frame().leds & VirtualPhone::kScrollLock) != 0;
}

QString VirtualPhoneWindow::linkText() const {
  return QString::fromStdString(screen_.link.text());
}

}  // namespace korvane

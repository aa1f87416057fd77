/*
 * Shows a QML page in a frameless view as tall as the page asks for. The constructor loads the
 * page and creates the native window still hidden; show places it, resets the focus and frame
 * flags and asks for activation. Activity changes and frame swaps then drive the closing and the
 * first-frame callback. An explicit close and a lost focus both end in hideAndTell, so onClosed is
 * told either way.
 */
#include "ui/popover_window.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/popover_placement.h"

namespace korvane {

namespace {

QScreen* primary() {
  return QGuiApplication::primaryScreen();
}

double ratio(const QScreen* screen) {
  return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

// The primary screen's top-left corner in screen pixels: the desktop plane's origin.
QPointF origin() {
  const QScreen* screen = primary();
  return screen != nullptr ? QPointF(screen->geometry().topLeft()) * ratio(screen) : QPointF();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create the atom if it does not exist yet. The reply is allocated by
  // xcb and must be freed here; without one the answer stays XCB_ATOM_NONE.
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t found = XCB_ATOM_NONE;
  if (reply != nullptr)
    found = reply->atom;
  std::free(reply);
  return found;
}

// Out of task bars and pagers, which Qt has no flag for: the window manager reads these states
// when the window is mapped, and Qt keeps states it finds on the window when it adds its own.
void keepOutOfTaskBars(QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Null when Qt does not run on X11; there is no such property to set then.
  if (x11 == nullptr)
    return;
  xcb_connection_t* c = x11->connection();
  const std::array<xcb_atom_t, 2> states{atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                         atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  xcb_change_property(c, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()),
                      atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  // xcb only queues requests; the flush sends this one now, ahead of the first show.
  xcb_flush(c);
}

}  // namespace

PopoverWindow::PopoverWindow(const QUrl& source, const QVariantMap& initialProperties)
    : view_(std::make_unique<QQuickView>()) {
  view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  view_->setTitle(QStringLiteral("Korvane"));
  view_->setColor(QColor(0xF6, 0xF6, 0xF6));
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  // Must precede setSource, which creates the root object with these values.
  view_->setInitialProperties(initialProperties);
  view_->setSource(source);
  view_->resize(kWidth, pageHeight());
  // Without a root object, as when the page fails to load, the window keeps the default height.
  if (QQuickItem* root = view_->rootObject()) {
    connect(root, &QQuickItem::implicitHeightChanged, this,
            [this] { view_->resize(kWidth, pageHeight()); });
  }
  // Creates the native window without mapping it, so that the states are on it before the window
  // manager first sees it.
  view_->create();
  keepOutOfTaskBars(*view_);
  connect(view_.get(), &QWindow::activeChanged, this, &PopoverWindow::activeChanged);
  connect(view_.get(), &QQuickWindow::frameSwapped, this, [this] {
    // frameSwapped comes with each frame; only the first after show counts. The flag is cleared
    // before the callback, so a show from inside it can set it again.
    if (!awaitingFrame_)
      return;
    awaitingFrame_ = false;
    if (onFirstFrame)
      onFirstFrame();
  });
}

PopoverWindow::~PopoverWindow() = default;

int PopoverWindow::pageHeight() const {
  const QQuickItem* root = view_->rootObject();
  const double height = root != nullptr ? root->implicitHeight() : 0;
  // Rounded up so that the last fraction of the page is not cut off: 300.2 gives 301. A height of
  // 0 gives the default.
  return height > 0 ? static_cast<int>(std::ceil(height)) : kDefaultHeight;
}

bool PopoverWindow::isShown() const {
  return view_->isVisible();
}

std::optional<Rect> PopoverWindow::frame() const {
  if (!view_->isVisible())
    return std::nullopt;
  const QRect geometry = view_->geometry();
  const Point topLeft = toDesktop(geometry.topLeft());
  // Sizes are answered in pixels: at a ratio of 2 the 340 points become 680.
  const double scale = ratio(view_->screen());
  return Rect{topLeft.x, topLeft.y, geometry.width() * scale, geometry.height() * scale};
}

void PopoverWindow::show(std::optional<Point> anchor) {
  std::optional<QPointF> at;
  QScreen* screen = primary();
  if (anchor) {
    at = fromDesktop(*anchor);
    // An anchor that lies on no screen leaves the primary one chosen.
    if (QScreen* under = QGuiApplication::screenAt(at->toPoint()))
      screen = under;
  }
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  const Rect placed = PopoverPlacement::frame(
      at ? std::optional(Point{at->x(), at->y()}) : std::nullopt,
      Point{static_cast<double>(kWidth), static_cast<double>(pageHeight())},
      Rect{static_cast<double>(available.x()), static_cast<double>(available.y()),
           static_cast<double>(available.width()), static_cast<double>(available.height())});
  view_->setGeometry(static_cast<int>(std::lround(placed.x)),
                     static_cast<int>(std::lround(placed.y)), kWidth, pageHeight());
  // Cleared before the window is shown, so that activity changes of this opening are not judged by
  // the last one.
  wasActive_ = false;
  lostFocusAt_.reset();
  awaitingFrame_ = true;
  view_->show();
  view_->raise();
  view_->requestActivate();
}

void PopoverWindow::close() {
  if (view_->isVisible())
    hideAndTell();
}

void PopoverWindow::startHoverMonitor() {
  if (onHoverStart)
    onHoverStart();
}

void PopoverWindow::stopHoverMonitor() {
  if (onHoverStop)
    onHoverStop();
}

bool PopoverWindow::closedByLostFocusJustNow() const {
  // False if no focus loss is recorded since the last show. 250 ms after one it is true, at
  // exactly 400 ms false.
  return lostFocusAt_ && std::chrono::steady_clock::now() - *lostFocusAt_ < kReopenGuard;
}

void PopoverWindow::activeChanged() {
  if (view_->isActive()) {
    wasActive_ = true;
    return;
  }
  // Only once it had the focus: just after show() it is not active yet.
  if (wasActive_ && view_->isVisible()) {
    // Noted before hiding, so that an onClosed handler already gets true from
    // closedByLostFocusJustNow.
    lostFocusAt_ = std::chrono::steady_clock::now();
    hideAndTell();
  }
}

void PopoverWindow::hideAndTell() {
  // Hiding may itself report a loss of activity; with the flag cleared first, that does not count
  // as a second close.
  wasActive_ = false;
  view_->hide();
  if (onClosed)
    onClosed();
}

Point PopoverWindow::toDesktop(QPointF logical) {
  // With the origin at (0, 0) and a ratio of 2, (100, 50) becomes (200, 100), and fromDesktop
  // turns it back.
  const QPointF pixels = logical * ratio(primary()) - origin();
  return Point{pixels.x(), pixels.y()};
}

QPointF PopoverWindow::fromDesktop(Point desktop) {
  return (QPointF(desktop.x, desktop.y) + origin()) / ratio(primary());
}

Point PopoverWindow::fromScreenPixels(Point pixels) {
  // The input is in pixels already, so only the origin is taken off and no ratio applies.
  const QPointF at = QPointF(pixels.x, pixels.y) - origin();
  return Point{at.x(), at.y()};
}

}  // namespace korvane

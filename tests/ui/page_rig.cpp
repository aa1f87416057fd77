/*
 * Builds the popover's QML view over a fresh model and lets tests use it as a user would. open()
 * starts the model, then stacks bridge, engine, root item and window on it, and close() takes them
 * down in the opposite direction. The lookups share one walk over the visible items, and clicks
 * and key presses go through the window and end in settle(), so a test reads a page that has
 * caught up.
 */
#include "tests/ui/page_rig.h"

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QTest>
#include <functional>

#include "platform/linux/x11/x11_key_codes.h"

namespace korvane::testing {

namespace {

std::optional<uint16_t> macKeyCodeOfScanCode(uint32_t scanCode) {
  // X key codes fit in eight bits; without this check the cast would turn 0x126 into 0x26, another
  // key.
  if (scanCode > 0xFF)
    return std::nullopt;
  return x11_key_codes::macKeyCode(static_cast<uint8_t>(scanCode));
}

// Visible on screen: the item and every ancestor shown, and not fully transparent.
bool seen(const QQuickItem& item) {
  // Opacity is each item's own value, so a child of a transparent parent still reports 1; hence
  // the climb through the ancestors.
  for (const QQuickItem* at = &item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0)
      return false;
  }
  return true;
}

// Depth first, parent before children. When `visit` returns false the item's own subtree is
// skipped, but its siblings are still visited.
void walk(QQuickItem* item, const std::function<bool(QQuickItem*)>& visit) {
  if (item == nullptr || !seen(*item))
    return;
  if (!visit(item))
    return;
  for (QQuickItem* child : item->childItems())
    walk(child, visit);
}

}  // namespace

PageRig::~PageRig() {
  close();
}

void PageRig::close() {
  // Users go before what they use: the window deletes the root item, its child; then the engine,
  // the bridge and the model follow. Calling this before open() or twice is harmless, as the
  // pointers are then null.
  window.reset();
  engine.reset();
  bridge.reset();
  root = nullptr;
  model.reset();
}

void PageRig::open(std::optional<std::string> version) {
  start();
  bridge =
      std::make_unique<AppModelBridge>(*model, timeline, macKeyCodeOfScanCode, std::move(version));
  engine = std::make_unique<QQmlEngine>();
  QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/korvane/qml/ContentView.qml")));
  // Passed at creation so that `bridge` is set before the view's bindings are first evaluated.
  QObject* made = component.createWithInitialProperties(
      {{QStringLiteral("bridge"), QVariant::fromValue(bridge.get())}});
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
  root = qobject_cast<QQuickItem*>(made);
  ASSERT_NE(root, nullptr);
  window = std::make_unique<QQuickWindow>();
  // The engine's garbage collector must not delete the root. setParent gives its lifetime to the
  // window, while setParentItem is what puts it into the scene.
  QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
  root->setParent(window.get());
  root->setParentItem(window->contentItem());
  window->setColor(Qt::white);
  // Away from the window: nothing is under the pointer until a test puts it there.
  QCursor::setPos(5000, 5000);
  window->resize(340, 100);
  window->show();
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  settle();
}

QImage PageRig::settle() const {
  QImage image;
  // Twice: the first pass may change the height the window then takes.
  for (int pass = 0; pass < 2; ++pass) {
    QCoreApplication::processEvents();
    // Rounded up so that a fractional height is not cut off: 412.3 gives a window of 413.
    window->resize(340, static_cast<int>(std::ceil(root->implicitHeight())));
    root->setHeight(root->implicitHeight());
    image = window->grabWindow();
  }
  return image;
}

QQuickItem* PageRig::find(const QString& objectName) const {
  QQuickItem* found = nullptr;
  walk(root, [&](QQuickItem* item) {
    // The walk goes on to later siblings after a hit; they are turned away here so that the first
    // match stays.
    if (found != nullptr)
      return false;
    if (item->objectName() == objectName) {
      found = item;
      return false;
    }
    return true;
  });
  return found;
}

QStringList PageRig::texts() const {
  QStringList all;
  walk(root, [&](QQuickItem* item) {
    const char* type = item->metaObject()->className();
    // A Text with properties added in QML has a generated class name, so inheritance is checked
    // too.
    if (qstrcmp(type, "QQuickText") == 0 || item->inherits("QQuickText")) {
      const QString text = item->property("text").toString();
      if (!text.isEmpty())
        all.push_back(text);
    }
    return true;
  });
  return all;
}

void PageRig::click(const QString& objectName) const {
  QQuickItem* item = find(objectName);
  ASSERT_NE(item, nullptr) << "nothing visible named " << objectName.toStdString();
  click(item);
}

void PageRig::click(QQuickItem* item) const {
  // Laid out first, so the click lands where the item is now and not where it was before the last
  // change.
  settle();
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
  settle();
}

void PageRig::press(uint32_t xKeycode,
                    int key,
                    Qt::KeyboardModifiers modifiers,
                    const QString& text,
                    bool autoRepeat) const {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, xKeycode, 0, 0, text, autoRepeat);
  // sendEvent delivers before it returns, so the event may live on the stack.
  QCoreApplication::sendEvent(window.get(), &event);
  settle();
}

void PageRig::rememberDevices(const std::vector<std::pair<Uuid, std::string>>& devices) {
  std::vector<RememberedDevice> remembered;
  // Offsets run 0.2, 0.5, 0.8 for three devices; a fourth would get 1.1.
  double offset = 0.2;
  for (const auto& [id, name] : devices) {
    RememberedDevice device;
    device.id = id;
    device.name = name;
    device.enabled = true;
    device.layout = DeviceLayout(kPrimaryScreen.uuidString(), DeviceSide::bottom, offset, 0.3, 0.3);
    offset += 0.3;
    remembered.push_back(device);
  }
  storeDevices(remembered);
}

}  // namespace korvane::testing

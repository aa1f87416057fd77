/*
 * Connects a map tile in QML to screen readers. Assistive tools see a graphic with a spoken name
 * and four named move actions; choosing one runs through perform, which looks the name up in the
 * map's action table and emits nudgeRequested with a desktop distance. The tile itself moves
 * nothing. registerType must run before QML loads a document that uses the type.
 */
#include "ui/arrangement_tile.h"

#include <QtQml/qqml.h>

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>
#include <algorithm>

#include "ui/arrangement_map.h"

namespace korvane {
namespace {

// A string_view need not end in a zero, so the length goes along.
QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt Quick's own element offers only the standard actions; the move actions need names of their
// own, so the tile answers for itself.
class TileAccessible : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  explicit TileAccessible(ArrangementTile* tile) : QAccessibleObject(tile) {}

  // The cast holds because the factory below builds this object only for an ArrangementTile.
  [[nodiscard]] ArrangementTile* tile() const { return static_cast<ArrangementTile*>(object()); }

  QWindow* window() const override { return tile()->window(); }
  QAccessibleInterface* parent() const override {
    QQuickItem* parent = tile()->parentItem();
    if (parent == nullptr)
      return nullptr;
    // A tile placed directly on the window's root item reports the window itself as its parent.
    if (tile()->window() != nullptr && parent == tile()->window()->contentItem())
      return QAccessible::queryAccessibleInterface(tile()->window());
    return QAccessible::queryAccessibleInterface(parent);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? tile()->accessibleName() : QString();
  }
  QAccessible::Role role() const override { return QAccessible::Graphic; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = !tile()->isVisible();
    return s;
  }
  QRect rect() const override {
    const QQuickWindow* w = tile()->window();
    if (w == nullptr)
      return {};
    // The item's own coordinates go to the scene first and then to the screen, where assistive
    // tools expect them.
    const QRectF scene = tile()->mapRectToScene(QRectF(0, 0, tile()->width(), tile()->height()));
    return QRect(w->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: this class has two bases, and the caller reads the untyped pointer as the
    // action interface, so a plain this would point at the wrong base.
    if (type == QAccessible::ActionInterface)
      return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override { return ArrangementTile::actionNames(); }
  QString localizedActionName(const QString& name) const override { return name; }
  QString localizedActionDescription(const QString& name) const override { return name; }
  // A name outside the list emits nothing, and the answer is dropped because this call cannot
  // report it.
  void doAction(const QString& name) override { (void)tile()->perform(name); }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* tileAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(ArrangementTile::staticMetaObject.className())) {
    if (auto* tile = qobject_cast<ArrangementTile*>(object))
      return new TileAccessible(tile);
  }
  // Null for other classes lets Qt go on to the other factories.
  return nullptr;
}

constexpr const char* kUri = "Korvane.Arrangement";

}  // namespace

ArrangementTile::ArrangementTile(QQuickItem* parent) : QQuickItem(parent) {}

void ArrangementTile::setName(const QString& name) {
  if (name == name_)
    return;
  name_ = name;
  emit nameChanged();
  // name_ is already set here, so a reader that asks on this event gets the new name.
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

QString ArrangementTile::accessibleName() const {
  return text(arrangement_text::kTilePrefix) + name_;
}

QStringList ArrangementTile::actionNames() {
  QStringList names;
  for (const auto& action : ArrangementMap::nudgeActions())
    names.append(text(action.name));
  return names;
}

bool ArrangementTile::perform(const QString& action) {
  // The displayed text doubles as the key, so the names in the table must differ from each other.
  const auto& actions = ArrangementMap::nudgeActions();
  const auto* const it =
      std::ranges::find_if(actions, [&](const NudgeAction& a) { return action == text(a.name); });
  if (it == actions.end())
    return false;
  emit nudgeRequested(it->dx, it->dy);
  return true;
}

void ArrangementTile::registerType() {
  // Installed after Qt Quick's own factory, so asked first; Qt ignores a second installation.
  QAccessible::installFactory(tileAccessibleFactory);
  // qmlTypeId is negative for a type not yet registered, so a second call adds nothing.
  if (qmlTypeId(kUri, 1, 0, "ArrangementTile") < 0)
    qmlRegisterType<ArrangementTile>(kUri, 1, 0, "ArrangementTile");
}

}  // namespace korvane

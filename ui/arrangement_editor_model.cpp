/*
 * Presents an ArrangementMap to QML as cached variant lists and maps, and turns QML's calls and
 * the application model's notifications into operations on that map. After construction these
 * operations run inside update(), which then rebuilds the cached tiles and handle and emits
 * signals. A layout to be stored leaves through the function made by store(), and the model's
 * notification comes back through modelChanged(), which may happen while the storing operation is
 * still running. A depth counter merges the two into one redraw.
 */
#include "ui/arrangement_editor_model.h"

#include <QRectF>
#include <algorithm>

#include "ui/arrangement_tile.h"

namespace korvane {
namespace {

// The view need not end in a null character, so its length is passed along.
QString qText(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString qId(const Uuid& id) {
  return QString::fromStdString(id.uuidString());
}

QRectF qRect(const Rect& r) {
  return {r.x, r.y, r.width, r.height};
}

// Secondary leaves the switch so that every path returns a name. Without a default case, compilers
// that check enum switches can report a colour added later.
QString colorName(TileColor color) {
  switch (color) {
    case TileColor::red:
      return QStringLiteral("red");
    case TileColor::accent:
      return QStringLiteral("accent");
    case TileColor::secondary:
      break;
  }
  return QStringLiteral("secondary");
}

// Callers take an empty result as no phone: setSelected() clears the selection with it, the other
// methods do nothing.
std::optional<Uuid> parseId(const QString& id) {
  return Uuid::parse(id.toStdString());
}

// Keeps the stored order, so modelChanged() sees a reordered list as a changed one.
std::vector<Uuid> idsOf(const std::vector<RememberedDevice>& devices) {
  std::vector<Uuid> ids;
  ids.reserve(devices.size());
  for (const auto& d : devices)
    ids.push_back(d.id);
  return ids;
}

}  // namespace

ArrangementEditorModel::ArrangementEditorModel(AppModel& model, QObject* parent)
    : QObject(parent), model_(model) {
  ArrangementTile::registerType();
  // Filled directly and not through update(), since nothing can be connected to this object's
  // signals yet.
  map_.setDisplays(model_.displays());
  map_.setDevices(model_.settings().devices);
  storedIds_ = idsOf(model_.settings().devices);
  observer_ = model_.observe([this](AppProperty property) {
    if (property == AppProperty::settings || property == AppProperty::displays)
      modelChanged();
  });
  rebuild();
}

ArrangementEditorModel::~ArrangementEditorModel() {
  // The observer holds a bare pointer to this object, so it has to be removed before the object
  // goes.
  model_.removeObserver(observer_);
}

QString ArrangementEditorModel::mapLabel() {
  return qText(arrangement_text::kMap);
}

QString ArrangementEditorModel::selected() const {
  return map_.selected ? qId(*map_.selected) : QString();
}

QString ArrangementEditorModel::notice() const {
  return map_.notice() ? QString::fromStdString(*map_.notice()) : QString();
}

// The function's result is the model's answer; a false one makes the map's commit() set the
// refusal notice.
ArrangementMap::Store ArrangementEditorModel::store() {
  return [this](const Uuid& id, const DeviceLayout& layout) {
    return model_.updateLayout(id, layout);
  };
}

template <class Operation>
void ArrangementEditorModel::update(Operation operation) {
  // Copies from before the operation. The outermost call's copies also predate nested changes, so
  // those are signalled too.
  const auto selectedBefore = map_.selected;
  const auto noticeBefore = map_.notice();
  ++updating_;
  operation();
  --updating_;
  // A nested call leaves the redraw to the outermost one. If the model notifies while commit()
  // stores, the depth goes 1, 2 and back to 1, which returns here; the outer call then reaches 0
  // and draws once with both changes in place.
  if (updating_ > 0)
    return;
  rebuild();
  if (map_.selected != selectedBefore)
    emit selectedChanged();
  if (map_.notice() != noticeBefore)
    emit noticeChanged();
}

void ArrangementEditorModel::modelChanged() {
  update([this] {
    map_.setDisplays(model_.displays());
    map_.setDevices(model_.settings().devices);
    // A selection that names a device no longer remembered moves to the first one.
    auto ids = idsOf(model_.settings().devices);
    // Looked at only when the ids themselves changed, so a new layout leaves the selection alone.
    // With A and B stored and B selected, removing B selects A; removing A as well clears the
    // selection.
    if (ids != storedIds_ && map_.selected &&
        std::find(ids.begin(), ids.end(), *map_.selected) == ids.end()) {
      map_.selected = ids.empty() ? std::nullopt : std::optional<Uuid>(ids.front());
    }
    storedIds_ = std::move(ids);
  });
}

void ArrangementEditorModel::rebuild() {
  // A phone whose display is absent gets no tile, so losing a display can change this list just as
  // removing a phone does.
  auto tiles = map_.deviceTiles();
  QStringList ids;
  for (const auto& tile : tiles)
    ids.append(qId(tile.id));
  // The view makes the tiles anew when the list changes, which ends their drags unreported.
  if (ids != deviceIds_ && map_.gesture()) {
    // Dropping the gesture brings back the stored layout and unfrozen bounds, so the tiles taken
    // above are out of date.
    map_.disappear();
    tiles = map_.deviceTiles();
  }

  displayTiles_.clear();
  for (const auto& tile : map_.displayTiles()) {
    displayTiles_.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(tile.id)},
                                     {QStringLiteral("label"), QString::fromStdString(tile.label)},
                                     {QStringLiteral("frame"), qRect(tile.frame)}});
  }
  deviceTiles_.clear();
  for (const auto& tile : tiles) {
    const QString name = QString::fromStdString(tile.name);
    // When there is no marker a default rectangle stands in for it, so QML has to go by hasMarker.
    QVariantMap entry{
        {QStringLiteral("id"), qId(tile.id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("enabled"), tile.enabled},
        {QStringLiteral("selected"), tile.selected},
        {QStringLiteral("valid"), tile.valid},
        {QStringLiteral("color"), colorName(tile.color)},
        {QStringLiteral("frame"), qRect(tile.frame)},
        {QStringLiteral("hasMarker"), tile.marker.has_value()},
        {QStringLiteral("marker"), qRect(tile.marker.value_or(Rect{}))},
    };
    deviceTiles_.append(entry);
  }
  handle_.clear();
  if (const auto h = map_.handle()) {
    // Taken from the map and not from the settings, so that the value follows the draft during a
    // resize. The local copy keeps the iterator valid.
    const auto devices = map_.devices();
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const RememberedDevice& d) { return d.id == h->id; });
    handle_ = QVariantMap{
        {QStringLiteral("id"), qId(h->id)},
        {QStringLiteral("label"), qText(arrangement_text::kHandlePrefix) +
                                      QString::fromStdString(h->name) +
                                      qText(arrangement_text::kHandleSuffix)},
        {QStringLiteral("color"), colorName(h->color)},
        {QStringLiteral("hitArea"), qRect(h->hitArea)},
        {QStringLiteral("square"), qRect(h->square)},
        // The adjustable element's value: the phone's width, a share of the display's short side.
        {QStringLiteral("value"), it == devices.end() ? 0.0 : it->layout.width},
        {QStringLiteral("minimum"), DeviceLayout::kMinSize},
        {QStringLiteral("maximum"), DeviceLayout::kMaxSize},
        {QStringLiteral("step"), ArrangementMap::kResizeStep},
    };
  }
  // Worked out before the move below replaces the old list.
  const bool idsChanged = ids != deviceIds_;
  deviceIds_ = std::move(ids);
  // The tiles first, so that new delegates find their entries.
  emit mapChanged();
  if (idsChanged)
    emit deviceIdsChanged();
}

void ArrangementEditorModel::setAreaWidth(double width) {
  // Setting the same width again emits nothing, which keeps a binding that reacts to mapChanged
  // from feeding itself.
  if (width == map_.areaWidth())
    return;
  update([&] { map_.setAreaWidth(width); });
}

void ArrangementEditorModel::setSelected(const QString& id) {
  update([&] { map_.selected = parseId(id); });
}

void ArrangementEditorModel::select(const QString& id) {
  setSelected(id);
}

// Changes only the map's draft; nothing is stored until commit().
void ArrangementEditorModel::change(const QString& id, double tx, double ty, bool resize) {
  if (const auto uuid = parseId(id))
    update([&] { map_.change(*uuid, {tx, ty}, resize); });
}

void ArrangementEditorModel::commit(const QString& id) {
  if (const auto uuid = parseId(id))
    update([&] { map_.commit(*uuid, store()); });
}

void ArrangementEditorModel::nudge(const QString& id, double dx, double dy) {
  if (const auto uuid = parseId(id))
    update([&] { map_.nudge(*uuid, dx, dy, store()); });
}

void ArrangementEditorModel::nudgeSelected(double dx, double dy) {
  // Works on a copy of the selection: storing can bring in modelChanged(), which may alter
  // map_.selected while nudge() still holds a reference to the id.
  if (const auto id = map_.selected)
    update([&] { map_.nudge(*id, dx, dy, store()); });
}

void ArrangementEditorModel::resizeBy(const QString& id, int steps) {
  if (const auto uuid = parseId(id))
    update([&] { map_.resizeBy(*uuid, steps, store()); });
}

void ArrangementEditorModel::disappear() {
  update([this] { map_.disappear(); });
}

// The selection stays, since the map's reset() drops only the drag and the notice.
void ArrangementEditorModel::reset() {
  update([this] { map_.reset(); });
}

}  // namespace korvane

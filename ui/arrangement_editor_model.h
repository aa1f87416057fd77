#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "app/app_model.h"
#include "ui/arrangement_map.h"

namespace korvane {

// What ArrangementEditor.qml draws and calls: the arrangement map over the application model, in
// QML's terms. Rectangles are in view points, ids are UUID strings ("" for none). Every stored
// change goes through AppModel::updateLayout.
//
// Lives on the GUI thread, which is the model's main executor; the model must outlive it.
// Constructing one also makes the editor's QML types available.
class ArrangementEditorModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(double areaWidth READ areaWidth WRITE setAreaWidth NOTIFY mapChanged)
  Q_PROPERTY(double areaHeight READ areaHeight CONSTANT)
  Q_PROPERTY(QVariantList displayTiles READ displayTiles NOTIFY mapChanged)
  // The ids of the drawn phones; changes only when that list does, so that a drag survives the
  // redraws it causes.
  Q_PROPERTY(QStringList deviceIds READ deviceIds NOTIFY deviceIdsChanged)
  Q_PROPERTY(QVariantList deviceTiles READ deviceTiles NOTIFY mapChanged)
  // Empty when no drawn phone is selected.
  Q_PROPERTY(QVariantMap handle READ handle NOTIFY mapChanged)
  Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
  Q_PROPERTY(bool dragging READ dragging NOTIFY mapChanged)
  Q_PROPERTY(double moveMinimumDistance READ moveMinimumDistance CONSTANT)
  Q_PROPERTY(double resizeMinimumDistance READ resizeMinimumDistance CONSTANT)
  Q_PROPERTY(double nudgeDistance READ nudgeDistance CONSTANT)
  Q_PROPERTY(QString mapLabel READ mapLabel CONSTANT)

 public:
  explicit ArrangementEditorModel(AppModel& model, QObject* parent = nullptr);
  ~ArrangementEditorModel() override;
  ArrangementEditorModel(const ArrangementEditorModel&) = delete;
  ArrangementEditorModel& operator=(const ArrangementEditorModel&) = delete;

  [[nodiscard]] double areaWidth() const { return map_.areaWidth(); }
  void setAreaWidth(double width);
  [[nodiscard]] static double areaHeight() { return ArrangementMap::kAreaHeight; }
  [[nodiscard]] const QVariantList& displayTiles() const { return displayTiles_; }
  [[nodiscard]] const QStringList& deviceIds() const { return deviceIds_; }
  [[nodiscard]] const QVariantList& deviceTiles() const { return deviceTiles_; }
  [[nodiscard]] const QVariantMap& handle() const { return handle_; }
  [[nodiscard]] QString selected() const;
  void setSelected(const QString& id);
  [[nodiscard]] QString notice() const;
  [[nodiscard]] bool dragging() const { return map_.gesture().has_value(); }
  [[nodiscard]] static double moveMinimumDistance() { return ArrangementMap::kMoveMinimumDistance; }
  [[nodiscard]] static double resizeMinimumDistance() {
    return ArrangementMap::kResizeMinimumDistance;
  }
  [[nodiscard]] static double nudgeDistance() { return ArrangementMap::kNudgeDistance; }
  [[nodiscard]] static QString mapLabel();

  [[nodiscard]] const ArrangementMap& map() const { return map_; }

  // A click on a tile.
  Q_INVOKABLE void select(const QString& id);
  // A drag of the tile (or, with `resize`, its handle) has moved by (tx, ty) view points in total.
  Q_INVOKABLE void change(const QString& id, double tx, double ty, bool resize);
  // The drag of `id` ended.
  Q_INVOKABLE void commit(const QString& id);
  Q_INVOKABLE void nudge(const QString& id, double dx, double dy);
  // The arrow keys: the selected phone, if any.
  Q_INVOKABLE void nudgeSelected(double dx, double dy);
  Q_INVOKABLE void resizeBy(const QString& id, int steps);
  // The editor is no longer shown: a drag in progress is dropped.
  Q_INVOKABLE void disappear();
  // The editor is gone (a page left): the next one starts afresh, without the notice.
  Q_INVOKABLE void reset();

 signals:
  void mapChanged();
  void deviceIdsChanged();
  void selectedChanged();
  void noticeChanged();

 private:
  // Runs `operation` on the map and tells QML what it changed.
  template <class Operation>
  void update(Operation operation);
  void modelChanged();
  void rebuild();
  [[nodiscard]] ArrangementMap::Store store();

  AppModel& model_;
  AppModel::ObserverId observer_;
  ArrangementMap map_;
  std::vector<Uuid> storedIds_;
  QVariantList displayTiles_;
  QStringList deviceIds_;
  QVariantList deviceTiles_;
  QVariantMap handle_;
  // Nesting depth of update(): the model notifies while a store is in progress.
  int updating_ = 0;
};

}  // namespace korvane

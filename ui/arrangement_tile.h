#pragma once

#include <QQuickItem>
#include <QString>

namespace korvane {

// One phone on the arrangement map, as assistive technology sees it: a single element named
// "排列 " + the device name with the four named move actions. The drawing is done in QML inside it.
// Lives on the GUI thread.
class ArrangementTile : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY nameChanged)

 public:
  explicit ArrangementTile(QQuickItem* parent = nullptr);

  [[nodiscard]] const QString& name() const { return name_; }
  void setName(const QString& name);
  [[nodiscard]] QString accessibleName() const;

  // The named move actions, in the order they are offered.
  [[nodiscard]] static QStringList actionNames();
  // Emits nudgeRequested for a named action; false for a name that is not one of them.
  bool perform(const QString& action);

  // Makes ArrangementTile available to QML and its accessible element to assistive technology;
  // safe to call more than once.
  static void registerType();

 signals:
  void nameChanged();
  // A desktop distance to move the phone by.
  void nudgeRequested(double dx, double dy);

 private:
  QString name_;
};

}  // namespace korvane

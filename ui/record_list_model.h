#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

namespace korvane {

// A list for the pages: rows of values under fixed role names, the first role being the row's
// id. A new set of rows with the same ids in the same order only tells the views which values
// changed, so that a row's controls (an open context menu, a switch being clicked) stay put.
class RecordListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // Moves on with every change of the rows; a binding that reads it follows value() and contains().
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

 public:
  using Row = QList<QVariant>;

  explicit RecordListModel(const QList<QByteArray>& roles, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  void setRows(std::vector<Row> rows);
  [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  [[nodiscard]] int revision() const { return revision_; }

  // The id of a row; empty outside the list.
  Q_INVOKABLE QString idAt(int row) const;
  Q_INVOKABLE bool contains(const QString& id) const;
  // A value of the row with this id; invalid when there is none.
  Q_INVOKABLE QVariant value(const QString& id, const QString& role) const;

 signals:
  void countChanged();
  // The list of ids changed (not only the values of its rows).
  void idsChanged();
  void revisionChanged();

 private:
  [[nodiscard]] int roleIndex(const QString& role) const;

  QList<QByteArray> roles_;
  std::vector<Row> rows_;
  int revision_ = 0;
};

}  // namespace korvane

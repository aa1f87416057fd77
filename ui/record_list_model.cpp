/*
 * Holds rows of values and serves them to views by row and role, and to pages by id. Column n of a
 * row answers role Qt::UserRole + n, and column 0 is the id that lookups compare as text. Rows
 * change only through setRows(), which either resets the model or updates rows in place, then
 * moves the revision on. Lookups scan from the top, so of two rows with one id the first answers.
 */
#include "ui/record_list_model.h"

#include <algorithm>

namespace korvane {

RecordListModel::RecordListModel(const QList<QByteArray>& roles, QObject* parent)
    : QAbstractListModel(parent), roles_(roles) {}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= count() || column < 0 || column >= roles_.size())
    return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  // A row may hold fewer values than there are roles; the rest read as invalid.
  return column < row.size() ? row[column] : QVariant();
}

QHash<int, QByteArray> RecordListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i)
    names.insert(Qt::UserRole + i, roles_[i]);
  return names;
}

void RecordListModel::setRows(std::vector<Row> rows) {
  // Given both ends, std::equal also compares the lengths, so an added or removed row leads to a
  // reset, as does a new order. An empty row has no id and matches nothing, not even another empty
  // row.
  const bool sameIds = std::equal(
      rows.begin(), rows.end(), rows_.begin(), rows_.end(),
      [](const Row& a, const Row& b) { return !a.isEmpty() && !b.isEmpty() && a[0] == b[0]; });
  if (!sameIds) {
    const int before = count();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    ++revision_;
    if (before != count())
      emit countChanged();
    emit idsChanged();
    emit revisionChanged();
    return;
  }
  bool anyChanged = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i])
      continue;
    // If the row only lost values at its end, this list stays empty, which Qt takes as every role
    // changed.
    QList<int> changed;
    for (int column = 0; column < rows[i].size(); ++column) {
      if (column >= rows_[i].size() || rows[i][column] != rows_[i][column])
        changed.push_back(Qt::UserRole + column);
    }
    // Stored before the signal, because views call data() while handling it.
    rows_[i] = std::move(rows[i]);
    anyChanged = true;
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at, changed);
  }
  if (anyChanged) {
    ++revision_;
    emit revisionChanged();
  }
}

QString RecordListModel::idAt(int row) const {
  if (row < 0 || row >= count())
    return {};
  return rows_[static_cast<std::size_t>(row)].value(0).toString();
}

bool RecordListModel::contains(const QString& id) const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [&](const Row& row) { return row.value(0).toString() == id; });
}

int RecordListModel::roleIndex(const QString& role) const {
  for (int i = 0; i < roles_.size(); ++i) {
    if (QString::fromUtf8(roles_[i]) == role)
      return i;
  }
  return -1;
}

QVariant RecordListModel::value(const QString& id, const QString& role) const {
  const int column = roleIndex(role);
  if (column < 0)
    return {};
  for (const Row& row : rows_) {
    if (row.value(0).toString() == id)
      return row.value(column);
  }
  return {};
}

}  // namespace korvane

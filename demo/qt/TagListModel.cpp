/*
 * Turns reports of changed rows into the signals a Qt view expects, while cell text is fetched
 * from the attached form on demand. shown_ is the row count the view believes in; it changes
 * between the begin and end calls of an insert or reset, and rowCount() answers from it.
 */
#include "TagListModel.h"

#include "untFrmMain.h"

namespace tagscope {

TagListModel::TagListModel(QObject *parent) : QAbstractTableModel(parent) {}

void TagListModel::RowCountChanged(std::size_t rows) {
  const auto count = static_cast<int>(rows);
  // Growing from 3 to 5 inserts rows 3 to 4; shrinking resets the whole model, and an equal count
  // emits nothing.
  if (count > shown_) {
    beginInsertRows({}, shown_, count - 1);
    shown_ = count;
    endInsertRows();
  } else if (count < shown_) {
    beginResetModel();
    shown_ = count;
    endResetModel();
  }
}

void TagListModel::RowsChanged(std::size_t first, std::size_t last) {
  if (shown_ == 0) return;
  emit dataChanged(index(static_cast<int>(first), 0),
                   index(static_cast<int>(last), columnCount() - 1), {Qt::DisplayRole});
}

void TagListModel::RowsMoved(const std::vector<std::size_t> &newRowOf) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the signal above, because a selection model stores its persistent indexes in
  // response to it. With newRowOf {2, 0, 1}, an index on row 0 moves to row 2.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex &i : from) {
    const auto old = static_cast<std::size_t>(i.row());
    to.append(old < newRowOf.size() ? index(static_cast<int>(newRowOf[old]), i.column()) : i);
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TagListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : shown_;
}

int TagListModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(TagColumns().size());
}

QVariant TagListModel::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || form_ == nullptr) return {};
  return QString::fromStdU16String(
      form_->TagCell(static_cast<std::size_t>(index.row()), index.column()));
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= columnCount())
    return {};
  const std::u16string_view header = TagColumns()[static_cast<std::size_t>(section)].header;
  return QString::fromUtf16(header.data(), static_cast<qsizetype>(header.size()));
}

} // namespace tagscope

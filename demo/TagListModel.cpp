/*
 * Connects the row store to Qt's item views: a change goes into list_, and the signals around it
 * tell the views whether to redraw cells, add a row, follow a reorder or start afresh. The read
 * side answers from list_ on demand and keeps no copy, so a change to list_ without its signal
 * would leave the views stale.
 */
#include "TagListModel.h"

namespace tagscope {

TagListModel::TagListModel(QObject *parent) : QAbstractTableModel(parent) {}

void TagListModel::AddTagRead(std::int32_t readerId, std::string_view raw, int uidFormat) {
  // The lookup comes before the add because Qt wants different notices: a repeat read changes one
  // count cell, while a new pair must be announced before its row exists.
  if (const auto found = list_.Find(readerId, raw)) {
    list_.AddTagRead(readerId, raw, uidFormat);
    const QModelIndex cell = index(static_cast<int>(*found), kColumnCount);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return;
  }
  // The size before the add is the new row's number: with 3 rows the view is told of rows 3 to 3.
  const auto row = static_cast<int>(list_.size());
  beginInsertRows({}, row, row);
  list_.AddTagRead(readerId, raw, uidFormat);
  endInsertRows();
}

void TagListModel::AddTagRead(std::int32_t readerId, const QString &raw, int uidFormat) {
  // The view passed on points into bytes, which therefore has to live until the call returns.
  const QByteArray bytes = raw.toLatin1();
  AddTagRead(readerId, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
             uidFormat);
}

void TagListModel::Reformat(int f) {
  // Without rows, the last index would be row -1, which is no valid cell to report.
  if (list_.size() == 0) return;
  list_.Reformat(f);
  emit dataChanged(index(0, kColumnUid), index(rowCount() - 1, kColumnUid), {Qt::DisplayRole});
}

void TagListModel::Sort(const std::function<bool(const TagRow &, const TagRow &)> &before) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // newRow is indexed by old row. With {2, 0, 1}, a persistent index on row 0 moves to row 2; the
  // indexes still hold old rows until changePersistentIndexList.
  const std::vector<std::size_t> newRow = list_.Sort(before);
  // The selected row stays selected wherever it moved to.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex &i : from)
    to.append(index(static_cast<int>(newRow[static_cast<std::size_t>(i.row())]), i.column()));
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TagListModel::Clear() {
  beginResetModel();
  list_.Clear();
  endResetModel();
}

int TagListModel::rowCount(const QModelIndex &parent) const {
  // Rows of a table have no children, so a valid parent has none to count.
  return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

int TagListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant TagListModel::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const TagRow &r = list_.row(static_cast<std::size_t>(index.row()));
  switch (index.column()) {
  case kColumnUid:
    return QString::fromLatin1(r.caption.data(), static_cast<qsizetype>(r.caption.size()));
  case kColumnCount: return QString::number(r.count);
  case kColumnReader: return QString::number(r.readerId);
  default: return {};
  }
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
  case kColumnUid: return QStringLiteral("UID");
  case kColumnCount: return QStringLiteral("次数");
  case kColumnReader: return QStringLiteral("读写器ID");
  default: return {};
  }
}

} // namespace tagscope

/*
 * Keeps tag reads as table rows for a Qt view, one per pair of reader and raw text, with a hash
 * index from that pair to the row number. A read either raises the count of the row the index
 * finds or appends a new one. Sorting moves rows and so rebuilds the index; reformatting changes
 * captions only, which are not part of the key, and leaves it valid.
 */
#include "TagList.h"

#include "UidText.h"

#include <algorithm>
#include <numeric>

namespace tagscope {

namespace {

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Ignores case for a to z only. When one text is the start of the other, the shorter comes first:
// "AB" against "ab1" gives -1.
int CompareText(const QString &a, const QString &b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ca = UpperAscii(a[i].unicode());
    const char16_t cb = UpperAscii(b[i].unicode());
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T> int CompareNumbers(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

int CompareTagRows(const TagRow &a, const TagRow &b, int column) {
  switch (column) {
  case kColumnUid: return CompareText(a.caption, b.caption);
  case kColumnCount: return CompareNumbers(a.count, b.count);
  case kColumnReader: return CompareNumbers(a.readerId, b.readerId);
  // An unknown column makes all rows equal, so the stable sort in Sort would leave their order
  // alone.
  default: return 0;
  }
}

TagList::TagList(QObject *parent) : QAbstractTableModel(parent) {}

void TagList::AddTagRead(std::int32_t readerId, const QString &raw, int uidFormat) {
  const auto found = index_.constFind(Key{readerId, raw});
  if (found != index_.cend()) {
    const auto row = static_cast<int>(*found);
    ++rows_[*found].count;
    const QModelIndex cell = index(row, kColumnCount);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return;
  }
  const auto row = static_cast<int>(rows_.size());
  // Qt needs the new range announced before rows_ grows. The row goes last, even if the list was
  // sorted before.
  beginInsertRows({}, row, row);
  rows_.push_back(TagRow{FormatUID(raw, uidFormat), 1, readerId, raw});
  index_.insert(Key{readerId, raw}, rows_.size() - 1);
  endInsertRows();
}

void TagList::Reformat(int f) {
  // With no rows, the last index below would ask for row -1, which is not a valid cell.
  if (rows_.empty()) return;
  for (TagRow &r : rows_) {
    const QString t = TrimText(r.raw);
    // A row whose raw text trims to nothing keeps its old caption.
    if (!t.isEmpty()) r.caption = FormatUID(t, f);
  }
  emit dataChanged(index(0, kColumnUid), index(rowCount() - 1, kColumnUid), {Qt::DisplayRole});
}

void TagList::Sort(const std::function<bool(const TagRow &, const TagRow &)> &before) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // order[i] is the old row that goes to place i, and newRow is its inverse. Captions C, A, B
  // sorted ascending give order 1, 2, 0 and newRow 2, 0, 1.
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return before(rows_[a], rows_[b]); });

  std::vector<TagRow> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> newRow(rows_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(rows_[order[i]]));
    newRow[order[i]] = static_cast<int>(i);
  }
  rows_ = std::move(sorted);
  RebuildIndex();

  // The selected row stays selected wherever it moved to.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex &i : from)
    to.append(index(newRow[static_cast<std::size_t>(i.row())], i.column()));
  // Has to come before layoutChanged, after which views use their persistent indexes again.
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TagList::Clear() {
  beginResetModel();
  rows_.clear();
  index_.clear();
  endResetModel();
}

void TagList::RebuildIndex() {
  index_.clear();
  index_.reserve(static_cast<qsizetype>(rows_.size()));
  for (std::size_t i = 0; i < rows_.size(); ++i)
    index_.insert(Key{rows_[i].readerId, rows_[i].raw}, i);
}

int TagList::rowCount(const QModelIndex &parent) const {
  // A valid parent is a cell, and cells in a table have no child rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TagList::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant TagList::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const TagRow &r = rows_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
  case kColumnUid: return r.caption;
  case kColumnCount: return QString::number(r.count);
  case kColumnReader: return QString::number(r.readerId);
  default: return {};
  }
}

QVariant TagList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
  case kColumnUid: return QStringLiteral("UID");
  case kColumnCount: return QStringLiteral("次数");
  case kColumnReader: return QStringLiteral("读写器ID");
  default: return {};
  }
}

} // namespace tagscope

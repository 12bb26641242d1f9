// The tag list: one row per (reader ID, raw UID) pair with its read count,
// as a table model for the window's list view.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tagscope {

struct TagRow {
  QString caption;        // the UID in the display format current when last written
  std::int64_t count = 0; // reads of the pair
  std::int32_t readerId = 0;
  QString raw; // the UID text exactly as read; never shown
};

// Columns of the list, in display order.
enum TagColumn : int { kColumnUid = 0, kColumnCount = 1, kColumnReader = 2 };

// lst6BCompare's rule for one column, before any reversal: captions as text
// ignoring the case of a-z, counts and reader IDs as integers.
int CompareTagRows(const TagRow &a, const TagRow &b, int column);

class TagList : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TagList(QObject *parent = nullptr);

  // A repeat read of a pair raises its count in place; a new pair is
  // appended at the end, whatever order the rows were sorted in.
  void AddTagRead(std::int32_t readerId, const QString &raw, int uidFormat);
  // Rewrites every caption in format f; rows keep their order.
  void Reformat(int f);
  // Orders the rows by `before`; rows that compare equal keep their order.
  void Sort(const std::function<bool(const TagRow &, const TagRow &)> &before);
  void Clear();

  std::size_t size() const { return rows_.size(); }
  const TagRow &row(std::size_t i) const { return rows_[i]; }

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  struct Key {
    std::int32_t readerId;
    QString raw;
    friend bool operator==(const Key &, const Key &) = default;
  };
  friend size_t qHash(const Key &key, size_t seed) noexcept {
    return qHashMulti(seed, key.readerId, key.raw);
  }

  void RebuildIndex();

  std::vector<TagRow> rows_;
  QHash<Key, std::size_t> index_; // row of each pair
};

} // namespace tagscope

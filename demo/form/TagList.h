// The tag list: one row per (reader ID, raw UID) pair with its read count.
// Rows are found through a hash index, so a read costs the same with 100
// rows or 100,000. A face shows the rows; it learns what changed from the
// results of the calls below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tagscope {

struct TagRow {
  std::string caption;    // the UID in the display format current when last written
  std::int64_t count = 0; // reads of the pair
  std::int32_t readerId = 0;
  std::string raw; // the UID text exactly as read; never shown
};

// Columns of the list, in display order.
enum TagColumn : int { kColumnUid = 0, kColumnCount = 1, kColumnReader = 2 };

// lst6BCompare's rule for one column, before any reversal: captions as text
// ignoring the case of a-z, counts and reader IDs as integers.
int CompareTagRows(const TagRow &a, const TagRow &b, int column);

class TagList {
public:
  // The row of a pair, if it has one.
  std::optional<std::size_t> Find(std::int32_t readerId, std::string_view raw) const;
  // A repeat read of a pair raises its count in place; a new pair is
  // appended at the end, whatever order the rows were sorted in. Returns
  // the row, and whether it is new.
  std::pair<std::size_t, bool> AddTagRead(std::int32_t readerId, std::string_view raw,
                                          int uidFormat);
  // Rewrites every caption in format f; rows keep their order.
  void Reformat(int f);
  // Orders the rows by `before`; rows that compare equal keep their order.
  // Returns the new row of each old row.
  std::vector<std::size_t> Sort(const std::function<bool(const TagRow &, const TagRow &)> &before);
  void Clear();

  std::size_t size() const { return rows_.size(); }
  const TagRow &row(std::size_t i) const { return rows_[i]; }

private:
  struct Key {
    std::int32_t readerId;
    std::string raw;
    friend bool operator==(const Key &, const Key &) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key &key) const noexcept;
  };

  void RebuildIndex();

  std::vector<TagRow> rows_;
  std::unordered_map<Key, std::size_t, KeyHash> index_; // row of each pair
};

} // namespace tagscope

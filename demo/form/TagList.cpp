/*
 * Keeps tag rows in a vector, with a hash map from reader ID and raw text to the row's position.
 * The two must agree after each change: an append adds one map entry, a sort rebuilds the map, a
 * clear empties both. Reformatting touches captions alone, which are not part of the key, so the
 * map stays valid.
 */
#include "TagList.h"

#include "UidText.h"

#include <algorithm>
#include <numeric>

namespace tagscope {

namespace {

unsigned char UpperAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 32) : u;
}

// At the first differing character the smaller one decides; if there is none, the shorter text
// comes first. So "e2" equals "E2", and "AB" comes before "ABC".
int CompareText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = UpperAscii(a[i]);
    const unsigned char cb = UpperAscii(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Compares rather than subtracts, since a difference of two large values could overflow.
template <typename T> int CompareNumbers(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

int CompareTagRows(const TagRow &a, const TagRow &b, int column) {
  switch (column) {
  case kColumnUid: return CompareText(a.caption, b.caption);
  case kColumnCount: return CompareNumbers(a.count, b.count);
  case kColumnReader: return CompareNumbers(a.readerId, b.readerId);
  default: return 0;
  }
}

std::size_t TagList::KeyHash::operator()(const Key &key) const noexcept {
  const std::size_t h = std::hash<std::string>{}(key.raw);
  return h ^
         (std::hash<std::int32_t>{}(key.readerId) + 0x9E3779B97F4A7C15ULL + (h << 6U) + (h >> 2U));
}

std::optional<std::size_t> TagList::Find(std::int32_t readerId, std::string_view raw) const {
  const auto found = index_.find(Key{readerId, std::string(raw)});
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

std::pair<std::size_t, bool> TagList::AddTagRead(std::int32_t readerId, std::string_view raw,
                                                 int uidFormat) {
  Key key{readerId, std::string(raw)};
  const auto found = index_.find(key);
  if (found != index_.end()) {
    ++rows_[found->second].count;
    return {found->second, false};
  }
  // The row copies key.raw here, so the key may be moved into the map only afterwards.
  rows_.push_back(TagRow{FormatUID(raw, uidFormat), 1, readerId, key.raw});
  index_.emplace(std::move(key), rows_.size() - 1);
  return {rows_.size() - 1, true};
}

void TagList::Reformat(int f) {
  for (TagRow &r : rows_) {
    const std::string t = TrimText(r.raw);
    // A raw text of nothing but blanks keeps the caption it has.
    if (!t.empty()) r.caption = FormatUID(t, f);
  }
}

std::vector<std::size_t>
TagList::Sort(const std::function<bool(const TagRow &, const TagRow &)> &before) {
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return before(rows_[a], rows_[b]); });
  std::vector<TagRow> sorted;
  sorted.reserve(rows_.size());
  std::vector<std::size_t> newRow(rows_.size());
  // order lists old rows by new place; newRow is its inverse. Counts 5, 9, 2 sorted ascending give
  // order 2, 0, 1 and newRow 1, 2, 0.
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(rows_[order[i]]));
    newRow[order[i]] = i;
  }
  rows_ = std::move(sorted);
  RebuildIndex();
  return newRow;
}

void TagList::Clear() {
  rows_.clear();
  index_.clear();
}

void TagList::RebuildIndex() {
  index_.clear();
  index_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i)
    index_.emplace(Key{rows_[i].readerId, rows_[i].raw}, i);
}

} // namespace tagscope

/*
 * Accepts a seq only above its pair's mark, and notes each new mark in both maps, one of which
 * TakeChanged empties.
 */
#include "dedup.h"

namespace zqsite {

bool Dedup::Accept(const std::string &gw, const std::string &epoch, std::int64_t seq) {
  MarkKey key{gw, epoch};
  const auto it = marks_.find(key);
  if (it != marks_.end() && seq <= it->second) return false;
  marks_[key] = seq;
  changed_[std::move(key)] = seq;
  return true;
}

Marks Dedup::TakeChanged() {
  Marks out;
  out.swap(changed_);
  return out;
}

} // namespace zqsite

/*
 * Keeps the rows of each uid sorted by validFromMs and finds the one in force at a given time. Put
 * sorts after each change because At relies on that order, and a row with a known start replaces
 * the old one.
 */
#include "registry.h"

#include <algorithm>
#include <limits>

namespace zqsite {

void Registry::Put(const RegistryRow &row) {
  auto &list = rows_[row.uid];
  const auto same = std::find_if(list.begin(), list.end(), [&](const RegistryRow &r) {
    return r.validFromMs == row.validFromMs;
  });
  if (same != list.end())
    *same = row;
  else
    list.push_back(row);
  std::sort(list.begin(), list.end(), [](const RegistryRow &a, const RegistryRow &b) {
    return a.validFromMs < b.validFromMs;
  });
}

const RegistryRow *Registry::At(const std::string &uid, std::int64_t atMs) const {
  const auto it = rows_.find(uid);
  if (it == rows_.end()) return nullptr;
  const RegistryRow *found = nullptr;
  // With rows from 100 and 200, time 150 gives the first and 200 the second. The pointer returned
  // is good only until the next Put for this uid, which may move the rows.
  for (const auto &r : it->second) {
    if (r.validFromMs <= atMs) found = &r;
  }
  // Reads from before the first entry still belong to its holder.
  return found != nullptr ? found : &it->second.front();
}

const RegistryRow *Registry::Current(const std::string &uid) const {
  return At(uid, std::numeric_limits<std::int64_t>::max());
}

std::vector<RegistryRow> Registry::History(const std::string &uid) const {
  const auto it = rows_.find(uid);
  return it == rows_.end() ? std::vector<RegistryRow>{} : it->second;
}

} // namespace zqsite

/*
 * Keeps a list of holders per UID, sorted by start time, and finds who held a UID at a given
 * moment. Put keeps the order At relies on; a pointer from At or Current is good only until the
 * next Put.
 */
#include "state/registry.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace zqsite {

void Registry::Put(const RegistryRow &row) {
  auto &list = rows_[row.uid];
  // A second entry with the same UID and start replaces the first, so loading a row twice adds
  // nothing.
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
  for (const auto &r : it->second) {
    // The last entry already started wins: with starts at 1000 and 5000, time 4999 gives the first
    // and 5000 the second.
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

namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
} // namespace

std::vector<RegistryRow> Registry::Search(const std::string &q, std::size_t limit,
                                          const std::string &after) const {
  const std::string needle = Lower(q);
  std::vector<RegistryRow> out;
  // upper_bound skips after itself, so passing the last UID of one page yields the next page.
  for (auto it = rows_.upper_bound(after); it != rows_.end() && out.size() < limit; ++it) {
    const RegistryRow &current = *Current(it->first);
    if (needle.empty() || Lower(it->first).rfind(needle, 0) == 0 ||
        Lower(current.label).find(needle) != std::string::npos)
      out.push_back(current);
  }
  return out;
}

} // namespace zqsite

// The tag registry: who or what holds each UID, from when. A UID handed on
// to someone else gets a new entry from that date; the earlier holder keeps
// the history before it.
#pragma once

#include "storage/site_records.h"

#include <map>
#include <string>
#include <vector>

namespace zqsite {

class Registry {
public:
  void Put(const RegistryRow &row);
  // The holder at atMs, or nullptr for a tag nobody registered.
  const RegistryRow *At(const std::string &uid, std::int64_t atMs) const;
  const RegistryRow *Current(const std::string &uid) const;
  std::vector<RegistryRow> History(const std::string &uid) const;
  std::size_t Size() const { return rows_.size(); }
  // Current holders in UID order after the UID `after`, whose UID starts
  // with q or whose label holds it (ASCII letters in any case); q empty: all.
  std::vector<RegistryRow> Search(const std::string &q, std::size_t limit,
                                  const std::string &after) const;

private:
  std::map<std::string, std::vector<RegistryRow>> rows_; // by valid_from
};

} // namespace zqsite

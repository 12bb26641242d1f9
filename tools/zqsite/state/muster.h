// A muster: everyone on site when it starts is on the list; a person is
// accounted for once read at a muster point after the start. Ending it
// keeps a report (JSON and CSV).
#pragma once

#include "state/registry.h"
#include "state/zone_state.h"
#include "storage/site_records.h"

#include <optional>
#include <string>

namespace zqsite {

class Muster {
public:
  Muster(const ZoneState &zones, const Registry &registry) : zones_(zones), registry_(registry) {}

  void Restore(const std::optional<MusterRow> &open, std::int64_t lastId);
  bool Active() const { return current_.has_value(); }
  // False when one is running already.
  bool Start(const std::string &user, std::int64_t nowMs, Changes &changes);
  void OnRead(const std::string &uid, int zone, std::int64_t tsMs, bool stale, Changes &changes);
  // The report of the muster ended, or nullopt when none was running.
  std::optional<MusterRow> End(const std::string &user, std::int64_t nowMs, Changes &changes);
  // {"state","started","elapsed_s","total","accounted","percent","missing":[...],"accounted_list":[...]}
  nlohmann::json Status(std::int64_t nowMs) const;

  static nlohmann::json ReportJson(const MusterRow &row);
  static std::string ReportCsv(const MusterRow &row);

private:
  void Event(const std::string &what, std::int64_t nowMs, Changes &changes,
             nlohmann::json extra = nlohmann::json::object()) const;
  nlohmann::json LastWhere(const std::string &uid) const;

  const ZoneState &zones_;
  const Registry &registry_;
  std::optional<MusterRow> current_;
  std::int64_t lastId_ = 0;
};

} // namespace zqsite

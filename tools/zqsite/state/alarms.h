// Alarms from the configured rules, with their lifecycle: active ->
// acknowledged (by a user, with a comment) -> cleared once the condition
// has ended too. One alarm per cause until it is cleared; every step is
// audited. Stale reads never raise one.
#pragma once

#include "site_config.h"
#include "state/reader_health.h"
#include "state/registry.h"
#include "state/zone_state.h"
#include "storage/site_records.h"

#include <map>
#include <string>
#include <vector>

namespace zqsite {

enum class AckResult { Done, NotFound, NotActive };

class Alarms {
public:
  Alarms(std::vector<RuleConfig> rules, const ZoneState &zones, const Registry &registry);

  void Restore(const std::vector<AlarmRow> &open, std::int64_t lastId);
  void OnTransition(const Transition &t, Changes &changes);
  void Tick(std::int64_t nowMs, const ReaderHealth &health, Changes &changes);
  AckResult Acknowledge(std::int64_t id, const std::string &user, const std::string &comment,
                        std::int64_t nowMs, Changes &changes);

  std::vector<AlarmRow> Open() const;
  std::map<std::string, std::size_t> CountByState() const;

private:
  void Raise(const std::string &cause, const std::string &kind, const std::string &uid,
             const std::string &zone, nlohmann::json detail, std::int64_t nowMs, Changes &changes);
  void Ended(const std::string &cause, std::int64_t nowMs, Changes &changes);
  void Clear(AlarmRow &row, std::int64_t nowMs, Changes &changes);
  void Record(const AlarmRow &row, const std::string &action, const std::string &user,
              std::int64_t nowMs, Changes &changes);
  bool InGroups(const RuleConfig &rule, const std::string &uid, std::int64_t atMs) const;

  std::vector<RuleConfig> rules_;
  const ZoneState &zones_;
  const Registry &registry_;
  std::map<std::int64_t, AlarmRow> open_;
  std::map<std::string, std::int64_t> byCause_;
  std::int64_t lastId_ = 0;
  std::size_t cleared_ = 0; // since the start, for the metrics
};

} // namespace zqsite

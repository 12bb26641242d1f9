/*
 * Turns site records into JSON and folds several passes of changes into one. Event JSON leaves
 * empty fields out, while alarm JSON keeps the key and gives null. The alarm state words come from
 * one function, which parsing also uses, so writing and reading agree.
 */
#include "storage/site_records.h"

#include "time_text.h"

namespace zqsite {

namespace {
nlohmann::json TimeOrNull(const std::optional<std::int64_t> &ms) {
  return ms ? nlohmann::json(IsoMillis(*ms)) : nlohmann::json(nullptr);
}
nlohmann::json TextOrNull(const std::string &s) {
  return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s);
}
} // namespace

nlohmann::json SiteEvent::Json() const {
  // Starts from extra, so the fixed keys set below win over keys of the same name in it; an extra
  // that is no object is dropped.
  nlohmann::json j = extra.is_object() ? extra : nlohmann::json::object();
  j["id"] = id;
  j["type"] = type;
  j["ts"] = IsoMillis(tsMs);
  if (!uid.empty()) j["uid"] = uid;
  if (!zone.empty()) j["zone"] = zone;
  if (!from.empty()) j["from"] = from;
  if (stale) j["stale"] = true;
  return j;
}

const char *AlarmStateName(AlarmState s) {
  switch (s) {
  case AlarmState::Active: return "active";
  case AlarmState::Acknowledged: return "acknowledged";
  case AlarmState::Cleared: return "cleared";
  }
  return "active";
}

std::optional<AlarmState> ParseAlarmState(const std::string &text) {
  // A new state has to be added here as well as to the switch, or its name would not parse.
  for (AlarmState s : {AlarmState::Active, AlarmState::Acknowledged, AlarmState::Cleared}) {
    if (text == AlarmStateName(s)) return s;
  }
  return std::nullopt;
}

nlohmann::json AlarmRow::Json() const {
  return {{"id", id},
          {"kind", kind},
          {"state", AlarmStateName(state)},
          {"uid", TextOrNull(uid)},
          {"zone", TextOrNull(zone)},
          {"raised", IsoMillis(raisedMs)},
          {"acknowledged", TimeOrNull(ackedMs)},
          {"acknowledged_by", TextOrNull(ackedBy)},
          {"comment", TextOrNull(comment)},
          {"cleared", TimeOrNull(clearedMs)},
          {"detail", detail}};
}

void MergeChanges(Changes &into, const Changes &later) {
  const auto append = [](auto &to, const auto &from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  // Overwrites where a plain map insert would keep the earlier row: alarm 7 active in into and
  // cleared in later ends up cleared.
  const auto replace = [](auto &to, const auto &from) {
    for (const auto &[key, value] : from)
      to.insert_or_assign(key, value);
  };
  replace(into.marks, later.marks);
  append(into.events, later.events);
  append(into.visitOpens, later.visitOpens);
  append(into.visitCloses, later.visitCloses);
  replace(into.tagStates, later.tagStates);
  replace(into.alarms, later.alarms);
  append(into.audit, later.audit);
  append(into.registry, later.registry);
  append(into.users, later.users);
  replace(into.musters, later.musters);
  append(into.zoneEdits, later.zoneEdits);
  // A later pass without a plan or image leaves the earlier one in place.
  if (later.plan) into.plan = later.plan;
  if (later.planImage) into.planImage = later.planImage;
  append(into.sessions, later.sessions);
}

} // namespace zqsite

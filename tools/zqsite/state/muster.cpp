/*
 * Takes the people on site as a list at the start, ticks them off from reads at muster points, and
 * freezes the result into a report at the end. Start fills current_, OnRead marks its entries, and
 * End copies it out and empties it, so a muster runs exactly while current_ holds a row. Effects
 * go into the caller's Changes as a whole row, audit entries and events; nothing here writes to
 * storage itself. Status and the two report methods build their output from the same JSON entries.
 */
#include "state/muster.h"

#include "csv_text.h"
#include "time_text.h"

namespace zqsite {

// Start counts on from lastId, so a restored 7 makes the next muster 8.
void Muster::Restore(const std::optional<MusterRow> &open, std::int64_t lastId) {
  current_ = open;
  lastId_ = lastId;
}

void Muster::Event(const std::string &what, std::int64_t nowMs, Changes &changes,
                   nlohmann::json extra) const {
  SiteEvent e;
  e.type = "muster";
  e.tsMs = nowMs;
  // The id is taken from current_, so Start has to set current_ before it calls this and End may
  // reset it only afterwards.
  extra["muster"] = current_ ? current_->id : 0;
  extra["what"] = what;
  e.extra = std::move(extra);
  changes.events.push_back(std::move(e));
}

bool Muster::Start(const std::string &user, std::int64_t nowMs, Changes &changes) {
  if (current_) return false;
  MusterRow row;
  row.id = ++lastId_;
  row.startedMs = nowMs;
  row.startedBy = user;
  for (const auto &uid : zones_.OnSite()) {
    // The holder's label and group are copied into the entry, so a later change in the registry
    // does not alter this muster's list.
    const RegistryRow *holder = registry_.At(uid, nowMs);
    row.list.push_back({{"uid", uid},
                        {"label", holder != nullptr ? holder->label : ""},
                        {"group", holder != nullptr ? holder->group : ""},
                        {"accounted_ms", nullptr},
                        {"at", nullptr}});
  }
  current_ = row;
  changes.musters[row.id] = row;
  changes.audit.push_back(
      {nowMs, user, "muster.started", {{"muster", row.id}, {"total", row.list.size()}}});
  Event("started", nowMs, changes, {{"total", row.list.size()}});
  return true;
}

void Muster::OnRead(const std::string &uid, int zone, std::int64_t tsMs, bool stale,
                    Changes &changes) {
  // The zone test has to come before the index below, since a reader without a zone gives -1. A
  // read made before the start proves nothing about this muster, even when it arrives while the
  // muster runs.
  if (!current_ || stale || zone < 0 || tsMs < current_->startedMs) return;
  const auto &rule = zones_.Zones()[static_cast<std::size_t>(zone)];
  if (rule.kind != ZoneKind::MusterPoint) return;
  for (auto &entry : current_->list) {
    // An entry already accounted for is passed over, so the first muster point read keeps its time
    // and place.
    if (entry["uid"] != uid || !entry["accounted_ms"].is_null()) continue;
    entry["accounted_ms"] = tsMs;
    entry["at"] = rule.id;
    // The whole row is stored under its id, so several people ticked off in one pass leave a
    // single row with the latest list.
    changes.musters[current_->id] = *current_;
    Event("accounted", tsMs, changes, {{"uid", uid}, {"zone", rule.id}});
    return;
  }
}

std::optional<MusterRow> Muster::End(const std::string &user, std::int64_t nowMs,
                                     Changes &changes) {
  if (!current_) return std::nullopt;
  current_->endedMs = nowMs;
  for (auto &entry : current_->list) {
    // The last known place is written into the row now, because ReportJson is static and cannot
    // ask the zone state later.
    if (entry["accounted_ms"].is_null()) {
      const nlohmann::json where = LastWhere(entry["uid"]);
      entry["last_zone"] = where["last_zone"];
      entry["last_seen"] = where["last_seen"];
    }
  }
  MusterRow done = *current_;
  changes.musters[done.id] = done;
  changes.audit.push_back({nowMs, user, "muster.ended", {{"muster", done.id}}});
  Event("ended", nowMs, changes, {{"report", ReportJson(done)}});
  current_.reset();
  return done;
}

nlohmann::json Muster::LastWhere(const std::string &uid) const {
  const TagTrack *t = zones_.Find(uid);
  if (t == nullptr) return {{"last_zone", nullptr}, {"last_seen", nullptr}};
  // Someone in no zone at present is reported at the one they were in last: zone -1 with lastZone
  // 2 gives the id of zone 2.
  const int z = t->zone >= 0 ? t->zone : t->lastZone;
  return {{"last_zone", z >= 0 ? nlohmann::json(zones_.Zones()[static_cast<std::size_t>(z)].id)
                               : nlohmann::json(nullptr)},
          {"last_seen", IsoMillis(t->lastSeenMs)}};
}

nlohmann::json Muster::Status(std::int64_t nowMs) const {
  if (!current_) return {{"state", "idle"}};
  nlohmann::json missing = nlohmann::json::array();
  std::size_t accounted = 0;
  for (const auto &entry : current_->list) {
    if (!entry["accounted_ms"].is_null()) {
      ++accounted;
      continue;
    }
    nlohmann::json m = LastWhere(entry["uid"]);
    m["uid"] = entry["uid"];
    m["label"] = entry["label"];
    missing.push_back(std::move(m));
  }
  const std::size_t total = current_->list.size();
  // An empty list counts as complete instead of dividing by zero: 3 of 4 gives 75, 0 of 0 gives
  // 100.
  return {{"state", "running"},
          {"id", current_->id},
          {"started", IsoMillis(current_->startedMs)},
          {"elapsed_s", static_cast<double>(nowMs - current_->startedMs) / 1000.0},
          {"total", total},
          {"accounted", accounted},
          {"percent", total == 0
                          ? 100.0
                          : 100.0 * static_cast<double>(accounted) / static_cast<double>(total)},
          {"missing", missing}};
}

nlohmann::json Muster::ReportJson(const MusterRow &row) {
  nlohmann::json people = nlohmann::json::array();
  std::size_t accounted = 0;
  for (const auto &entry : row.list) {
    const bool ok = !entry["accounted_ms"].is_null();
    accounted += ok ? 1 : 0;
    // value() supplies null for a key the entry lacks; End adds last_zone and last_seen just for
    // people not accounted for.
    people.push_back(
        {{"uid", entry["uid"]},
         {"label", entry["label"]},
         {"accounted", ok},
         {"at", entry.value("at", nlohmann::json(nullptr))},
         {"when", ok ? nlohmann::json(IsoMillis(entry["accounted_ms"].get<std::int64_t>()))
                     : nlohmann::json(nullptr)},
         {"last_zone", entry.value("last_zone", nlohmann::json(nullptr))},
         {"last_seen", entry.value("last_seen", nlohmann::json(nullptr))}});
  }
  return {
      {"id", row.id},
      {"started", IsoMillis(row.startedMs)},
      {"ended", row.endedMs ? nlohmann::json(IsoMillis(*row.endedMs)) : nlohmann::json(nullptr)},
      {"started_by", row.startedBy},
      {"total", row.list.size()},
      {"accounted", accounted},
      {"people", people}};
}

std::string Muster::ReportCsv(const MusterRow &row) {
  std::string out = "uid,label,accounted,at,when,last_zone,last_seen\r\n";
  const nlohmann::json report = ReportJson(row); // outlives the loop over its people
  for (const auto &p : report["people"]) {
    // Null fields become empty cells, since get<std::string>() throws on a null.
    auto text = [&](const char *key) {
      return p[key].is_string() ? p[key].get<std::string>() : std::string();
    };
    out += CsvRow({text("uid"), text("label"), p["accounted"].get<bool>() ? "yes" : "no",
                   text("at"), text("when"), text("last_zone"), text("last_seen")});
  }
  return out;
}

} // namespace zqsite

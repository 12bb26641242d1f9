/*
 * Holds the DDL for the PostgreSQL store and the arithmetic that maps times to daily partitions.
 * The schema step creates visits and events as parent tables without partitions, so the statement
 * from CreatePartitionSql must have run for a day before a row of that day can be inserted. A
 * partition's name and its bounds both come from the day number that PartitionDay yields, which
 * keeps the two in step.
 */
#include "storage/pg_schema.h"

#include "storage/site_records.h"

#include <chrono>
#include <cstdio>

namespace zqsite::pg {

namespace {

// Visits still open when their day is dropped move to visits_kept, so a tag
// that never left keeps its visit as it would in SQLite. The tag and zone
// indexes carry the rest of a visit: a tag's month and a zone's occupants
// are read from the index alone, not from a heap page per visit.
constexpr const char *kV1 = R"sql(
CREATE TABLE marks(gw TEXT NOT NULL, epoch TEXT NOT NULL, seq BIGINT NOT NULL,
  PRIMARY KEY(gw, epoch));
CREATE TABLE events(id BIGINT NOT NULL, ts_ms BIGINT NOT NULL, type TEXT NOT NULL,
  body TEXT NOT NULL, PRIMARY KEY(id, ts_ms)) PARTITION BY RANGE (ts_ms);
CREATE TABLE visits(id BIGINT NOT NULL, uid TEXT NOT NULL, zone TEXT NOT NULL,
  entered_ms BIGINT NOT NULL, left_ms BIGINT, PRIMARY KEY(id, entered_ms))
  PARTITION BY RANGE (entered_ms);
CREATE INDEX visits_uid ON visits(uid, entered_ms) INCLUDE (zone, left_ms);
CREATE INDEX visits_zone ON visits(zone, left_ms) INCLUDE (uid, entered_ms);
CREATE INDEX visits_open ON visits(entered_ms) WHERE left_ms IS NULL;
CREATE TABLE visits_kept(id BIGINT PRIMARY KEY, uid TEXT NOT NULL, zone TEXT NOT NULL,
  entered_ms BIGINT NOT NULL, left_ms BIGINT);
CREATE INDEX visits_kept_uid ON visits_kept(uid, entered_ms);
CREATE INDEX visits_kept_zone ON visits_kept(zone, left_ms);
CREATE TABLE tag_state(uid TEXT PRIMARY KEY, on_site BOOLEAN NOT NULL, zone TEXT NOT NULL,
  since_ms BIGINT NOT NULL, last_seen_ms BIGINT NOT NULL, last_zone TEXT NOT NULL,
  visit_id BIGINT NOT NULL);
CREATE TABLE alarms(id BIGINT PRIMARY KEY, day BIGINT NOT NULL, kind TEXT NOT NULL,
  state TEXT NOT NULL, cause TEXT NOT NULL, uid TEXT NOT NULL, zone TEXT NOT NULL,
  raised_ms BIGINT NOT NULL, acked_ms BIGINT, acked_by TEXT NOT NULL, comment TEXT NOT NULL,
  cleared_ms BIGINT, condition_ended BOOLEAN NOT NULL, detail TEXT NOT NULL);
CREATE INDEX alarms_state ON alarms(state, id);
CREATE INDEX alarms_day ON alarms(day);
CREATE TABLE audit(id BIGSERIAL PRIMARY KEY, day BIGINT NOT NULL, ts_ms BIGINT NOT NULL,
  user_name TEXT NOT NULL, action TEXT NOT NULL, detail TEXT NOT NULL);
CREATE INDEX audit_day ON audit(day);
CREATE TABLE registry(uid TEXT NOT NULL, valid_from_ms BIGINT NOT NULL, label TEXT NOT NULL,
  grp TEXT NOT NULL, PRIMARY KEY(uid, valid_from_ms));
CREATE TABLE users(name TEXT PRIMARY KEY, role TEXT NOT NULL, hash TEXT NOT NULL);
CREATE TABLE musters(id BIGINT PRIMARY KEY, day BIGINT NOT NULL, started_ms BIGINT NOT NULL,
  ended_ms BIGINT, started_by TEXT NOT NULL, list TEXT NOT NULL);
CREATE TABLE zone_edits(id TEXT PRIMARY KEY, name TEXT NOT NULL, capacity INTEGER NOT NULL);
CREATE TABLE plan(one INTEGER PRIMARY KEY CHECK(one = 1), width INTEGER NOT NULL,
  height INTEGER NOT NULL, shapes TEXT NOT NULL);
CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, user_name TEXT NOT NULL, csrf TEXT NOT NULL,
  expires_ms BIGINT NOT NULL);
CREATE TABLE plan_image(one INTEGER PRIMARY KEY CHECK(one = 1), content_type TEXT NOT NULL,
  bytes BYTEA NOT NULL);
)sql";

} // namespace

const std::vector<SchemaStep> &Steps() {
  static const std::vector<SchemaStep> steps = {{1, kV1}};
  return steps;
}

std::int64_t PartitionDay(std::int64_t ms) {
  // Integer division truncates toward zero, so times before 1970 are rounded away from it instead:
  // with 86400000 ms to a day, -1 gives day -1 and -86400001 gives day -2, while 0 to 86399999
  // give day 0.
  return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

std::string PartitionName(const std::string &table, std::int64_t day) {
  // Days count from 1970-01-01 with no time zone applied, so a partition runs from midnight to
  // midnight UTC: day 20799 of visits is named visits_2026_12_12.
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  char text[48];
  std::snprintf(text, sizeof text, "%d_%02u_%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return "\"" + table + "_" + text + "\"";
}

std::string CreatePartitionSql(const std::string &table, std::int64_t day) {
  // PostgreSQL includes the FROM bound and excludes the TO bound, so neighbouring days share a
  // number without overlapping: day 0 ends before 86400000 and day 1 starts at it. IF NOT EXISTS
  // goes by the name alone, so repeating the statement for a day already made does nothing.
  return "CREATE TABLE IF NOT EXISTS " + PartitionName(table, day) + " PARTITION OF " + table +
         " FOR VALUES FROM (" + std::to_string(day * kMsPerDay) + ") TO (" +
         std::to_string((day + 1) * kMsPerDay) + ")";
}

} // namespace zqsite::pg

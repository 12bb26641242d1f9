/*
 * Keeps a site's records in one SQLite file through two connections: a writer guarded by
 * writeMutex_ and a query-only reader guarded by readMutex_. The constructor opens the writer,
 * brings the schema up to date and only then opens the reader. Commit stores one Changes as a
 * single transaction, so a pass is kept whole or not at all, and Load reads back what a restart
 * needs. The query methods use the reader and see the last committed state. Statement carries the
 * bound values and turns prepare and step errors into exceptions.
 */
#include "storage/sqlite_storage.h"

#include "storage/schema_steps.h"

#include <zqtool/json_text.h>

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

namespace zqsite {

namespace {

// Step 1 is the schema as it was before steps were counted, written so that
// it is a no-op on such a database: those upgrade like any other.
constexpr const char *kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS marks(gw TEXT NOT NULL, epoch TEXT NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(gw, epoch)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, day INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL, type TEXT NOT NULL, body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_day ON events(day);
CREATE TABLE IF NOT EXISTS visits(id INTEGER PRIMARY KEY, day INTEGER NOT NULL,
  uid TEXT NOT NULL, zone TEXT NOT NULL, entered_ms INTEGER NOT NULL, left_ms INTEGER);
CREATE INDEX IF NOT EXISTS visits_uid ON visits(uid, entered_ms);
CREATE INDEX IF NOT EXISTS visits_entered ON visits(entered_ms);
CREATE INDEX IF NOT EXISTS visits_day ON visits(day);
CREATE TABLE IF NOT EXISTS tag_state(uid TEXT PRIMARY KEY, on_site INTEGER NOT NULL,
  zone TEXT NOT NULL, since_ms INTEGER NOT NULL, last_seen_ms INTEGER NOT NULL,
  last_zone TEXT NOT NULL, visit_id INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS alarms(id INTEGER PRIMARY KEY, day INTEGER NOT NULL,
  kind TEXT NOT NULL, state TEXT NOT NULL, cause TEXT NOT NULL, uid TEXT NOT NULL,
  zone TEXT NOT NULL, raised_ms INTEGER NOT NULL, acked_ms INTEGER, acked_by TEXT NOT NULL,
  comment TEXT NOT NULL, cleared_ms INTEGER, condition_ended INTEGER NOT NULL, detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS alarms_state ON alarms(state, id);
CREATE INDEX IF NOT EXISTS alarms_day ON alarms(day);
CREATE TABLE IF NOT EXISTS audit(id INTEGER PRIMARY KEY, day INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL, user TEXT NOT NULL, action TEXT NOT NULL, detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS audit_day ON audit(day);
CREATE TABLE IF NOT EXISTS registry(uid TEXT NOT NULL, valid_from_ms INTEGER NOT NULL,
  label TEXT NOT NULL, grp TEXT NOT NULL, PRIMARY KEY(uid, valid_from_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, role TEXT NOT NULL,
  hash TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS musters(id INTEGER PRIMARY KEY, day INTEGER NOT NULL,
  started_ms INTEGER NOT NULL, ended_ms INTEGER, started_by TEXT NOT NULL, list TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS zone_edits(id TEXT PRIMARY KEY, name TEXT NOT NULL,
  capacity INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS plan(one INTEGER PRIMARY KEY CHECK(one = 1), width INTEGER NOT NULL,
  height INTEGER NOT NULL, shapes TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(token_hash TEXT PRIMARY KEY, user TEXT NOT NULL,
  csrf TEXT NOT NULL, expires_ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS plan_image(one INTEGER PRIMARY KEY CHECK(one = 1),
  content_type TEXT NOT NULL, bytes BLOB NOT NULL);
)sql";

// A zone's visits (occupants: left_ms IS NULL) without a scan of every visit.
constexpr const char *kSchemaV2 = R"sql(
CREATE INDEX IF NOT EXISTS visits_zone ON visits(zone, left_ms);
)sql";

// In ascending order, with new steps added at the end: a database already at version 2 skips both
// entries, so a change to their SQL would not reach it. A step 3 would run alone there.
const std::vector<SchemaStep> &SqliteSteps() {
  static const std::vector<SchemaStep> steps = {{1, kSchemaV1}, {2, kSchemaV2}};
  return steps;
}

// Rows removed per statement by retention: small enough that a commit
// from the pipeline waits a few milliseconds at most.
constexpr int kRetentionSlice = 5000;

[[noreturn]] void Fail(sqlite3 *db, const std::string &what) {
  throw std::runtime_error("storage: " + what + ": " + sqlite3_errmsg(db));
}

void Exec(sqlite3 *db, const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(std::string("storage: ") + why);
  }
}

// One prepared statement, bound by position from 1.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) Fail(db, sql);
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  Statement &Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Statement &Bind(int i, const std::string &v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Alarms needs that: it binds a
    // temporary string that is gone before the first Step. An empty string is bound as empty text,
    // not NULL, as the NOT NULL columns require.
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement &BindBlob(int i, const std::string &v) {
    sqlite3_bind_blob64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  // An empty optional becomes SQL NULL, which MaybeInt turns back into nullopt. Load finds a
  // running muster by that NULL in ended_ms.
  Statement &Bind(int i, const std::optional<std::int64_t> &v) {
    if (v)
      sqlite3_bind_int64(st_, i, *v);
    else
      sqlite3_bind_null(st_, i);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail(db_, "step");
    return false;
  }
  // For statements that return no rows. The reset readies the statement for the next record, and a
  // parameter then left unbound is NULL, not the previous record's value.
  void Run() {
    Step();
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  std::int64_t Int(int c) const { return sqlite3_column_int64(st_, c); }
  // SQLite reads NULL as the integer 0, so the type is asked first; an open visit would otherwise
  // seem to have ended at time 0.
  std::optional<std::int64_t> MaybeInt(int c) const {
    if (sqlite3_column_type(st_, c) == SQLITE_NULL) return std::nullopt;
    return Int(c);
  }
  std::string Text(int c) const {
    // The text is fetched before its length, because the fetch may convert the value and change
    // the byte count. Copying by length keeps zero bytes, so PlanImage can read a blob this way.
    const auto *p = sqlite3_column_text(st_, c);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char *>(p),
                                      static_cast<std::size_t>(sqlite3_column_bytes(st_, c)));
  }

private:
  sqlite3 *db_;
  sqlite3_stmt *st_ = nullptr;
};

// Steps and version number are committed together, so a failure, or a database newer than the
// program, leaves the schema as it was. A file at version 1 runs step 2 and is stored as 2; one
// without a version row counts as 0 and runs both.
SchemaChange Migrate(sqlite3 *db, const std::string &path) {
  // BEGIN IMMEDIATE: two programs starting on one file migrate one after
  // the other, and the second finds the work done.
  Exec(db, "BEGIN IMMEDIATE");
  try {
    Exec(db, "CREATE TABLE IF NOT EXISTS zqsite_schema(one INTEGER PRIMARY KEY CHECK(one = 1), "
             "version INTEGER NOT NULL)");
    int found = 0;
    {
      Statement s(db, "SELECT version FROM zqsite_schema");
      if (s.Step()) found = static_cast<int>(s.Int(0));
    }
    const SchemaChange change = ApplySchemaSteps(
        found, SqliteSteps(), path, [db](const SchemaStep &step) { Exec(db, step.sql); });
    Statement put(db, "INSERT OR REPLACE INTO zqsite_schema(one, version) VALUES(1, ?)");
    put.Bind(1, std::int64_t{change.to}).Run();
    Exec(db, "COMMIT");
    return change;
  } catch (...) {
    // Plain sqlite3_exec, not Exec: a ROLLBACK that fails, say because SQLite has already rolled
    // back, must not replace the first error.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

sqlite3 *Open(const std::string &path, bool create) {
  sqlite3 *db = nullptr;
  // NOMUTEX turns off SQLite's own lock on the connection, so the methods must hold the mutex that
  // belongs to it.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("storage: cannot open " + path + ": " + why);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// Reads by position the columns kAlarmColumns lists, so the two change together: a column added in
// the middle shifts the numbers after it. Damaged values do not stop a load: an unknown state
// reads as active, unreadable detail as an empty object.
AlarmRow AlarmFrom(const Statement &s) {
  AlarmRow a;
  a.id = s.Int(0);
  a.kind = s.Text(1);
  a.state = ParseAlarmState(s.Text(2)).value_or(AlarmState::Active);
  a.cause = s.Text(3);
  a.uid = s.Text(4);
  a.zone = s.Text(5);
  a.raisedMs = s.Int(6);
  a.ackedMs = s.MaybeInt(7);
  a.ackedBy = s.Text(8);
  a.comment = s.Text(9);
  a.clearedMs = s.MaybeInt(10);
  a.conditionEnded = s.Int(11) != 0;
  a.detail = nlohmann::json::parse(s.Text(12), nullptr, false);
  if (a.detail.is_discarded()) a.detail = nlohmann::json::object();
  return a;
}

constexpr const char *kAlarmColumns =
    "id, kind, state, cause, uid, zone, raised_ms, acked_ms, acked_by, comment, cleared_ms, "
    "condition_ended, detail";

MusterRow MusterFrom(const Statement &s) {
  MusterRow m;
  m.id = s.Int(0);
  m.startedMs = s.Int(1);
  m.endedMs = s.MaybeInt(2);
  m.startedBy = s.Text(3);
  m.list = nlohmann::json::parse(s.Text(4), nullptr, false);
  if (!m.list.is_array()) m.list = nlohmann::json::array();
  return m;
}

std::int64_t MaxId(sqlite3 *db, const char *table) {
  Statement s(db, (std::string("SELECT coalesce(max(id), 0) FROM ") + table).c_str());
  return s.Step() ? s.Int(0) : 0;
}

} // namespace

SqliteStorage::SqliteStorage(const std::string &path) {
  writer_ = Open(path, true);
  try {
    // WAL lets the reader go on with the last committed state while the writer works. With
    // synchronous NORMAL a power cut can undo the latest commits but does not corrupt the file.
    Exec(writer_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    schema_ = Migrate(writer_, path);
    reader_ = Open(path, false);
    Exec(reader_, "PRAGMA query_only=ON;");
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so both handles are
    // closed here.
    sqlite3_close(reader_);
    sqlite3_close(writer_);
    throw;
  }
}

SqliteStorage::~SqliteStorage() {
  sqlite3_close(reader_);
  sqlite3_close(writer_);
}

// Uses the writer because it also deletes expired sessions, which the query-only reader would
// refuse. Rows built from braces fill their fields by position, so the column order of each such
// SELECT has to match the struct.
SavedState SqliteStorage::Load() {
  std::lock_guard lock(writeMutex_);
  SavedState out;
  for (Statement s(writer_, "SELECT gw, epoch, seq FROM marks"); s.Step();)
    out.marks[{s.Text(0), s.Text(1)}] = s.Int(2);
  for (Statement s(writer_, "SELECT uid, on_site, zone, since_ms, last_seen_ms, last_zone, "
                            "visit_id FROM tag_state WHERE on_site = 1");
       s.Step();)
    out.tags.push_back(
        {s.Text(0), s.Int(1) != 0, s.Text(2), s.Int(3), s.Int(4), s.Text(5), s.Int(6)});
  for (Statement s(writer_, (std::string("SELECT ") + kAlarmColumns +
                             " FROM alarms WHERE state != 'cleared' ORDER BY id")
                                .c_str());
       s.Step();)
    out.openAlarms.push_back(AlarmFrom(s));
  for (Statement s(writer_, "SELECT uid, valid_from_ms, label, grp FROM registry"); s.Step();)
    out.registry.push_back({s.Text(0), s.Int(1), s.Text(2), s.Text(3)});
  for (Statement s(writer_, "SELECT name, role, hash FROM users"); s.Step();)
    out.users.push_back({s.Text(0), s.Text(1), s.Text(2), false});
  {
    Statement s(writer_, "SELECT id, started_ms, ended_ms, started_by, list FROM musters "
                         "WHERE ended_ms IS NULL ORDER BY id DESC LIMIT 1");
    if (s.Step()) out.openMuster = MusterFrom(s);
  }
  for (Statement s(writer_, "SELECT id, name, capacity FROM zone_edits"); s.Step();)
    out.zoneEdits.push_back({s.Text(0), s.Text(1), static_cast<int>(s.Int(2))});
  {
    Statement s(writer_, "SELECT width, height, shapes FROM plan");
    if (s.Step()) {
      PlanRow p{static_cast<int>(s.Int(0)), static_cast<int>(s.Int(1)),
                nlohmann::json::parse(s.Text(2), nullptr, false)};
      if (!p.shapes.is_array()) p.shapes = nlohmann::json::array();
      out.plan = std::move(p);
    }
  }
  {
    Statement s(writer_, "SELECT content_type FROM plan_image");
    if (s.Step()) out.planImageType = s.Text(0);
  }
  {
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Deleting first means the SELECT below needs no time test. A session that expires exactly now
    // is kept, as the comparison is strict.
    Statement drop(writer_, "DELETE FROM sessions WHERE expires_ms < ?");
    drop.Bind(1, static_cast<std::int64_t>(nowMs)).Run();
    for (Statement s(writer_, "SELECT token_hash, user, csrf, expires_ms FROM sessions"); s.Step();)
      out.sessions.push_back({s.Text(0), s.Text(1), s.Text(2), s.Int(3), false});
  }
  out.lastEventId = MaxId(writer_, "events");
  out.lastVisitId = MaxId(writer_, "visits");
  out.lastAlarmId = MaxId(writer_, "alarms");
  out.lastMusterId = MaxId(writer_, "musters");
  return out;
}

// A repeated id in events or visits fails on the primary key and undoes the whole pass; tables
// written with OR REPLACE or an upsert take the new row. After a failure c is unchanged and can be
// committed again.
void SqliteStorage::Commit(const Changes &c) {
  if (c.Empty()) return;
  std::lock_guard lock(writeMutex_);
  // IMMEDIATE takes the write lock at the start, so a wait for another writer happens here, not
  // halfway through. A failed BEGIN leaves nothing to roll back, hence its place before the try.
  Exec(writer_, "BEGIN IMMEDIATE");
  try {
    {
      Statement s(writer_, "INSERT INTO marks(gw, epoch, seq) VALUES(?, ?, ?) "
                           "ON CONFLICT(gw, epoch) DO UPDATE SET seq = excluded.seq");
      for (const auto &[key, seq] : c.marks)
        s.Bind(1, key.first).Bind(2, key.second).Bind(3, seq).Run();
    }
    if (!c.events.empty()) {
      // The body holds the complete JSON, id included, so EventsAfter can return the text as it
      // is. The day is a whole division: 1700000000000 / 86400000 gives 19675, which
      // DropDaysBefore compares.
      Statement s(writer_, "INSERT INTO events(id, day, ts_ms, type, body) VALUES(?, ?, ?, ?, ?)");
      for (const SiteEvent &e : c.events)
        s.Bind(1, e.id)
            .Bind(2, DayOf(e.tsMs))
            .Bind(3, e.tsMs)
            .Bind(4, e.type)
            .Bind(5, zqtool::JsonText(e.Json()))
            .Run();
    }
    // Opens go before closes: a visit that began and ended within one Changes needs its row before
    // the UPDATE can find it. The other way round the UPDATE would match nothing, without an
    // error, and the visit would stay open.
    if (!c.visitOpens.empty()) {
      Statement s(writer_,
                  "INSERT INTO visits(id, day, uid, zone, entered_ms) VALUES(?, ?, ?, ?, ?)");
      for (const VisitOpen &v : c.visitOpens)
        s.Bind(1, v.id)
            .Bind(2, DayOf(v.enteredMs))
            .Bind(3, v.uid)
            .Bind(4, v.zone)
            .Bind(5, v.enteredMs)
            .Run();
    }
    if (!c.visitCloses.empty()) {
      Statement s(writer_, "UPDATE visits SET left_ms = ? WHERE id = ?");
      for (const VisitClose &v : c.visitCloses)
        s.Bind(1, v.leftMs).Bind(2, v.id).Run();
    }
    if (!c.tagStates.empty()) {
      Statement s(writer_, "INSERT OR REPLACE INTO tag_state(uid, on_site, zone, since_ms, "
                           "last_seen_ms, last_zone, visit_id) VALUES(?, ?, ?, ?, ?, ?, ?)");
      for (const auto &[uid, t] : c.tagStates)
        s.Bind(1, uid)
            .Bind(2, t.onSite ? 1 : 0)
            .Bind(3, t.zone)
            .Bind(4, t.sinceMs)
            .Bind(5, t.lastSeenMs)
            .Bind(6, t.lastZone)
            .Bind(7, t.visitId)
            .Run();
    }
    if (!c.alarms.empty()) {
      // The whole row is replaced, so each AlarmRow must be complete, not just the changed fields.
      // Its day comes from raisedMs, so acknowledging or clearing an alarm does not move it to a
      // later day for retention.
      Statement s(writer_, "INSERT OR REPLACE INTO alarms(id, day, kind, state, cause, uid, zone, "
                           "raised_ms, acked_ms, acked_by, comment, cleared_ms, condition_ended, "
                           "detail) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      for (const auto &[id, a] : c.alarms)
        s.Bind(1, id)
            .Bind(2, DayOf(a.raisedMs))
            .Bind(3, a.kind)
            .Bind(4, std::string(AlarmStateName(a.state)))
            .Bind(5, a.cause)
            .Bind(6, a.uid)
            .Bind(7, a.zone)
            .Bind(8, a.raisedMs)
            .Bind(9, a.ackedMs)
            .Bind(10, a.ackedBy)
            .Bind(11, a.comment)
            .Bind(12, a.clearedMs)
            .Bind(13, a.conditionEnded ? 1 : 0)
            .Bind(14, zqtool::JsonText(a.detail))
            .Run();
    }
    if (!c.audit.empty()) {
      Statement s(writer_,
                  "INSERT INTO audit(day, ts_ms, user, action, detail) VALUES(?, ?, ?, ?, ?)");
      for (const AuditRow &a : c.audit)
        s.Bind(1, DayOf(a.tsMs))
            .Bind(2, a.tsMs)
            .Bind(3, a.user)
            .Bind(4, a.action)
            .Bind(5, zqtool::JsonText(a.detail))
            .Run();
    }
    if (!c.registry.empty()) {
      // The key is uid plus valid_from_ms: a UID issued again at a new time adds a row, while the
      // same pair replaces label and group.
      Statement s(
          writer_,
          "INSERT OR REPLACE INTO registry(uid, valid_from_ms, label, grp) VALUES(?, ?, ?, ?)");
      for (const RegistryRow &r : c.registry)
        s.Bind(1, r.uid).Bind(2, r.validFromMs).Bind(3, r.label).Bind(4, r.group).Run();
    }
    if (!c.users.empty()) {
      Statement put(writer_, "INSERT OR REPLACE INTO users(name, role, hash) VALUES(?, ?, ?)");
      Statement drop(writer_, "DELETE FROM users WHERE name = ?");
      // Applied in list order, so the last row for a name decides: removed and then added again
      // leaves the user in place.
      for (const UserRow &u : c.users) {
        if (u.removed)
          drop.Bind(1, u.name).Run();
        else
          put.Bind(1, u.name).Bind(2, u.role).Bind(3, u.hash).Run();
      }
    }
    if (!c.musters.empty()) {
      Statement s(writer_, "INSERT OR REPLACE INTO musters(id, day, started_ms, ended_ms, "
                           "started_by, list) VALUES(?, ?, ?, ?, ?, ?)");
      for (const auto &[id, m] : c.musters)
        s.Bind(1, id)
            .Bind(2, DayOf(m.startedMs))
            .Bind(3, m.startedMs)
            .Bind(4, m.endedMs)
            .Bind(5, m.startedBy)
            .Bind(6, zqtool::JsonText(m.list))
            .Run();
    }
    if (!c.zoneEdits.empty()) {
      Statement s(writer_, "INSERT OR REPLACE INTO zone_edits(id, name, capacity) VALUES(?, ?, ?)");
      for (const ZoneEditRow &z : c.zoneEdits)
        s.Bind(1, z.id).Bind(2, z.name).Bind(3, std::int64_t{z.capacity}).Run();
    }
    if (c.plan) {
      Statement s(writer_,
                  "INSERT OR REPLACE INTO plan(one, width, height, shapes) VALUES(1, ?, ?, ?)");
      s.Bind(1, std::int64_t{c.plan->width})
          .Bind(2, std::int64_t{c.plan->height})
          .Bind(3, zqtool::JsonText(c.plan->shapes))
          .Run();
    }
    if (!c.sessions.empty()) {
      Statement put(writer_, "INSERT OR REPLACE INTO sessions(token_hash, user, csrf, expires_ms) "
                             "VALUES(?, ?, ?, ?)");
      Statement drop(writer_, "DELETE FROM sessions WHERE token_hash = ?");
      for (const SessionRow &r : c.sessions) {
        if (r.removed)
          drop.Bind(1, r.tokenHash).Run();
        else
          put.Bind(1, r.tokenHash).Bind(2, r.user).Bind(3, r.csrf).Bind(4, r.expiresMs).Run();
      }
    }
    if (c.planImage) {
      Statement s(writer_,
                  "INSERT OR REPLACE INTO plan_image(one, content_type, bytes) VALUES(1, ?, ?)");
      s.Bind(1, c.planImage->contentType).BindBlob(2, c.planImage->bytes).Run();
    }
    Exec(writer_, "COMMIT");
  } catch (...) {
    sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Picks visits that overlap the span, not just those that began in it. With fromMs 1000 and toMs
// 2000, one from 500 to 1000 counts, as does one from 1999 still open; one entered at 2000 does
// not. The callback runs with readMutex_ held, so a slow one holds up the other queries.
void SqliteStorage::Visits(const VisitQuery &q, const std::function<bool(const Visit &)> &visit) {
  std::lock_guard lock(readMutex_);
  std::string sql = "SELECT uid, zone, entered_ms, left_ms FROM visits WHERE entered_ms < ? AND "
                    "(left_ms IS NULL OR left_ms >= ?)";
  // The numbers are fixed: zone is parameter 4 even when there is no uid and 3 is absent, so the
  // binds below need no counting.
  if (!q.uid.empty()) sql += " AND uid = ?3";
  if (!q.zone.empty()) sql += " AND zone = ?4";
  // With one uid both orders mean the same; naming uid first matches the visits_uid index, which
  // can then supply the order without a sort.
  sql += q.uid.empty() ? " ORDER BY entered_ms" : " ORDER BY uid, entered_ms";
  if (q.limit > 0) sql += " LIMIT " + std::to_string(q.limit);
  Statement s(reader_, sql.c_str());
  s.Bind(1, q.toMs).Bind(2, q.fromMs);
  if (!q.uid.empty()) s.Bind(3, q.uid);
  if (!q.zone.empty()) s.Bind(4, q.zone);
  while (s.Step()) {
    if (!visit({s.Text(0), s.Text(1), s.Int(2), s.MaybeInt(3)})) break;
  }
}

// Oldest first and strictly after id, so the last id received continues the list: with 3, 4 and 6
// stored, id 3 and limit 1 give 4. A limit of 0 returns nothing here, while in Visits it means no
// limit.
std::vector<std::pair<std::int64_t, std::string>> SqliteStorage::EventsAfter(std::int64_t id,
                                                                             std::size_t limit) {
  std::lock_guard lock(readMutex_);
  std::vector<std::pair<std::int64_t, std::string>> out;
  Statement s(reader_, "SELECT id, body FROM events WHERE id > ? ORDER BY id LIMIT ?");
  s.Bind(1, id).Bind(2, static_cast<std::int64_t>(limit));
  while (s.Step())
    out.emplace_back(s.Int(0), s.Text(1));
  return out;
}

// Newest first, paging down by id: with 9, 7 and 4 in this state, beforeId 9 and limit 1 give 7,
// and 7 then gives 4. The first page needs a beforeId above the highest id.
std::vector<AlarmRow> SqliteStorage::Alarms(AlarmState state, std::int64_t beforeId,
                                            std::size_t limit) {
  std::lock_guard lock(readMutex_);
  std::vector<AlarmRow> out;
  Statement s(reader_, (std::string("SELECT ") + kAlarmColumns +
                        " FROM alarms WHERE state = ? AND id < ? ORDER BY id DESC LIMIT ?")
                           .c_str());
  s.Bind(1, std::string(AlarmStateName(state)))
      .Bind(2, beforeId)
      .Bind(3, static_cast<std::int64_t>(limit));
  while (s.Step())
    out.push_back(AlarmFrom(s));
  return out;
}

std::optional<MusterRow> SqliteStorage::Muster(std::int64_t id) {
  std::lock_guard lock(readMutex_);
  Statement s(reader_,
              "SELECT id, started_ms, ended_ms, started_by, list FROM musters WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return MusterFrom(s);
}

std::vector<nlohmann::json> SqliteStorage::Audit(std::int64_t beforeId, std::size_t limit) {
  std::lock_guard lock(readMutex_);
  std::vector<nlohmann::json> out;
  Statement s(reader_, "SELECT id, ts_ms, user, action, detail FROM audit WHERE id < ? "
                       "ORDER BY id DESC LIMIT ?");
  s.Bind(1, beforeId).Bind(2, static_cast<std::int64_t>(limit));
  while (s.Step()) {
    // Detail that does not parse is given as null, so one damaged row does not lose the page. The
    // time stays a plain number, unlike in AlarmRow::Json.
    nlohmann::json detail = nlohmann::json::parse(s.Text(4), nullptr, false);
    out.push_back({{"id", s.Int(0)},
                   {"ts_ms", s.Int(1)},
                   {"user", s.Text(2)},
                   {"action", s.Text(3)},
                   {"detail", detail.is_discarded() ? nlohmann::json() : detail}});
  }
  return out;
}

std::optional<PlanImageRow> SqliteStorage::PlanImage() {
  std::lock_guard lock(readMutex_);
  Statement s(reader_, "SELECT content_type, bytes FROM plan_image");
  if (!s.Step()) return std::nullopt;
  return PlanImageRow{s.Text(0), s.Text(1)};
}

// One call takes at most 5000 rows from each of the five tables, so old data is gone only when it
// returns 0. With 12000 old events and nothing else, calls return 5000, 5000, 2000 and 0. Rows of
// the given day stay, as does a muster still running. Each DELETE commits by itself, so an error
// leaves the earlier ones done.
std::size_t SqliteStorage::DropDaysBefore(std::int64_t day) {
  // Whole days only, found through each table's day index, a slice at a
  // time: open visits and alarms still open stay whatever their day.
  static const char *const kSlices[] = {
      "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE day < ?1 LIMIT ?2)",
      "DELETE FROM visits WHERE id IN (SELECT id FROM visits WHERE day < ?1 AND left_ms IS NOT "
      "NULL LIMIT ?2)",
      "DELETE FROM alarms WHERE id IN (SELECT id FROM alarms WHERE day < ?1 AND state = "
      "'cleared' LIMIT ?2)",
      "DELETE FROM audit WHERE id IN (SELECT id FROM audit WHERE day < ?1 LIMIT ?2)",
      "DELETE FROM musters WHERE id IN (SELECT id FROM musters WHERE day < ?1 AND ended_ms IS "
      "NOT NULL LIMIT ?2)",
  };
  std::lock_guard lock(writeMutex_);
  std::size_t removed = 0;
  for (const char *sql : kSlices) {
    Statement s(writer_, sql);
    s.Bind(1, day).Bind(2, static_cast<std::int64_t>(kRetentionSlice));
    s.Run();
    // sqlite3_changes tells of the latest change on the connection, so it is read at once, with
    // writeMutex_ still held.
    removed += static_cast<std::size_t>(sqlite3_changes(writer_));
  }
  return removed;
}

} // namespace zqsite

/*
 * Stores the site's state in PostgreSQL and reads it back. Three connections, opened on demand by
 * With, separate commits from queries and from retention; each has its own mutex, so a long report
 * does not hold the writer's. The constructor brings the schema up to date, Load gives the
 * starting state, and Commit saves a batch of changes in one transaction after EnsureDays has made
 * the daily partitions it needs. DropDaysBefore removes old days. The set of days known to have
 * partitions is shared by writer and retention under a mutex of its own.
 */
#include "storage/pg_storage.h"

#include "storage/pg_lease.h"
#include "storage/pg_schema.h"

#include <zqtool/json_text.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <stdexcept>

namespace zqsite {

namespace {

// Schema steps run under this lock, so two services starting on one
// database migrate one after the other.
constexpr std::int64_t kMigrationLock = 0x7a71736974650001;
// Rows removed per statement from the tables retention deletes from.
constexpr int kRetentionSlice = 5000;
// Partition DDL waits at most this long for a lock (a long report holding
// the table): it fails and is tried again rather than queueing commits.
constexpr const char *kDdlLockTimeout = "SET LOCAL lock_timeout = '3s'";

// Escapes every byte outside the unreserved URL characters, so p@ss&1 becomes p%40ss%261. Without
// it an & in a password would start a new parameter and a % would be read as an escape.
std::string PercentEncoded(const std::string &text) {
  static const char *const hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // isalnum is undefined for negative values, which a plain char may hold for bytes above 127;
    // the shifts below need the unsigned value too.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// libpq takes any connection parameter in the URL's query, the password too.
std::string ConnInfo(const std::string &url, const std::string &password) {
  std::string out = url;
  const auto add = [&out](const std::string &param) {
    // The search runs again for each parameter, so the first one added to a bare URL gets the ?
    // and those after it an &.
    out += (out.find('?') == std::string::npos ? '?' : '&') + param;
  };
  // A value already in the URL wins over the default. The password is added last and only when
  // given, so an empty one leaves libpq to its other sources.
  if (out.find("connect_timeout=") == std::string::npos) add("connect_timeout=10");
  if (out.find("application_name=") == std::string::npos) add("application_name=zqsite");
  if (!password.empty()) add("password=" + PercentEncoded(password));
  return out;
}

// libpq's messages end in a newline and may hold tabs.
std::string OneLine(const std::string &text) {
  std::string out;
  for (const char c : text) {
    // A run of newlines and tabs becomes one space, and none is put at the start: "a\n\tb\n" ends
    // as "a b" once the tail is trimmed.
    if (c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

std::int64_t Int(const pqxx::field &f) { return f.as<std::int64_t>(); }
// Keeps SQL NULL apart from 0, which matters for left, acked, cleared and ended times, where NULL
// means it has not happened.
std::optional<std::int64_t> MaybeInt(const pqxx::field &f) {
  if (f.is_null()) return std::nullopt;
  return f.as<std::int64_t>();
}
std::string Text(const pqxx::field &f) { return f.is_null() ? std::string() : f.as<std::string>(); }
// Parsing with exceptions off gives a discarded value for bad or empty text, and the fallback
// replaces it, so one damaged row cannot make a whole load or query fail.
nlohmann::json JsonOf(const pqxx::field &f, nlohmann::json fallback) {
  nlohmann::json j = nlohmann::json::parse(Text(f), nullptr, false);
  return j.is_discarded() ? fallback : j;
}

constexpr const char *kAlarmColumns =
    "id, kind, state, cause, uid, zone, raised_ms, acked_ms, acked_by, comment, cleared_ms, "
    "condition_ended, detail";

// Fields are read by position, so the indexes here must follow the order of kAlarmColumns; a
// column added to one must be added at the same place in the other.
AlarmRow AlarmFrom(const pqxx::row &r) {
  AlarmRow a;
  a.id = Int(r[0]);
  a.kind = Text(r[1]);
  // A state name that cannot be parsed counts as active rather than failing the read.
  a.state = ParseAlarmState(Text(r[2])).value_or(AlarmState::Active);
  a.cause = Text(r[3]);
  a.uid = Text(r[4]);
  a.zone = Text(r[5]);
  a.raisedMs = Int(r[6]);
  a.ackedMs = MaybeInt(r[7]);
  a.ackedBy = Text(r[8]);
  a.comment = Text(r[9]);
  a.clearedMs = MaybeInt(r[10]);
  a.conditionEnded = r[11].as<bool>();
  a.detail = JsonOf(r[12], nlohmann::json::object());
  return a;
}

// Both selects that feed this must name id, started_ms, ended_ms, started_by and list in that
// order.
MusterRow MusterFrom(const pqxx::row &r) {
  MusterRow m;
  m.id = Int(r[0]);
  m.startedMs = Int(r[1]);
  m.endedMs = MaybeInt(r[2]);
  m.startedBy = Text(r[3]);
  m.list = JsonOf(r[4], nlohmann::json::array());
  // The fallback covers only text that does not parse; valid JSON of another type, such as an
  // object, is replaced here so callers can rely on an array.
  if (!m.list.is_array()) m.list = nlohmann::json::array();
  return m;
}

// The day partitions of table by their first day, whatever their names.
std::map<std::int64_t, std::string> DayPartitions(pqxx::work &w, const std::string &table) {
  std::map<std::int64_t, std::string> days;
  const pqxx::result r =
      w.exec_params("SELECT c.relname, pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits i "
                    "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = $1::regclass",
                    table);
  for (const pqxx::row &row : r) {
    // FOR VALUES FROM ('1797033600000') TO (...)
    const std::string bound = Text(row[1]);
    // The first digit or minus sign begins the lower bound, as the words before it hold neither. A
    // default partition's bound has no number and is skipped.
    const auto digits = bound.find_first_of("-0123456789");
    if (digits == std::string::npos) continue;
    // stoll stops at the closing quote: 1797033600000 divided by 86400000 is day 20799. The key
    // comes from the bound, so a renamed partition is still found.
    days[pg::PartitionDay(std::stoll(bound.substr(digits)))] = Text(row[0]);
  }
  return days;
}

// Tag states many rows to a statement: every 30 s the pass saves every
// tag's last-seen time, and at one round trip a row 5,000 tags held the
// pass (and the events behind it) for seconds. The map has each uid once,
// as one INSERT ... ON CONFLICT DO UPDATE needs.
constexpr std::size_t kTagStatesPerStatement = 500;

void UpsertTagStates(pqxx::work &w, const std::map<std::string, TagStateRow> &rows) {
  std::string values;
  std::size_t pending = 0;
  // Sends the rows gathered so far and empties the buffer. The check for none pending keeps the
  // final call from sending a VALUES list with no rows, which is a syntax error.
  const auto send = [&] {
    if (pending == 0) return;
    w.exec0("INSERT INTO tag_state(uid, on_site, zone, since_ms, last_seen_ms, last_zone, "
            "visit_id) VALUES " +
            values +
            " ON CONFLICT(uid) DO UPDATE SET on_site = excluded.on_site, zone = excluded.zone, "
            "since_ms = excluded.since_ms, last_seen_ms = excluded.last_seen_ms, last_zone = "
            "excluded.last_zone, visit_id = excluded.visit_id");
    values.clear();
    pending = 0;
  };
  for (const auto &[uid, t] : rows) {
    // The values are put into the statement's text, so each string must go through quote; the
    // numbers and booleans need none.
    values.append(pending == 0 ? "(" : ",(").append(w.quote(uid));
    values.append(t.onSite ? ",true," : ",false,").append(w.quote(t.zone));
    values.append(",").append(std::to_string(t.sinceMs));
    values.append(",").append(std::to_string(t.lastSeenMs));
    values.append(",").append(w.quote(t.lastZone));
    values.append(",").append(std::to_string(t.visitId)).append(")");
    // With 1,200 tags this sends 500 and 500, and the call after the loop sends the last 200.
    if (++pending == kTagStatesPerStatement) send();
  }
  send();
}

} // namespace

// Runs work on the connection in c, opening it first if it is absent or closed, and turns failures
// into runtime errors that begin with "storage: ". The caller must hold the mutex that guards c,
// since the handle may be replaced here. Work is run once and never repeated; after a failure it
// is for the caller to try again.
template <class F>
auto PgStorage::With(Connection &c, const char *what, bool readOnly, F &&work)
    -> decltype(work(*c)) {
  try {
    if (!c || !c->is_open()) {
      c.reset();
      auto fresh = std::make_unique<pqxx::connection>(conninfo_);
      // The default applies to every transaction of the session, so the server refuses a write
      // through the reader. The handle is set only after this succeeds, so a connection without
      // the setting is never kept.
      if (readOnly) fresh->set_variable("default_transaction_read_only", "on");
      c = std::move(fresh);
    }
    return work(*c);
  } catch (const pqxx::broken_connection &e) {
    // Dropping the dead handle is what makes the next call open a new one. The transaction in work
    // has already been unwound by now, so nothing still refers to the connection.
    c.reset();
    throw std::runtime_error(std::string("storage: ") + what + ": no connection to " + shown_ +
                             ": " + OneLine(e.what()) + " (opened again on the next call)");
  } catch (const pqxx::in_doubt_error &e) {
    // The server may or may not have committed, and nothing here can tell. It is reported as a
    // failure, so a caller that repeats the commit may meet rows already stored.
    c.reset();
    throw std::runtime_error(std::string("storage: ") + what + ": connection to " + shown_ +
                             " lost while committing: " + OneLine(e.what()));
  } catch (const std::exception &e) {
    // An SQL error leaves the session usable once its transaction is rolled back, so the
    // connection is kept unless it has closed.
    if (c && !c->is_open()) c.reset();
    const std::string why = OneLine(e.what());
    // A message that already starts with the prefix passes unchanged, so it does not get a second
    // one.
    throw std::runtime_error(why.rfind("storage: ", 0) == 0
                                 ? why
                                 : std::string("storage: ") + what + ": " + shown_ + ": " + why);
  }
}

PgStorage::PgStorage(const std::string &url, const std::string &password)
    : conninfo_(ConnInfo(url, password)), shown_(RedactUrl(url)) {
  // With needs the writer's mutex held, here as in Load and Commit.
  std::lock_guard lock(writeMutex_);
  schema_ = With(writer_, "opening", false, [this](pqxx::connection &c) {
    pqxx::work w(c);
    // The lock is tied to the transaction and goes with its commit or rollback. It has to come
    // before the version is read: a second service then waits here and finds the version the first
    // one left, instead of running the same steps.
    w.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    w.exec0("CREATE TABLE IF NOT EXISTS zqsite_schema(one INTEGER PRIMARY KEY CHECK(one = 1), "
            "version INTEGER NOT NULL)");
    const pqxx::result r = w.exec("SELECT version FROM zqsite_schema");
    // No row means a new database, which counts as version 0.
    const int found = r.empty() ? 0 : r[0][0].as<int>();
    // The steps run in the transaction that also records the version, and PostgreSQL rolls back
    // DDL like any other change. A step that fails therefore leaves neither half a schema nor a
    // wrong version number.
    const SchemaChange change = ApplySchemaSteps(
        found, pg::Steps(), shown_, [&w](const SchemaStep &step) { w.exec0(step.sql); });
    w.exec_params0("INSERT INTO zqsite_schema(one, version) VALUES(1, $1) "
                   "ON CONFLICT(one) DO UPDATE SET version = excluded.version",
                   change.to);
    // Days with a partition in every day table need no DDL on commit.
    std::map<std::int64_t, int> tables;
    for (const char *table : pg::kDayTables) {
      for (const auto &[day, name] : DayPartitions(w, table))
        ++tables[day];
    }
    w.commit();
    // Filled only after the commit, so the set never names a day from a transaction that was
    // rolled back. A day found in just one of the two tables is left out, and EnsureDays then
    // creates the partition it lacks.
    for (const auto &[day, count] : tables) {
      if (count == static_cast<int>(std::size(pg::kDayTables))) days_.insert(day);
    }
    return change;
  });
}

PgStorage::~PgStorage() = default;

// Makes the partitions for the days in a batch before its rows are inserted, as an insert with no
// matching partition fails. It runs its own transactions, so it must be called while none is open
// on c. If it throws, for example on the lock timeout, Commit has stored nothing of the batch yet.
void PgStorage::EnsureDays(pqxx::connection &c, const Changes &changes) {
  std::set<std::int64_t> wanted;
  for (const SiteEvent &e : changes.events)
    wanted.insert(pg::PartitionDay(e.tsMs));
  for (const VisitOpen &v : changes.visitOpens)
    wanted.insert(pg::PartitionDay(v.enteredMs));
  // The next day too, so the first commit after midnight finds its table.
  if (!wanted.empty()) wanted.insert(*wanted.rbegin() + 1);
  std::vector<std::int64_t> missing;
  {
    // The mutex covers only the lookup. Holding it through the DDL below could keep retention
    // waiting for as long as the lock timeout.
    std::lock_guard lock(daysMutex_);
    for (const std::int64_t d : wanted) {
      if (days_.count(d) == 0) missing.push_back(d);
    }
  }
  for (const std::int64_t d : missing) {
    // One transaction a day keeps the days already made when a later one fails, and gives up the
    // table locks between days.
    pqxx::work w(c);
    w.exec0(kDdlLockTimeout);
    for (const char *table : pg::kDayTables)
      w.exec0(pg::CreatePartitionSql(table, d));
    w.commit();
    std::lock_guard lock(daysMutex_);
    // Recorded only after the commit; were it done earlier, a failed create would be taken for a
    // finished one and every insert for that day would fail.
    days_.insert(d);
  }
}

// Reads what the service needs to carry on after a restart: tags on site, alarms not cleared, the
// open muster and the whole of the smaller tables. It runs on the writer because it also deletes
// expired sessions.
SavedState PgStorage::Load() {
  std::lock_guard lock(writeMutex_);
  return With(writer_, "loading", false, [](pqxx::connection &c) {
    SavedState out;
    pqxx::work w(c);
    for (const pqxx::row &r : w.exec("SELECT gw, epoch, seq FROM marks"))
      out.marks[{Text(r[0]), Text(r[1])}] = Int(r[2]);
    for (const pqxx::row &r : w.exec("SELECT uid, on_site, zone, since_ms, last_seen_ms, "
                                     "last_zone, visit_id FROM tag_state WHERE on_site"))
      out.tags.push_back(
          {Text(r[0]), r[1].as<bool>(), Text(r[2]), Int(r[3]), Int(r[4]), Text(r[5]), Int(r[6])});
    for (const pqxx::row &r : w.exec(std::string("SELECT ") + kAlarmColumns +
                                     " FROM alarms WHERE state != 'cleared' ORDER BY id"))
      out.openAlarms.push_back(AlarmFrom(r));
    for (const pqxx::row &r : w.exec("SELECT uid, valid_from_ms, label, grp FROM registry"))
      out.registry.push_back({Text(r[0]), Int(r[1]), Text(r[2]), Text(r[3])});
    for (const pqxx::row &r : w.exec("SELECT name, role, hash FROM users"))
      out.users.push_back({Text(r[0]), Text(r[1]), Text(r[2]), false});
    // Should several musters be open, the one with the highest ID is taken.
    if (const pqxx::result r =
            w.exec("SELECT id, started_ms, ended_ms, started_by, list FROM musters "
                   "WHERE ended_ms IS NULL ORDER BY id DESC LIMIT 1");
        !r.empty())
      out.openMuster = MusterFrom(r[0]);
    for (const pqxx::row &r : w.exec("SELECT id, name, capacity FROM zone_edits"))
      out.zoneEdits.push_back({Text(r[0]), Text(r[1]), r[2].as<int>()});
    if (const pqxx::result r = w.exec("SELECT width, height, shapes FROM plan"); !r.empty()) {
      PlanRow p{r[0][0].as<int>(), r[0][1].as<int>(), JsonOf(r[0][2], nlohmann::json::array())};
      if (!p.shapes.is_array()) p.shapes = nlohmann::json::array();
      out.plan = std::move(p);
    }
    // Only the type is read, which shows that an image exists without loading its bytes; PlanImage
    // fetches those on demand.
    if (const pqxx::result r = w.exec("SELECT content_type FROM plan_image"); !r.empty())
      out.planImageType = Text(r[0][0]);
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    // Expired sessions go before the select below, so none of them is loaded.
    w.exec_params0("DELETE FROM sessions WHERE expires_ms < $1", nowMs);
    for (const pqxx::row &r :
         w.exec("SELECT token_hash, user_name, csrf, expires_ms FROM sessions"))
      out.sessions.push_back({Text(r[0]), Text(r[1]), Text(r[2]), Int(r[3]), false});
    // The highest IDs in use, 0 for an empty table. Visits count visits_kept too: when the newest
    // visit was moved there and its day dropped, looking at visits alone would give a lower number
    // and let an ID be used twice.
    const pqxx::row ids = w.exec1(
        "SELECT (SELECT coalesce(max(id), 0) FROM events), "
        "greatest((SELECT coalesce(max(id), 0) FROM visits), "
        "(SELECT coalesce(max(id), 0) FROM visits_kept)), "
        "(SELECT coalesce(max(id), 0) FROM alarms), (SELECT coalesce(max(id), 0) FROM musters)");
    out.lastEventId = Int(ids[0]);
    out.lastVisitId = Int(ids[1]);
    out.lastAlarmId = Int(ids[2]);
    out.lastMusterId = Int(ids[3]);
    w.commit();
    return out;
  });
}

// Writes the whole batch or none of it. Marks and events share the transaction, so a stored mark
// never runs ahead of the events saved with it. Most rows are upserts by key, so writing the same
// state again leaves it as it was.
void PgStorage::Commit(const Changes &c) {
  if (c.Empty()) return;
  std::lock_guard lock(writeMutex_);
  With(writer_, "commit", false, [this, &c](pqxx::connection &conn) {
    // This comes before the transaction below because libpqxx allows one open transaction per
    // connection, and EnsureDays opens its own.
    EnsureDays(conn, c);
    pqxx::work w(conn);
    for (const auto &[key, seq] : c.marks)
      w.exec_params0("INSERT INTO marks(gw, epoch, seq) VALUES($1, $2, $3) "
                     "ON CONFLICT(gw, epoch) DO UPDATE SET seq = excluded.seq",
                     key.first, key.second, seq);
    // DO NOTHING: a pass retried after a commit whose outcome was never
    // heard (the connection dropped on COMMIT) may already be stored.
    for (const SiteEvent &e : c.events)
      w.exec_params0("INSERT INTO events(id, ts_ms, type, body) VALUES($1, $2, $3, $4) "
                     "ON CONFLICT DO NOTHING",
                     e.id, e.tsMs, e.type, zqtool::JsonText(e.Json()));
    for (const VisitOpen &v : c.visitOpens)
      w.exec_params0("INSERT INTO visits(id, uid, zone, entered_ms) VALUES($1, $2, $3, $4) "
                     "ON CONFLICT DO NOTHING",
                     v.id, v.uid, v.zone, v.enteredMs);
    for (const VisitClose &v : c.visitCloses) {
      // The visit's day first (one partition); then anywhere, for a close
      // that does not know when its visit began, and the visits kept.
      const pqxx::result r =
          w.exec_params("UPDATE visits SET left_ms = $1 WHERE id = $2 AND entered_ms = $3",
                        v.leftMs, v.id, v.enteredMs);
      // Zero rows means that enteredMs did not match or that the visit has left this table. An
      // open visit from a dropped day, for instance, is now in visits_kept, so the first two
      // updates change nothing and the third closes it.
      if (r.affected_rows() == 0) {
        w.exec_params0("UPDATE visits SET left_ms = $1 WHERE id = $2", v.leftMs, v.id);
        w.exec_params0("UPDATE visits_kept SET left_ms = $1 WHERE id = $2", v.leftMs, v.id);
      }
    }
    UpsertTagStates(w, c.tagStates);
    // The day column is taken from the time the alarm was raised, not cleared, and retention
    // compares that column with its limit.
    for (const auto &[id, a] : c.alarms)
      w.exec_params0(
          "INSERT INTO alarms(id, day, kind, state, cause, uid, zone, raised_ms, acked_ms, "
          "acked_by, comment, cleared_ms, condition_ended, detail) VALUES($1, $2, $3, $4, $5, $6, "
          "$7, $8, $9, $10, $11, $12, $13, $14) ON CONFLICT(id) DO UPDATE SET day = excluded.day, "
          "kind = excluded.kind, state = excluded.state, cause = excluded.cause, uid = "
          "excluded.uid, zone = excluded.zone, raised_ms = excluded.raised_ms, acked_ms = "
          "excluded.acked_ms, acked_by = excluded.acked_by, comment = excluded.comment, "
          "cleared_ms = excluded.cleared_ms, condition_ended = excluded.condition_ended, detail = "
          "excluded.detail",
          id, DayOf(a.raisedMs), a.kind, std::string(AlarmStateName(a.state)), a.cause, a.uid,
          a.zone, a.raisedMs, a.ackedMs, a.ackedBy, a.comment, a.clearedMs, a.conditionEnded,
          zqtool::JsonText(a.detail));
    for (const AuditRow &a : c.audit)
      w.exec_params0("INSERT INTO audit(day, ts_ms, user_name, action, detail) "
                     "VALUES($1, $2, $3, $4, $5)",
                     DayOf(a.tsMs), a.tsMs, a.user, a.action, zqtool::JsonText(a.detail));
    for (const RegistryRow &r : c.registry)
      w.exec_params0("INSERT INTO registry(uid, valid_from_ms, label, grp) VALUES($1, $2, $3, $4) "
                     "ON CONFLICT(uid, valid_from_ms) DO UPDATE SET label = excluded.label, "
                     "grp = excluded.grp",
                     r.uid, r.validFromMs, r.label, r.group);
    // Removal is a flag on the row, so a deletion travels in the same batch as additions and
    // changes; deleting a name that is not there changes nothing. Sessions below work the same
    // way.
    for (const UserRow &u : c.users) {
      if (u.removed)
        w.exec_params0("DELETE FROM users WHERE name = $1", u.name);
      else
        w.exec_params0("INSERT INTO users(name, role, hash) VALUES($1, $2, $3) ON CONFLICT(name) "
                       "DO UPDATE SET role = excluded.role, hash = excluded.hash",
                       u.name, u.role, u.hash);
    }
    for (const auto &[id, m] : c.musters)
      w.exec_params0("INSERT INTO musters(id, day, started_ms, ended_ms, started_by, list) "
                     "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT(id) DO UPDATE SET day = "
                     "excluded.day, started_ms = excluded.started_ms, ended_ms = "
                     "excluded.ended_ms, started_by = excluded.started_by, list = excluded.list",
                     id, DayOf(m.startedMs), m.startedMs, m.endedMs, m.startedBy,
                     zqtool::JsonText(m.list));
    for (const ZoneEditRow &z : c.zoneEdits)
      w.exec_params0("INSERT INTO zone_edits(id, name, capacity) VALUES($1, $2, $3) "
                     "ON CONFLICT(id) DO UPDATE SET name = excluded.name, capacity = "
                     "excluded.capacity",
                     z.id, z.name, z.capacity);
    if (c.plan)
      w.exec_params0("INSERT INTO plan(one, width, height, shapes) VALUES(1, $1, $2, $3) "
                     "ON CONFLICT(one) DO UPDATE SET width = excluded.width, height = "
                     "excluded.height, shapes = excluded.shapes",
                     c.plan->width, c.plan->height, zqtool::JsonText(c.plan->shapes));
    for (const SessionRow &r : c.sessions) {
      if (r.removed)
        w.exec_params0("DELETE FROM sessions WHERE token_hash = $1", r.tokenHash);
      else
        w.exec_params0("INSERT INTO sessions(token_hash, user_name, csrf, expires_ms) "
                       "VALUES($1, $2, $3, $4) ON CONFLICT(token_hash) DO UPDATE SET user_name = "
                       "excluded.user_name, csrf = excluded.csrf, expires_ms = excluded.expires_ms",
                       r.tokenHash, r.user, r.csrf, r.expiresMs);
    }
    if (c.planImage)
      w.exec_params0("INSERT INTO plan_image(one, content_type, bytes) VALUES(1, $1, $2) "
                     "ON CONFLICT(one) DO UPDATE SET content_type = excluded.content_type, "
                     "bytes = excluded.bytes",
                     c.planImage->contentType, pqxx::binarystring(c.planImage->bytes));
    // Until this succeeds nothing is visible to other connections, and an exception before it
    // rolls everything back as the transaction object is destroyed.
    w.commit();
  });
}

// Streams the visits that overlap the range from fromMs up to but not including toMs, open ones
// included. For 100 to 200, a visit from 50 to 100 counts and one entered at 200 does not. The
// read mutex is held while the callback runs, so other queries wait for it, and the callback must
// not call back into this class's read methods.
void PgStorage::Visits(const VisitQuery &q, const std::function<bool(const Visit &)> &visit) {
  std::lock_guard lock(readMutex_);
  With(reader_, "visits", true, [&q, &visit](pqxx::connection &c) {
    // The cursor declared below lives only as long as this transaction, so one transaction has to
    // span all the pages.
    pqxx::work w(c);
    // Values quoted into the text rather than bound: the planner then
    // sees them and picks the tag's or the zone's index.
    std::string where = " WHERE entered_ms < " + std::to_string(q.toMs) +
                        " AND (left_ms IS NULL OR left_ms >= " + std::to_string(q.fromMs) + ")";
    if (!q.uid.empty()) where += " AND uid = " + w.quote(q.uid);
    if (!q.zone.empty()) where += " AND zone = " + w.quote(q.zone);
    // Only the columns the tag and zone indexes carry: index-only scans.
    const std::string columns = "uid, zone, entered_ms, left_ms";
    // Visits and visits_kept are joined under the same filter, so open visits moved out of a
    // dropped day still appear. With a tag given the order starts with uid, which is constant
    // there and matches the leading column of the tag's index.
    std::string sql = "DECLARE visit_rows NO SCROLL CURSOR FOR SELECT " + columns +
                      " FROM (SELECT " + columns + " FROM visits" + where + " UNION ALL SELECT " +
                      columns + " FROM visits_kept" + where + ") v ORDER BY " +
                      (q.uid.empty() ? "entered_ms" : "uid, entered_ms");
    // A limit of 0 or less means no limit.
    if (q.limit > 0) sql += " LIMIT " + std::to_string(q.limit);
    w.exec0(sql);
    // A page at a time, so an export of years streams instead of filling memory.
    for (;;) {
      const pqxx::result page = w.exec("FETCH 1000 FROM visit_rows");
      for (const pqxx::row &r : page) {
        // False from the callback ends the query early; the transaction is rolled back on the way
        // out, which closes the cursor.
        if (!visit({Text(r[0]), Text(r[1]), Int(r[2]), MaybeInt(r[3])})) return;
      }
      // A short page is the last one. When the count is an exact multiple, say 2,000 rows, a third
      // fetch returns none and ends the loop.
      if (page.size() < 1000) return;
    }
  });
}

// Gives events in ID order as the JSON text stored by Commit. The given ID is excluded, so a
// caller can pass the last one it received to get the next page.
std::vector<std::pair<std::int64_t, std::string>> PgStorage::EventsAfter(std::int64_t id,
                                                                         std::size_t limit) {
  std::lock_guard lock(readMutex_);
  return With(reader_, "events", true, [id, limit](pqxx::connection &c) {
    pqxx::work w(c);
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const pqxx::row &r : w.exec_params("SELECT id, body FROM events WHERE id > $1 "
                                            "ORDER BY id LIMIT $2",
                                            id, static_cast<std::int64_t>(limit)))
      out.emplace_back(Int(r[0]), Text(r[1]));
    return out;
  });
}

// Newest first, with beforeId excluded: passing the lowest ID of one page gives the page after it,
// and new alarms arriving meanwhile do not shift the rows. Audit pages in the same way.
std::vector<AlarmRow> PgStorage::Alarms(AlarmState state, std::int64_t beforeId,
                                        std::size_t limit) {
  std::lock_guard lock(readMutex_);
  return With(reader_, "alarms", true, [=](pqxx::connection &c) {
    pqxx::work w(c);
    std::vector<AlarmRow> out;
    for (const pqxx::row &r : w.exec_params(
             std::string("SELECT ") + kAlarmColumns +
                 " FROM alarms WHERE state = $1 AND id < $2 ORDER BY id DESC LIMIT $3",
             std::string(AlarmStateName(state)), beforeId, static_cast<std::int64_t>(limit)))
      out.push_back(AlarmFrom(r));
    return out;
  });
}

std::optional<MusterRow> PgStorage::Muster(std::int64_t id) {
  std::lock_guard lock(readMutex_);
  return With(reader_, "muster", true, [id](pqxx::connection &c) -> std::optional<MusterRow> {
    pqxx::work w(c);
    const pqxx::result r = w.exec_params(
        "SELECT id, started_ms, ended_ms, started_by, list FROM musters WHERE id = $1", id);
    // An unknown ID is an ordinary answer here, not an error.
    if (r.empty()) return std::nullopt;
    return MusterFrom(r[0]);
  });
}

std::vector<nlohmann::json> PgStorage::Audit(std::int64_t beforeId, std::size_t limit) {
  std::lock_guard lock(readMutex_);
  return With(reader_, "audit", true, [=](pqxx::connection &c) {
    pqxx::work w(c);
    std::vector<nlohmann::json> out;
    for (const pqxx::row &r : w.exec_params("SELECT id, ts_ms, user_name, action, detail FROM "
                                            "audit WHERE id < $1 ORDER BY id DESC LIMIT $2",
                                            beforeId, static_cast<std::int64_t>(limit)))
      out.push_back({{"id", Int(r[0])},
                     {"ts_ms", Int(r[1])},
                     {"user", Text(r[2])},
                     {"action", Text(r[3])},
                     {"detail", JsonOf(r[4], nlohmann::json())}});
    // An entry whose detail cannot be parsed is still listed, with null in its place.
    return out;
  });
}

std::optional<PlanImageRow> PgStorage::PlanImage() {
  std::lock_guard lock(readMutex_);
  return With(reader_, "plan image", true, [](pqxx::connection &c) -> std::optional<PlanImageRow> {
    pqxx::work w(c);
    const pqxx::result r = w.exec("SELECT content_type, bytes FROM plan_image");
    if (r.empty()) return std::nullopt;
    // binarystring decodes the BYTEA value, and str copies it into a string that outlives the
    // query result.
    return PlanImageRow{Text(r[0][0]), pqxx::binarystring(r[0][1]).str()};
  });
}

// Removes data from days before the given one, which itself stays. Each call drops at most one day
// of partitions and up to 5,000 rows from each small table, so a long backlog takes repeated
// calls. The result is a count of what went, partly an estimate; 0 means this call found nothing
// to remove.
std::size_t PgStorage::DropDaysBefore(std::int64_t day) {
  std::lock_guard lock(retentionMutex_);
  return With(retention_, "retention", false, [this, day](pqxx::connection &c) {
    std::size_t removed = 0;
    // The oldest whole day of the day tables, one per call: its open visits
    // move to visits_kept, then the day is detached and dropped, all in
    // milliseconds (no row is deleted one by one).
    std::optional<std::int64_t> oldest;
    {
      // The search has a transaction and scope of its own, since it must be closed before the next
      // one opens on this connection.
      pqxx::work w(c);
      for (const char *table : pg::kDayTables) {
        const auto days = DayPartitions(w, table);
        // The map is sorted by day, so its first entry is the table's oldest. Taking the lower of
        // both tables keeps them in step: with visits from day 10 and events from day 12, day 10
        // goes first.
        if (!days.empty() && days.begin()->first < day)
          oldest = std::min(oldest.value_or(days.begin()->first), days.begin()->first);
      }
    }
    if (oldest) {
      {
        std::lock_guard daysLock(daysMutex_);
        // Forgotten before the drop, so a commit that finds the day absent from the set runs the
        // CREATE statement again. If the drop fails, that statement meets the existing table and
        // does nothing.
        days_.erase(*oldest);
      }
      pqxx::work w(c);
      w.exec0(kDdlLockTimeout);
      // The parents first, as the detach takes them anyway, and in the
      // order a commit writes them: a commit closing a visit of this day
      // waits for the move instead of deadlocking with it.
      w.exec0("LOCK TABLE events, visits IN ACCESS EXCLUSIVE MODE");
      for (const char *table : pg::kDayTables) {
        // Looked up again now that the parents are locked, since the earlier answer came from a
        // finished transaction. A table with no partition for this day is passed over.
        const auto days = DayPartitions(w, table);
        const auto found = days.find(*oldest);
        if (found == days.end()) continue;
        const std::string part = w.quote_name(found->second);
        // reltuples is the planner's estimate, read without scanning the table. It can be 0 or -1
        // where no statistics exist, and the floor of 1 makes a dropped partition always count as
        // progress.
        removed += static_cast<std::size_t>(Int(w.exec_params1(
            "SELECT greatest(reltuples::bigint, 1) FROM pg_class WHERE oid = $1::regclass",
            part)[0]));
        // Only visits have rows to save. The copy must come before the drop, and in the same
        // transaction, so an open visit is found in one table or the other at any moment.
        if (std::string(table) == "visits")
          w.exec0("INSERT INTO visits_kept SELECT id, uid, zone, entered_ms, left_ms FROM " + part +
                  " WHERE left_ms IS NULL ON CONFLICT DO NOTHING");
        w.exec0("ALTER TABLE " + std::string(table) + " DETACH PARTITION " + part);
        w.exec0("DROP TABLE " + part);
      }
      w.commit();
    }
    // The small tables, a slice at a time as in SQLite.
    static const char *const kSlices[] = {
        "DELETE FROM visits_kept WHERE id IN (SELECT id FROM visits_kept WHERE entered_ms < "
        "$1::bigint * 86400000 AND left_ms IS NOT NULL LIMIT $2)",
        "DELETE FROM alarms WHERE id IN (SELECT id FROM alarms WHERE day < $1 AND state = "
        "'cleared' LIMIT $2)",
        "DELETE FROM audit WHERE id IN (SELECT id FROM audit WHERE day < $1 LIMIT $2)",
        "DELETE FROM musters WHERE id IN (SELECT id FROM musters WHERE day < $1 AND ended_ms IS "
        "NOT NULL LIMIT $2)",
    };
    // Each slice commits by itself, which keeps locks short and keeps earlier slices if a later
    // one fails. Open visits, alarms not cleared and musters still running stay, however old they
    // are.
    for (const char *sql : kSlices) {
      pqxx::work w(c);
      // Each statement takes the same two parameters. The first compares a time rather than a day
      // number, so it multiplies the day by 86400000, cast to bigint because the product does not
      // fit 32 bits.
      const pqxx::result r = w.exec_params(sql, day, kRetentionSlice);
      w.commit();
      removed += static_cast<std::size_t>(r.affected_rows());
    }
    return removed;
  });
}

// Builds the lease from this store's connection string but gives it a connection of its own,
// opened at the first TryTake, so resetting the writer does not end the lease.
std::unique_ptr<Lease> PgStorage::NewLease(const std::string &key) {
  // A holder cut off from the server must learn it within seconds, not at
  // the operating system's TCP timeout, or two instances would ingest at
  // once: keepalives while idle, a bound on unanswered sends for the check.
  std::string conninfo = conninfo_;
  // Idle for 2 s, then two probes 1 s apart: a silent server is noticed after about 4 s. The last
  // value is in milliseconds and bounds how long sent data may stay unacknowledged.
  for (const char *param : {"keepalives=1", "keepalives_idle=2", "keepalives_interval=1",
                            "keepalives_count=2", "tcp_user_timeout=3000"})
    conninfo += (conninfo.find('?') == std::string::npos ? "?" : "&") + std::string(param);
  return std::make_unique<PgLease>(conninfo, shown_, key);
}

namespace {

// Matches the factory form RegisterStorage takes. Both URL schemes libpq accepts are registered to
// it during static initialisation, and opening the store connects and migrates at once, so a bad
// URL fails here.
std::unique_ptr<Storage> OpenPostgres(const std::string &url, const std::string &password) {
  return std::make_unique<PgStorage>(url, password);
}

// Linked in as objects (an OBJECT library), so this always runs.
const bool kRegistered =
    RegisterStorage("postgresql://", OpenPostgres) && RegisterStorage("postgres://", OpenPostgres);

} // namespace

} // namespace zqsite

// The spool's table of present tags. Kept apart from the outbox code: it is
// written a few times a minute, not per batch of reads.
#include "spool.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace zqgate {

namespace {

// sqlite3_errmsg describes the most recent failed call on this connection, so this must run before
// anything else uses db.
[[noreturn]] void Fail(sqlite3 *db) {
  throw std::runtime_error(std::string("spool (presence): ") + sqlite3_errmsg(db));
}

void Run(sqlite3 *db, const char *sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db);
}

// A statement prepared for one use.
class Query {
public:
  Query(sqlite3 *db, const char *sql) : db_(db) {
    // When this throws, the destructor does not run, but a failed prepare leaves stmt_ null, so
    // there is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail(db);
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  Query &Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Query &Bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  Query &Bind(int i, const std::string &v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so v may go away before Step runs.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail(db_);
    return false;
  }
  // A statement that has been stepped must be reset before new values can be bound, so
  // KeepPresence calls this after each row.
  void Again() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  double Real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string Text(int col) const {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
    // The length comes from sqlite3_column_bytes, asked after the text itself, so a value with a
    // zero byte inside is not cut short; NULL becomes an empty string.
    return p == nullptr
               ? std::string()
               : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }

private:
  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

void MakeTable(sqlite3 *db) {
  Run(db, "CREATE TABLE IF NOT EXISTS presence(uid TEXT PRIMARY KEY, reader TEXT NOT NULL,"
          " addr INTEGER NOT NULL, first_seen_ms INTEGER NOT NULL,"
          " last_seen_ms INTEGER NOT NULL, reads INTEGER NOT NULL,"
          " departed_after_s REAL NOT NULL, silent_ms INTEGER NOT NULL,"
          " kept_at_ms INTEGER NOT NULL)");
}

} // namespace

void Spool::KeepPresence(const std::vector<PresentTag> &tags,
                         const std::vector<std::string> &departed, std::int64_t nowMs) {
  if (tags.empty() && departed.empty()) return;
  std::lock_guard lock(mutex_);
  MakeTable(db_);
  // IMMEDIATE asks for the write lock at once, so a busy database fails here, outside the try,
  // while there is nothing to roll back yet.
  Run(db_, "BEGIN IMMEDIATE");
  try {
    // Deletions run first, so a uid that is in both lists ends up kept.
    Query forget(db_, "DELETE FROM presence WHERE uid = ?1");
    for (const std::string &uid : departed) {
      forget.Bind(1, uid).Step();
      forget.Again();
    }
    Query keep(db_, "INSERT OR REPLACE INTO presence(uid, reader, addr, first_seen_ms,"
                    " last_seen_ms, reads, departed_after_s, silent_ms, kept_at_ms)"
                    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (const PresentTag &t : tags) {
      keep.Bind(1, t.uid)
          .Bind(2, t.reader)
          .Bind(3, std::int64_t{t.addr})
          .Bind(4, t.firstSeenMs)
          .Bind(5, t.lastSeenMs)
          .Bind(6, t.reads)
          .Bind(7, t.departedAfterS)
          .Bind(8, t.silentMs)
          .Bind(9, nowMs)
          .Step();
      keep.Again();
    }
    Run(db_, "COMMIT");
  } catch (...) {
    // Not through Run: a rollback that fails would throw there and hide the first error.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<Spool::PresentTag> Spool::LoadPresence(std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  MakeTable(db_);
  Query q(db_, "SELECT uid, reader, addr, first_seen_ms, last_seen_ms, reads, departed_after_s,"
               " silent_ms, kept_at_ms FROM presence");
  std::vector<PresentTag> out;
  while (q.Step()) {
    PresentTag t;
    t.uid = q.Text(0);
    t.reader = q.Text(1);
    // Clamped before narrowing: 65536 would otherwise wrap to 0.
    t.addr = static_cast<std::uint16_t>(std::clamp<std::int64_t>(q.Int(2), 0, 65535));
    t.firstSeenMs = q.Int(3);
    t.lastSeenMs = q.Int(4);
    t.reads = q.Int(5);
    t.departedAfterS = q.Real(6);
    // Kept at 100000 with 5000 silent and loaded at 160000, a tag gets 5000 + 60000 = 65000; with
    // the clock back at 90000 the difference counts as 0 and it stays 5000.
    t.silentMs = std::max<std::int64_t>(0, q.Int(7)) + std::max<std::int64_t>(0, nowMs - q.Int(8));
    out.push_back(std::move(t));
  }
  return out;
}

} // namespace zqgate

#include "spool.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace zqgate {

namespace {

// One use of a statement the spool keeps prepared: reset and unbound when
// done, ready for the next.
class Statement {
public:
  Statement(sqlite3 *db, sqlite3_stmt *stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { Reset(); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  Statement &Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement &Bind(int i, const std::string &v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement &BindBlob(int i, const std::string &v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // true while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("spool: ") + sqlite3_errmsg(db_));
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt_, col));
    return p == nullptr
               ? std::string()
               : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }

private:
  sqlite3 *db_;
  sqlite3_stmt *stmt_;
};

} // namespace

sqlite3_stmt *Spool::Prepared(const char *sql) {
  // Parsing and planning a statement costs more than running these ones;
  // each is prepared once and kept for the life of the spool.
  for (const auto &[text, stmt] : prepared_)
    if (std::strcmp(text, sql) == 0) return stmt;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("spool: ") + sqlite3_errmsg(db_));
  prepared_.emplace_back(sql, stmt);
  return stmt;
}

Spool::Spool(const std::string &path, std::int64_t maxMessages,
             std::chrono::milliseconds checkpointPeriod)
    : maxMessages_(maxMessages), checkpointPeriod_(checkpointPeriod) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("spool " + path + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    // WAL with synchronous=NORMAL: a commit survives the process being
    // killed (only a power cut may take the last transactions), without an
    // fsync per batch of reads.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    // Not inside a commit: the checkpoint's fsyncs (tens of ms on a busy
    // disk) would hold up every reader's reads, and the acknowledgements,
    // for that long. The spool's own thread does it (Checkpoints).
    Exec("PRAGMA wal_autocheckpoint=0");
    // AUTOINCREMENT: ids never come back after the newest rows were sent
    // and deleted, so "everything after the last id sent" stays true.
    Exec("CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " kind INTEGER NOT NULL, topic TEXT NOT NULL, payload BLOB NOT NULL,"
         " qos INTEGER NOT NULL, retain INTEGER NOT NULL)");
    Exec("CREATE INDEX IF NOT EXISTS outbox_kind ON outbox(kind, id)");
    Exec("CREATE INDEX IF NOT EXISTS outbox_topic ON outbox(topic) WHERE kind = 2");
    Exec("CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
    Statement count(db_, Prepared("SELECT COUNT(*) FROM outbox"));
    if (count.Step()) depth_ = count.Int(0);
    dropped_ = LoadCounter("dropped");
    seq_ = static_cast<std::uint64_t>(LoadCounter("seq"));
  } catch (...) {
    Close();
    throw;
  }
  checkpointer_ = std::thread([this, path] { Checkpoints(path); });
}

Spool::~Spool() {
  {
    std::lock_guard lock(stopMutex_);
    stop_ = true;
  }
  stopWake_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  Close();
}

void Spool::Checkpoints(const std::string &path) {
  sqlite3 *own = nullptr;
  if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(own);
    own = nullptr; // the catch-up below still keeps the log from growing
  }
  for (;;) {
    {
      std::unique_lock lock(stopMutex_);
      if (stopWake_.wait_for(lock, checkpointPeriod_, [this] { return stop_; })) break;
    }
    // The bulk, with its fsyncs, on a connection of its own while commits
    // go on: a passive checkpoint never waits for them, nor they for it.
    if (own != nullptr)
      sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Then the few pages committed meanwhile, between two commits. The log
    // starts over from its beginning only when all of it is in the
    // database: under steady load that never happens by chance, and the
    // file would grow for ever.
    std::lock_guard lock(mutex_);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close(own);
}

void Spool::Close() {
  for (const auto &[text, stmt] : prepared_)
    sqlite3_finalize(stmt);
  prepared_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

void Spool::Exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error != nullptr ? error : "failed";
    sqlite3_free(error);
    throw std::runtime_error(std::string("spool: ") + why);
  }
}

void Spool::Step(const char *sql) {
  Statement s(db_, Prepared(sql));
  s.Step();
}

std::int64_t Spool::LoadCounter(const char *name) {
  Statement s(db_, Prepared("SELECT value FROM counters WHERE name = ?"));
  s.Bind(1, std::string(name));
  return s.Step() ? s.Int(0) : 0;
}

void Spool::SaveCounter(const char *name, std::int64_t value) {
  Statement s(db_, Prepared("INSERT INTO counters(name, value) VALUES(?, ?)"
                            " ON CONFLICT(name) DO UPDATE SET value = excluded.value"));
  s.Bind(1, std::string(name)).Bind(2, value);
  s.Step();
}

void Spool::Trim() {
  if (depth_ <= maxMessages_) return;
  std::int64_t before = depth_;
  for (int kind = 0; kind <= 2 && depth_ > maxMessages_; ++kind) {
    Statement s(db_, Prepared("DELETE FROM outbox WHERE id IN"
                              " (SELECT id FROM outbox WHERE kind = ? ORDER BY id LIMIT ?)"));
    s.Bind(1, kind).Bind(2, depth_ - maxMessages_);
    s.Step();
    depth_ -= sqlite3_changes(db_);
  }
  dropped_ += before - depth_;
  SaveCounter("dropped", dropped_);
}

void Spool::Append(const std::vector<Outgoing> &messages) {
  if (messages.empty()) return;
  std::lock_guard lock(mutex_);
  Step("BEGIN IMMEDIATE");
  try {
    Statement insert(
        db_, Prepared("INSERT INTO outbox(kind, topic, payload, qos, retain) VALUES(?,?,?,?,?)"));
    Statement replace(db_, Prepared("DELETE FROM outbox WHERE kind = 2 AND topic = ?"));
    std::uint64_t seq = seq_;
    for (const Outgoing &m : messages) {
      if (m.kind == MessageKind::State) {
        replace.Bind(1, m.topic);
        replace.Step();
        depth_ -= sqlite3_changes(db_);
        replace.Reset();
      }
      const std::string payload = m.render(m.kind == MessageKind::Read ? ++seq : 0);
      insert.Bind(1, static_cast<std::int64_t>(m.kind))
          .Bind(2, m.topic)
          .BindBlob(3, payload)
          .Bind(4, m.qos)
          .Bind(5, m.retain ? 1 : 0);
      insert.Step();
      insert.Reset();
      ++depth_;
    }
    if (seq != seq_) SaveCounter("seq", static_cast<std::int64_t>(seq));
    Trim();
    Step("COMMIT");
    seq_ = seq;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    Statement count(db_, Prepared("SELECT COUNT(*) FROM outbox"));
    if (count.Step()) depth_ = count.Int(0);
    throw;
  }
}

std::vector<Spooled> Spool::Fetch(std::int64_t afterId, std::size_t limit) {
  std::lock_guard lock(mutex_);
  Statement s(db_, Prepared("SELECT id, topic, payload, qos, retain FROM outbox WHERE id > ?"
                            " ORDER BY id LIMIT ?"));
  s.Bind(1, afterId).Bind(2, static_cast<std::int64_t>(limit));
  std::vector<Spooled> out;
  while (s.Step()) {
    out.push_back({s.Int(0), s.Text(1), s.Text(2), static_cast<int>(s.Int(3)), s.Int(4) != 0});
  }
  return out;
}

void Spool::Remove(const std::vector<std::int64_t> &ids) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  Step("BEGIN IMMEDIATE");
  try {
    Statement s(db_, Prepared("DELETE FROM outbox WHERE id = ?"));
    for (const std::int64_t id : ids) {
      s.Bind(1, id);
      s.Step();
      depth_ -= sqlite3_changes(db_);
      s.Reset();
    }
    Step("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::int64_t Spool::Depth() const {
  std::lock_guard lock(mutex_);
  return depth_;
}

std::int64_t Spool::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t Spool::LastSeq() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

} // namespace zqgate

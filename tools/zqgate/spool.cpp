#include "spool.h"

#include "gate_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// Runs a DELETE ... RETURNING the sizes of its rows: takes them off bytes
// and says how many rows went.
std::int64_t CountOut(Statement &s, std::int64_t &bytes) {
  std::int64_t gone = 0;
  while (s.Step()) {
    bytes -= s.Int(0);
    ++gone;
  }
  return gone;
}

} // namespace

namespace {

// Numbers are reserved this many at a time, each reservation synced to the
// disk before the first of them is handed out: after a power cut the
// sequence goes on past the mark, never back over numbers already out.
constexpr std::uint64_t kSeqBlock = 100000;
// Room left to the rest of the system when the spool is capped by the free
// space of its file system.
constexpr std::int64_t kKeepFree = std::int64_t{32} << 20;
constexpr auto kRetryWrite = std::chrono::seconds(1);
constexpr std::int64_t kDeadLettersKept = 1000;
// Acknowledged messages are deleted with the pipeline's next commit rather
// than in a transaction of their own per handful of acknowledgements (a
// commit's log writes and locks cost far more than the deletions). Only
// when the pipeline is quiet for this long, or this many wait, does the
// publisher commit them itself. A gateway killed meanwhile sends them again
// at its next start: a duplicate, never a loss.
constexpr auto kRemoveAtLeastEvery = std::chrono::milliseconds(100);
constexpr std::size_t kRemoveAtMost = 5000;

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t RowBytes(const Spooled &m) {
  return static_cast<std::int64_t>(m.topic.size() + m.payload.size());
}

// The spool holds the site's movement history: its owner's alone. SQLite
// gives the log and shared-memory files the mode of the database.
void MakePrivate(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return;
  }
  for (const std::string &file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
      chmod(file.c_str(), st.st_mode & 0700);
  }
}

std::string NewEpoch() {
  std::random_device random;
  const std::uint64_t value = (std::uint64_t{random()} << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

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
    : path_(path), maxMessages_(maxMessages), checkpointPeriod_(checkpointPeriod) {
  MakePrivate(path);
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
    // fsync per batch of reads. What must survive a power cut too (the
    // sequence's reserved mark, the epoch) is committed with FULL.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    // Not inside a commit: the checkpoint's fsyncs (tens of ms on a busy
    // disk) would hold up every reader's reads, and the acknowledgements,
    // for that long. The spool's own thread does it (Checkpoints).
    Exec("PRAGMA wal_autocheckpoint=0");
    // Ids are given by the spool and never come back after the newest rows
    // were sent and deleted, so "everything after the last id sent" stays
    // true (AUTOINCREMENT keeps the highest for the next start).
    Exec("CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " kind INTEGER NOT NULL, topic TEXT NOT NULL, payload BLOB NOT NULL,"
         " qos INTEGER NOT NULL, retain INTEGER NOT NULL)");
    Exec("CREATE INDEX IF NOT EXISTS outbox_kind ON outbox(kind, id)");
    Exec("CREATE INDEX IF NOT EXISTS outbox_topic ON outbox(topic) WHERE kind = 2");
    // Reads the broker acknowledged, kept for a replay; one row per seq, so
    // a message sent again and acknowledged again is kept once.
    Exec("CREATE TABLE IF NOT EXISTS kept(seq INTEGER PRIMARY KEY, topic TEXT NOT NULL,"
         " payload BLOB NOT NULL, sent_ms INTEGER NOT NULL)");
    Exec("CREATE INDEX IF NOT EXISTS kept_sent ON kept(sent_ms)");
    Exec("CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
    Exec("CREATE TABLE IF NOT EXISTS dead_letters(id INTEGER PRIMARY KEY, topic TEXT NOT NULL,"
         " payload BLOB NOT NULL, qos INTEGER NOT NULL, retain INTEGER NOT NULL,"
         " reason TEXT NOT NULL, at_s INTEGER NOT NULL)");
    {
      Statement count(db_, Prepared("SELECT COUNT(*), COALESCE(SUM(length(topic)"
                                    " + length(payload)), 0), COALESCE(MAX(id), 0) FROM outbox"));
      if (count.Step()) {
        depth_ = count.Int(0);
        bytes_ = count.Int(1);
        nextId_ = count.Int(2) + 1;
      }
    }
    {
      Statement kept(db_, Prepared("SELECT COUNT(*), COALESCE(SUM(length(topic)"
                                   " + length(payload)), 0) FROM kept"));
      if (kept.Step()) {
        keptRows_ = kept.Int(0);
        keptBytes_ = kept.Int(1);
      }
    }
    {
      Statement last(db_, Prepared("SELECT seq FROM sqlite_sequence WHERE name = 'outbox'"));
      if (last.Step()) nextId_ = std::max(nextId_, last.Int(0) + 1);
    }
    dropped_ = LoadCounter("dropped");
    deadLetters_ = LoadCounter("dead_letters");
    seq_ = static_cast<std::uint64_t>(
        std::max(LoadCounter("seq_reserved"), LoadCounter("seq"))); // "seq": older spools
    const std::int64_t noEpoch = 0;
    const std::int64_t epoch = LoadCounter("epoch", noEpoch);
    if (epoch == noEpoch) {
      epoch_ = NewEpoch();
      Exec("PRAGMA synchronous=FULL");
      Step("BEGIN IMMEDIATE");
      SaveCounter("epoch", static_cast<std::int64_t>(std::stoull(epoch_, nullptr, 16)));
      Step("COMMIT");
      Exec("PRAGMA synchronous=NORMAL");
    } else {
      char text[17];
      std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<std::uint64_t>(epoch));
      epoch_ = text;
    }
    Reserve(seq_ + kSeqBlock);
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
  {
    std::lock_guard lock(mutex_);
    if (!memory_.empty() || !removeLater_.empty()) FlushMemory(true);
    if (!memory_.empty())
      LogError("spool " + path_ + ": " + std::to_string(memory_.size()) +
               " message(s) never reached the disk and are lost");
  }
  Close();
}

void Spool::SetLimits(std::int64_t maxBytes, std::int64_t memoryBytes) {
  std::lock_guard lock(mutex_);
  maxBytes_ = maxBytes;
  memoryBytes_ = memoryBytes;
}

void Spool::SetKeepSent(std::chrono::milliseconds keep) {
  std::lock_guard lock(mutex_);
  keepSentMs_ = std::max<std::int64_t>(0, keep.count());
}

void Spool::ForgetOldKept() {
  if (keptRows_ == 0) return;
  try {
    Statement s(db_, Prepared("DELETE FROM kept WHERE sent_ms < ?"
                              " RETURNING length(topic) + length(payload)"));
    s.Bind(1, WallMs() - keepSentMs_);
    keptRows_ -= CountOut(s, keptBytes_);
  } catch (const std::runtime_error &e) {
    // Tried again at the next checkpoint; the rows stay counted meanwhile.
    LogDebug(path_ + ": forgetting old sent reads: " + e.what());
  }
}

std::int64_t Spool::DropKept(std::int64_t n) {
  Statement s(db_, Prepared("DELETE FROM kept WHERE seq IN"
                            " (SELECT seq FROM kept ORDER BY sent_ms, seq LIMIT ?)"
                            " RETURNING length(topic) + length(payload)"));
  s.Bind(1, n);
  const std::int64_t gone = CountOut(s, keptBytes_);
  keptRows_ -= gone;
  return gone;
}

std::vector<Spooled> Spool::KeptAfter(std::int64_t afterSeq) {
  std::lock_guard lock(mutex_);
  // What was acknowledged and waits to leave the outbox is kept from then.
  if (!removeLater_.empty()) RemovePending();
  std::vector<Spooled> out;
  try {
    Statement s(db_, Prepared("SELECT seq, topic, payload FROM kept WHERE seq > ? ORDER BY seq"));
    s.Bind(1, afterSeq);
    while (s.Step())
      out.push_back({s.Int(0), s.Text(1), s.Text(2), 1, false});
  } catch (const std::runtime_error &e) {
    LogWarning(path_ + ": reading the sent reads kept: " + e.what());
  }
  return out;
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
    ForgetOldKept();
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

std::int64_t Spool::LoadCounter(const char *name, std::int64_t otherwise) {
  Statement s(db_, Prepared("SELECT value FROM counters WHERE name = ?"));
  s.Bind(1, std::string(name));
  return s.Step() ? s.Int(0) : otherwise;
}

void Spool::SaveCounter(const char *name, std::int64_t value) {
  Statement s(db_, Prepared("INSERT INTO counters(name, value) VALUES(?, ?)"
                            " ON CONFLICT(name) DO UPDATE SET value = excluded.value"));
  s.Bind(1, std::string(name)).Bind(2, value);
  s.Step();
}

void Spool::Reserve(std::uint64_t mark) {
  Exec("PRAGMA synchronous=FULL");
  try {
    Step("BEGIN IMMEDIATE");
    SaveCounter("seq_reserved", static_cast<std::int64_t>(mark));
    Step("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    throw;
  }
  Exec("PRAGMA synchronous=NORMAL");
  reserved_ = mark;
}

std::int64_t Spool::BytesCap() {
  const auto now = std::chrono::steady_clock::now();
  if (now - freeCheckedAt_ >= std::chrono::seconds(1)) {
    freeCheckedAt_ = now;
    struct statvfs fs {};
    freeBytes_ = statvfs(path_.c_str(), &fs) == 0 ? static_cast<std::int64_t>(fs.f_bavail) *
                                                        static_cast<std::int64_t>(fs.f_frsize)
                                                  : -1;
  }
  if (freeBytes_ < 0) return maxBytes_;
  return std::min(maxBytes_,
                  bytes_ + keptBytes_ + std::max<std::int64_t>(0, freeBytes_ - kKeepFree));
}

std::int64_t Spool::DropOldest(MessageKind kind, std::int64_t n) {
  Statement s(db_, Prepared("DELETE FROM outbox WHERE id IN"
                            " (SELECT id FROM outbox WHERE kind = ? ORDER BY id LIMIT ?)"
                            " RETURNING length(topic) + length(payload)"));
  s.Bind(1, static_cast<std::int64_t>(kind)).Bind(2, n);
  const std::int64_t gone = CountOut(s, bytes_);
  depth_ -= gone;
  return gone;
}

void Spool::Trim() {
  const std::int64_t cap = BytesCap();
  // Kept sent reads share the bounds with what waits, and go first.
  const auto rows = [this] { return depth_ + keptRows_; };
  const auto bytes = [this] { return bytes_ + keptBytes_; };
  if (rows() <= maxMessages_ && bytes() <= cap) return;
  const auto excess = [&] {
    std::int64_t n = std::max<std::int64_t>(0, rows() - maxMessages_);
    if (bytes() > cap && rows() > 0) {
      const std::int64_t average = std::max<std::int64_t>(1, bytes() / rows());
      n = std::max(n, (bytes() - cap + average - 1) / average);
    }
    return std::max<std::int64_t>(1, n);
  };
  while (keptRows_ > 0 && (rows() > maxMessages_ || bytes() > cap)) {
    if (DropKept(excess()) == 0) break;
  }
  const std::int64_t before = depth_;
  for (const MessageKind kind : {MessageKind::Read, MessageKind::Event, MessageKind::State}) {
    while (rows() > maxMessages_ || bytes() > cap) {
      if (DropOldest(kind, excess()) == 0) break;
    }
  }
  if (depth_ < before) {
    dropped_ += before - depth_;
    SaveCounter("dropped", dropped_);
  }
}

void Spool::Write(const std::deque<Pending> &rows) {
  const std::int64_t depth = depth_, bytes = bytes_, dropped = dropped_;
  const std::int64_t keptRows = keptRows_, keptBytes = keptBytes_;
  try {
    Step("BEGIN IMMEDIATE");
    for (const std::int64_t id : removeLater_)
      DeleteRow(id, true);
    Statement insert(db_, Prepared("INSERT INTO outbox(id, kind, topic, payload, qos, retain)"
                                   " VALUES(?,?,?,?,?,?)"));
    // INDEXED BY: left to itself the planner takes outbox_kind, which
    // walks every waiting state for each new one. A backlog of tag states
    // after an outage (every new tag has one) then made each commit read
    // the whole backlog: gigabytes read, the pipeline holding the spool
    // for seconds, and the publisher starved until the backlog never
    // drained.
    Statement replaced(db_, Prepared("SELECT id FROM outbox INDEXED BY outbox_topic"
                                     " WHERE kind = 2 AND topic = ?"));
    for (const Pending &p : rows) {
      const Spooled &m = p.message;
      if (p.kind == MessageKind::State) {
        replaced.Bind(1, m.topic);
        std::vector<std::int64_t> older;
        while (replaced.Step())
          older.push_back(replaced.Int(0));
        replaced.Reset();
        for (const std::int64_t id : older)
          DeleteRow(id);
      }
      insert.Bind(1, m.id)
          .Bind(2, static_cast<std::int64_t>(p.kind))
          .Bind(3, m.topic)
          .BindBlob(4, m.payload)
          .Bind(5, m.qos)
          .Bind(6, m.retain ? 1 : 0);
      insert.Step();
      insert.Reset();
      ++depth_;
      bytes_ += RowBytes(m);
    }
    Trim();
    Step("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    depth_ = depth;
    bytes_ = bytes;
    dropped_ = dropped;
    keptRows_ = keptRows;
    keptBytes_ = keptBytes;
    throw;
  }
  removeLater_.clear();
  lastRemoved_ = std::chrono::steady_clock::now();
}

void Spool::RemovePending() {
  try {
    RemoveNow(std::vector<std::int64_t>(removeLater_.begin(), removeLater_.end()));
    removeLater_.clear();
    lastRemoved_ = std::chrono::steady_clock::now();
  } catch (const std::runtime_error &e) {
    WriteFailed(e.what());
  }
}

void Spool::WriteFailed(const std::string &why) {
  ++writeFailures_;
  ++failuresThisOutage_;
  const auto now = std::chrono::steady_clock::now();
  lastTry_ = now;
  if (failuresThisOutage_ == 1) {
    LogWarning(path_ + ": " + why + "; messages wait in memory (up to " +
               std::to_string(memoryBytes_ >> 20) + " MB) and are published from there");
    lastSaid_ = now;
  } else if (now - lastSaid_ >= kStillFailingEvery) {
    LogWarning(path_ + ": still failing (" + std::to_string(failuresThisOutage_) + "): " + why +
               "; " + std::to_string(memory_.size()) + " message(s) in memory");
    lastSaid_ = now;
  }
}

void Spool::WriteSucceeded() {
  // What waited in memory may all have been published and acknowledged
  // meanwhile: the end of the outage is told all the same.
  if (failuresThisOutage_ > 0)
    LogInfo(path_ + ": writing again after " + std::to_string(failuresThisOutage_) +
            " failed attempt(s); " + std::to_string(memory_.size()) +
            " message(s) from memory written");
  failuresThisOutage_ = 0;
}

bool Spool::FlushMemory(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastTry_ < kRetryWrite) return false;
  lastTry_ = now;
  try {
    if (!removeLater_.empty()) {
      RemoveNow(std::vector<std::int64_t>(removeLater_.begin(), removeLater_.end()));
      removeLater_.clear();
    }
    if (!memory_.empty()) Write(memory_);
  } catch (const std::runtime_error &e) {
    WriteFailed(e.what());
    return false;
  }
  WriteSucceeded();
  memory_.clear();
  memoryUse_ = 0;
  return true;
}

void Spool::TrimMemory() {
  while (memoryUse_ > memoryBytes_ && !memory_.empty()) {
    auto victim = std::find_if(memory_.begin(), memory_.end(),
                               [](const Pending &p) { return p.kind == MessageKind::Read; });
    if (victim == memory_.end()) victim = memory_.begin();
    memoryUse_ -= RowBytes(victim->message);
    memory_.erase(victim);
    ++dropped_;
  }
}

void Spool::Append(const std::vector<Outgoing> &messages) {
  std::lock_guard lock(mutex_);
  if (messages.empty()) {
    if (!memory_.empty() || (failuresThisOutage_ > 0 && !removeLater_.empty()))
      FlushMemory(false);
    else if (!removeLater_.empty())
      RemovePending();
    return;
  }
  std::uint64_t reads = 0;
  for (const Outgoing &m : messages)
    reads += m.kind == MessageKind::Read && !m.again ? 1 : 0;
  if (seq_ + reads + kSeqBlock / 2 > reserved_) {
    try {
      Reserve(seq_ + reads + kSeqBlock);
    } catch (const std::runtime_error &e) {
      // The numbers go out all the same: holding the reads back would lose
      // more than the small chance of a power cut before the disk is back.
      WriteFailed(e.what());
    }
  }
  std::deque<Pending> rows;
  std::uint64_t seq = seq_;
  for (const Outgoing &m : messages) {
    Pending p{m.kind,
              {0, m.topic, m.render(m.kind == MessageKind::Read && !m.again ? ++seq : 0), m.qos,
               m.retain}};
    rows.push_back(std::move(p));
  }
  seq_ = seq;
  for (Pending &p : rows)
    p.message.id = nextId_++;
  if (memory_.empty()) {
    try {
      Write(rows);
      WriteSucceeded();
      return;
    } catch (const std::runtime_error &e) {
      WriteFailed(e.what());
    }
  }
  // Behind what already waits, so that the order stays.
  for (Pending &p : rows) {
    memoryUse_ += RowBytes(p.message);
    memory_.push_back(std::move(p));
  }
  if (memory_.size() > rows.size()) FlushMemory(false);
  TrimMemory();
}

std::vector<Spooled> Spool::Fetch(std::int64_t afterId, std::size_t limit) {
  std::lock_guard lock(mutex_);
  std::vector<Spooled> out;
  {
    Statement s(db_, Prepared("SELECT id, topic, payload, qos, retain FROM outbox WHERE id > ?"
                              " ORDER BY id LIMIT ?"));
    s.Bind(1, afterId).Bind(2, static_cast<std::int64_t>(limit + removeLater_.size()));
    while (out.size() < limit && s.Step()) {
      if (removeLater_.count(s.Int(0)) != 0) continue; // acknowledged already
      out.push_back({s.Int(0), s.Text(1), s.Text(2), static_cast<int>(s.Int(3)), s.Int(4) != 0});
    }
  }
  for (const Pending &p : memory_) {
    if (out.size() >= limit) break;
    if (p.message.id > afterId) out.push_back(p.message);
  }
  return out;
}

// Not DELETE ... RETURNING: every run of such a statement builds a
// temporary table for its rows, several times the cost of the deletion.
void Spool::DeleteRow(std::int64_t id, bool sent) {
  std::int64_t size = 0;
  bool keep = false;
  std::int64_t seq = 0;
  {
    Statement s(db_, Prepared("SELECT length(topic) + length(payload), kind,"
                              " CASE WHEN kind = 0 AND json_valid(CAST(payload AS TEXT))"
                              " THEN json_extract(CAST(payload AS TEXT), '$.seq') END"
                              " FROM outbox WHERE id = ?"));
    s.Bind(1, id);
    if (!s.Step()) return;
    size = s.Int(0);
    keep = sent && keepSentMs_ > 0 && s.Int(1) == static_cast<std::int64_t>(MessageKind::Read) &&
           s.Int(2) > 0;
    seq = s.Int(2);
  }
  if (keep) {
    {
      Statement old(db_,
                    Prepared("SELECT length(topic) + length(payload) FROM kept WHERE seq = ?"));
      old.Bind(1, seq);
      if (old.Step()) {
        keptBytes_ -= old.Int(0);
        --keptRows_;
      }
    }
    Statement k(db_, Prepared("INSERT OR REPLACE INTO kept(seq, topic, payload, sent_ms)"
                              " SELECT ?, topic, payload, ? FROM outbox WHERE id = ?"));
    k.Bind(1, seq).Bind(2, WallMs()).Bind(3, id);
    k.Step();
    keptBytes_ += size;
    ++keptRows_;
  }
  Statement d(db_, Prepared("DELETE FROM outbox WHERE id = ?"));
  d.Bind(1, id);
  d.Step();
  bytes_ -= size;
  --depth_;
}

void Spool::RemoveNow(const std::vector<std::int64_t> &ids) {
  const std::int64_t depth = depth_, bytes = bytes_;
  const std::int64_t keptRows = keptRows_, keptBytes = keptBytes_;
  try {
    Step("BEGIN IMMEDIATE");
    for (const std::int64_t id : ids)
      DeleteRow(id, true);
    Step("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    depth_ = depth;
    bytes_ = bytes;
    keptRows_ = keptRows;
    keptBytes_ = keptBytes;
    throw;
  }
}

void Spool::Remove(const std::vector<std::int64_t> &ids) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> onDisk;
  for (const std::int64_t id : ids) {
    const auto it = std::lower_bound(
        memory_.begin(), memory_.end(), id,
        [](const Pending &p, std::int64_t wanted) { return p.message.id < wanted; });
    if (it != memory_.end() && it->message.id == id) {
      // Acknowledged before the disk took it: it need not go there at all.
      memoryUse_ -= RowBytes(it->message);
      memory_.erase(it);
    } else {
      onDisk.push_back(id);
    }
  }
  // Never fetched again meanwhile, and not counted in the depth.
  removeLater_.insert(onDisk.begin(), onDisk.end());
  if (removeLater_.empty()) return;
  // While the disk refuses writes, every acknowledgement tries again.
  if (failuresThisOutage_ == 0 && removeLater_.size() < kRemoveAtMost &&
      std::chrono::steady_clock::now() - lastRemoved_ < kRemoveAtLeastEvery)
    return;
  RemovePending();
}

void Spool::DeadLetter(std::int64_t id, const std::string &reason) {
  std::lock_guard lock(mutex_);
  ++deadLetters_;
  const auto inMemory = std::find_if(memory_.begin(), memory_.end(),
                                     [id](const Pending &p) { return p.message.id == id; });
  try {
    Step("BEGIN IMMEDIATE");
    if (inMemory != memory_.end()) {
      const Spooled &m = inMemory->message;
      Statement s(db_, Prepared("INSERT OR REPLACE INTO dead_letters(id, topic, payload, qos,"
                                " retain, reason, at_s) VALUES(?,?,?,?,?,?,unixepoch())"));
      s.Bind(1, m.id).Bind(2, m.topic).BindBlob(3, m.payload).Bind(4, m.qos);
      s.Bind(5, m.retain ? 1 : 0).Bind(6, reason);
      s.Step();
    } else {
      Statement s(db_, Prepared("INSERT OR REPLACE INTO dead_letters(id, topic, payload, qos,"
                                " retain, reason, at_s) SELECT id, topic, payload, qos, retain,"
                                " ?, unixepoch() FROM outbox WHERE id = ?"));
      s.Bind(1, reason).Bind(2, id);
      s.Step();
      DeleteRow(id);
    }
    Statement keep(db_, Prepared("DELETE FROM dead_letters WHERE id NOT IN"
                                 " (SELECT id FROM dead_letters ORDER BY id DESC LIMIT ?)"));
    keep.Bind(1, kDeadLettersKept);
    keep.Step();
    SaveCounter("dead_letters", deadLetters_);
    Step("COMMIT");
  } catch (const std::runtime_error &e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    WriteFailed(e.what());
    // Kept out of the way all the same.
    if (inMemory == memory_.end()) removeLater_.insert(id);
  }
  if (inMemory != memory_.end()) {
    memoryUse_ -= RowBytes(inMemory->message);
    memory_.erase(inMemory);
  }
}

std::int64_t Spool::Depth() const {
  std::lock_guard lock(mutex_);
  return std::max<std::int64_t>(0, depth_ - static_cast<std::int64_t>(removeLater_.size())) +
         static_cast<std::int64_t>(memory_.size());
}

std::int64_t Spool::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t Spool::LastSeq() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

SpoolFigures Spool::Figures() const {
  std::lock_guard lock(mutex_);
  SpoolFigures f;
  f.depth = std::max<std::int64_t>(0, depth_ - static_cast<std::int64_t>(removeLater_.size())) +
            static_cast<std::int64_t>(memory_.size());
  f.bytes = bytes_ + memoryUse_;
  f.dropped = dropped_;
  f.deadLetters = deadLetters_;
  f.inMemory = static_cast<std::int64_t>(memory_.size());
  f.writeFailures = writeFailures_;
  f.keptSent = keptRows_;
  return f;
}

} // namespace zqgate

// The durable queue between the readers and the broker: an SQLite database
// in WAL mode. A message leaves it only when the broker acknowledged it, so
// a broker that is away or a gateway that is killed loses nothing that was
// committed here. It is bounded by rows, by bytes and by the free space of
// its file system: when full, the reads kept after sending (below) go
// first, then the oldest reads, then events, and retained states last.
//
// Reads messages the broker acknowledged may be kept a while longer (see
// SetKeepSent), marked sent: a site that received them but died before it
// committed them asks for them again, and they are sent again unchanged.
//
// When the disk refuses a write (full, read-only, failing), the messages
// wait in a bounded memory queue, are published from there while the broker
// is up, and are written as soon as the disk takes them again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zqgate {

// The order in which a full spool gives messages up.
enum class MessageKind { Read = 0, Event = 1, State = 2 };

struct Outgoing {
  MessageKind kind = MessageKind::Event;
  std::string topic;
  int qos = 1;
  bool retain = false;
  // Makes the payload; reads get the next number of the gateway's sequence,
  // other kinds 0.
  std::function<std::string(std::uint64_t seq)> render;
  // A reads message sent again as it was (a replay): it takes no new
  // number (render gets 0).
  bool again = false;
};

struct Spooled {
  std::int64_t id = 0;
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = false;
};

// What the spool tells bridge/stats.
struct SpoolFigures {
  std::int64_t depth = 0;
  std::int64_t bytes = 0;
  std::int64_t dropped = 0;
  std::int64_t deadLetters = 0;
  std::int64_t inMemory = 0;      // waiting for the disk to take them
  std::int64_t writeFailures = 0; // writes the disk refused, since the start
  std::int64_t keptSent = 0;      // reads kept after sending, not in depth
};

class Spool {
public:
  static constexpr std::int64_t kDefaultMaxBytes = std::int64_t{1} << 30;
  static constexpr std::int64_t kDefaultMemoryBytes = std::int64_t{64} << 20;

  // Opens or creates the database at path (readable by its owner only);
  // throws std::runtime_error with SQLite's words when it cannot. The log is
  // copied into the database every checkpointPeriod, from a thread of the
  // spool's own.
  Spool(const std::string &path, std::int64_t maxMessages,
        std::chrono::milliseconds checkpointPeriod = std::chrono::seconds(1));
  ~Spool();
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;

  // Payload bytes (with topics) the spool may hold on disk; and in memory
  // while the disk refuses writes.
  void SetLimits(std::int64_t maxBytes, std::int64_t memoryBytes = kDefaultMemoryBytes);

  // How long reads messages are kept after the broker acknowledged them;
  // 0 (the default): they go at once.
  void SetKeepSent(std::chrono::milliseconds keep);
  // The reads kept after sending whose seq is above afterSeq, in seq order
  // (id holds the seq). They are all of this spool's epoch.
  std::vector<Spooled> KeptAfter(std::int64_t afterSeq);

  // Stores the messages in one transaction (or in memory while the disk
  // refuses it). A retained state replaces one for the same topic that is
  // still waiting. Called with nothing, it retries what waits in memory.
  void Append(const std::vector<Outgoing> &messages);
  // Up to limit messages with id greater than afterId, oldest first.
  std::vector<Spooled> Fetch(std::int64_t afterId, std::size_t limit);
  // Forgets acknowledged messages (ids that are gone already are ignored).
  // They leave the disk with the next commit (within 100 ms), and what the
  // disk refuses to delete now is deleted later; either way they are never
  // fetched again meanwhile, nor counted in the depth.
  void Remove(const std::vector<std::int64_t> &ids);
  // Moves a message the broker library will never take into the
  // dead_letters table, out of the way of the others.
  void DeadLetter(std::int64_t id, const std::string &reason);

  std::int64_t Depth() const;
  // Messages given up because the spool was full, since it was created.
  std::int64_t Dropped() const;
  // The last sequence number handed out (0 before the first).
  std::uint64_t LastSeq() const;
  // 16 hex digits, random, made when the spool was created: with the
  // gateway ID and seq, the key under which a reads message is unique.
  const std::string &Epoch() const { return epoch_; }
  SpoolFigures Figures() const;

  // ---- Presence kept across restarts (spool_presence.cpp) ----
  // The tags present when the gateway stopped or was killed, so that a
  // restart neither announces them again nor leaves a tag that left
  // meanwhile retained "present". Written every few seconds and on stop,
  // never per read; times in milliseconds since the epoch.
  struct PresentTag {
    std::string uid;
    std::string reader;
    std::uint16_t addr = 0;
    std::int64_t firstSeenMs = 0, lastSeenMs = 0;
    std::int64_t reads = 0;
    double departedAfterS = 30;
    // How long the tag had not been read: when kept, and (from
    // LoadPresence) now, with the time since counted by the wall clock,
    // the only clock that runs while the gateway is away.
    std::int64_t silentMs = 0;
  };
  // Stores tags (replacing their earlier rows) and forgets departed, in one
  // transaction; nowMs is the wall clock's time.
  void KeepPresence(const std::vector<PresentTag> &tags, const std::vector<std::string> &departed,
                    std::int64_t nowMs);
  // Every kept tag, with silentMs grown by the time since it was kept (never
  // less than when it was kept, should the clock have gone back).
  std::vector<PresentTag> LoadPresence(std::int64_t nowMs);
  // ---- end of presence ----

private:
  struct Pending {
    MessageKind kind;
    Spooled message;
  };

  void Exec(const char *sql);
  // sql (a literal) prepared once and kept.
  sqlite3_stmt *Prepared(const char *sql);
  // Runs a kept statement that returns no rows.
  void Step(const char *sql);
  void Close();
  void Checkpoints(const std::string &path);
  // Writes the messages in one transaction; throws when the disk refuses.
  void Write(const std::deque<Pending> &rows);
  // Tries to write what waits in memory; false when the disk still refuses.
  bool FlushMemory(bool force);
  void WriteFailed(const std::string &why);
  void WriteSucceeded();
  void Trim();
  // Deletes the oldest n messages of kind; returns how many went.
  std::int64_t DropOldest(MessageKind kind, std::int64_t n);
  std::int64_t BytesCap();
  void TrimMemory();
  void RemoveNow(const std::vector<std::int64_t> &ids);
  // Deletes what waits in removeLater_, in a transaction of its own.
  void RemovePending();
  // Deletes one message on disk, if it is there, and counts it out; one
  // the broker acknowledged (sent) is kept a while if it is a reads message.
  void DeleteRow(std::int64_t id, bool sent = false);
  // Forgets the kept reads sent more than keepSentMs_ ago.
  void ForgetOldKept();
  // Deletes the n kept reads sent first; returns how many went.
  std::int64_t DropKept(std::int64_t n);
  // Numbers up to mark may be handed out, also after a power cut.
  void Reserve(std::uint64_t mark);
  void SaveCounter(const char *name, std::int64_t value);
  std::int64_t LoadCounter(const char *name, std::int64_t otherwise = 0);

  mutable std::mutex mutex_;
  std::string path_;
  sqlite3 *db_ = nullptr;
  std::vector<std::pair<const char *, sqlite3_stmt *>> prepared_;
  std::int64_t maxMessages_;
  std::int64_t maxBytes_ = kDefaultMaxBytes;
  std::int64_t memoryBytes_ = kDefaultMemoryBytes;
  std::int64_t depth_ = 0; // rows on disk
  std::int64_t bytes_ = 0; // their payloads and topics
  std::int64_t dropped_ = 0;
  std::int64_t deadLetters_ = 0;
  std::int64_t keepSentMs_ = 0;
  std::int64_t keptRows_ = 0, keptBytes_ = 0; // on disk beside depth_ and bytes_
  std::int64_t nextId_ = 1;
  std::uint64_t seq_ = 0;
  std::uint64_t reserved_ = 0;
  std::string epoch_;

  std::deque<Pending> memory_; // newer than everything on disk, in order
  std::int64_t memoryUse_ = 0;
  // Acknowledged, still on disk: deleted with the next commit.
  std::set<std::int64_t> removeLater_;
  std::chrono::steady_clock::time_point lastRemoved_{};
  std::int64_t writeFailures_ = 0;
  std::int64_t failuresThisOutage_ = 0;
  std::chrono::steady_clock::time_point lastTry_{}, lastSaid_{};
  std::chrono::steady_clock::time_point freeCheckedAt_{};
  std::int64_t freeBytes_ = 0;

  std::chrono::milliseconds checkpointPeriod_;
  std::thread checkpointer_;
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stop_ = false;
};

} // namespace zqgate

// The durable queue between the readers and the broker: an SQLite database
// in WAL mode. A message leaves it only when the broker acknowledged it, so
// a broker that is away or a gateway that is killed loses nothing that was
// committed here. It is bounded: when full, the oldest reads go first, then
// events, and retained states last.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
};

struct Spooled {
  std::int64_t id = 0;
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = false;
};

class Spool {
public:
  // Opens or creates the database at path; throws std::runtime_error with
  // SQLite's words when it cannot. The log is copied into the database every
  // checkpointPeriod, from a thread of the spool's own.
  Spool(const std::string &path, std::int64_t maxMessages,
        std::chrono::milliseconds checkpointPeriod = std::chrono::seconds(1));
  ~Spool();
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;

  // Stores the messages in one transaction. A retained state replaces one
  // for the same topic that is still waiting.
  void Append(const std::vector<Outgoing> &messages);
  // Up to limit messages with id greater than afterId, oldest first.
  std::vector<Spooled> Fetch(std::int64_t afterId, std::size_t limit);
  // Forgets acknowledged messages (ids that are gone already are ignored).
  void Remove(const std::vector<std::int64_t> &ids);

  std::int64_t Depth() const;
  // Messages given up because the spool was full, since it was created.
  std::int64_t Dropped() const;
  // The last sequence number handed out (0 before the first).
  std::uint64_t LastSeq() const;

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
  void Exec(const char *sql);
  // sql (a literal) prepared once and kept.
  sqlite3_stmt *Prepared(const char *sql);
  // Runs a kept statement that returns no rows.
  void Step(const char *sql);
  void Close();
  void Checkpoints(const std::string &path);
  void Trim();
  void SaveCounter(const char *name, std::int64_t value);
  std::int64_t LoadCounter(const char *name);

  mutable std::mutex mutex_;
  sqlite3 *db_ = nullptr;
  std::vector<std::pair<const char *, sqlite3_stmt *>> prepared_;
  std::int64_t maxMessages_;
  std::int64_t depth_ = 0;
  std::int64_t dropped_ = 0;
  std::uint64_t seq_ = 0;

  std::chrono::milliseconds checkpointPeriod_;
  std::thread checkpointer_;
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stop_ = false;
};

} // namespace zqgate

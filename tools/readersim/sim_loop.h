// The single-threaded event loop: takes requests from the line and the TCP
// clients, answers them, and pushes the active modes' reports on time.
#pragma once

#include "active_reports.h"
#include "exchange_log.h"
#include "outbox.h"
#include "pty_line.h"
#include "push_log.h"
#include "request_cutter.h"
#include "sim_options.h"
#include "tag_population.h"
#include "tags_file.h"
#include "tcp_listener.h"

#include <list>
#include <memory>
#include <random>

namespace readersim {

class SimLoop {
public:
  // pty may be null, listener -1; stopFd becomes readable when it is time to
  // end.
  SimLoop(const SimOptions &options, PtyLine *pty, int listener, int stopFd, PushLog &pushLog);
  ~SimLoop();
  SimLoop(const SimLoop &) = delete;
  SimLoop &operator=(const SimLoop &) = delete;

  void Run();

private:
  struct Connection {
    bool isTcp = false;
    int fd = -1;
    std::string name;
    RequestCutter cutter;
    Outbox outbox;
    // Reports are held back around an exchange so that a reply reaches the
    // host on its own, not glued to a report.
    Clock::time_point quietUntil{};
    bool closing = false;
    // Pushes not made because the host left too much unread, in the current
    // stretch of not reading.
    std::uint64_t pushesDropped = 0;
  };

  void ReadFrom(Connection &c);
  void Answer(Connection &c, const Request &request);
  Reader *Addressed(const Connection &c, std::uint16_t address);
  void PushDue(Clock::time_point now);
  // Whether c takes a push now; counts and tells about the ones it cannot.
  bool TakesPush(Connection &c, Clock::time_point now);
  void Deliver(Connection &c, const OutgoingUnit &unit, bool isReply, Clock::time_point now);
  void FlushAll(Clock::time_point now);
  void DropClosed();
  void AcceptClients();
  int PollTimeoutMs(Clock::time_point now) const;
  // The tags reader i hears now.
  const std::vector<Uid> &TagsOf(std::size_t i) const;
  void AdvanceTags(Clock::time_point now);
  // The populations for a fixed list: one shared, or with --own-tags the
  // list dealt out among the readers.
  void SetFixedTags(const std::vector<Uid> &tags);

  const SimOptions &options_;
  PtyLine *pty_;
  int listener_;
  int stopFd_;
  ExchangeLog log_;
  std::mt19937_64 random_;
  // One shared by every reader, or with --own-tags one per reader.
  std::vector<TagPopulation> tags_;
  TagsFileWatch tagsFiles_;
  FaultPlan faults_;
  PushLog &pushLog_;
  std::vector<Reader> readers_;
  std::vector<Clock::time_point> nextPush_;
  std::list<Connection> connections_;
  int clientsAccepted_ = 0;
  std::uint32_t nextCount_ = 0;     // --count-from
  std::uint64_t pushesDropped_ = 0; // on every connection, for the word at exit
  bool stop_ = false;
};

} // namespace readersim

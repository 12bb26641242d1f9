// The gateway's single pipeline thread: takes what the reader workers
// deliver, keeps presence, thins the reads topic if asked, and commits every
// message to the spool before the publisher sees it.
#pragma once

#include "gate_config.h"
#include "payloads.h"
#include "presence.h"
#include "publisher.h"
#include "read_filter.h"
#include "reader_availability.h"
#include "reader_feed.h"
#include "spool.h"
#include "topics.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>

namespace zqgate {

class Gateway : public FeedSink {
public:
  // clock measures every interval of the pipeline (tests step it).
  Gateway(const GateConfig &config, Spool &spool, Publisher &publisher,
          const Clock &clock = SystemClock());

  void Reads(ReadBatch batch) override;
  void Availability(std::size_t reader, bool online, const std::string &reason) override;
  void Error(std::size_t reader, const std::string &what) override;

  // Runs until RequestStop; onTick is called at least every 100 ms (the
  // service watchdog). What is queued when it stops is still committed, and
  // every reader is marked offline. Nothing it calls can end it with an
  // exception: a failed step is logged and the next tick goes on.
  void Run(const std::function<void()> &onTick);
  void RequestStop();

  const Topics &topics() const { return topics_; }

private:
  struct AvailabilityNote {
    std::size_t reader;
    bool online;
    std::string reason;
  };
  struct ErrorNote {
    std::size_t reader;
    std::string what;
  };
  using Note = std::variant<ReadBatch, AvailabilityNote, ErrorNote>;

  struct ReaderTally {
    ReaderStatus status;
    std::int64_t readsThisPeriod = 0;
    std::int64_t errorsThisPeriod = 0;
    ReaderAvailability availability;
    std::string reason;         // the worker's last words on availability
    bool statusChanged = false; // since the status was last published
    SteadyClock::time_point toldStillFailing{};
  };

  void Push(Note note);
  void Handle(ReadBatch &batch, std::vector<Outgoing> &out);
  void Handle(const AvailabilityNote &note, std::vector<Outgoing> &out);
  void Handle(const ErrorNote &note);
  void AddEvents(const std::vector<PresenceEvent> &events, std::vector<Outgoing> &out);
  // The reader's status, and its availability unless only the status
  // changed (its last error, its counts).
  void AddStatus(std::size_t reader, std::vector<Outgoing> &out, bool withAvailability = true);
  void AddTagState(const TagState &tag, std::vector<Outgoing> &out);
  void PublishStats(WallClock::time_point now, double periodS);
  // Publishes the availability changes that are due, logs outages.
  void SettleAvailability(std::vector<Outgoing> &out);
  // Present tags into the spool, so that a restart resumes them.
  void KeepPresence();
  void RestorePresence();
  // One pass of Run; returns false once stopping is done.
  bool Turn(const std::function<void()> &onTick);

  struct RunState {
    SteadyClock::time_point lastStats, lastCommit, lastExpiry, lastKept;
  };

  const GateConfig &config_;
  const Clock &clock_;
  Spool &spool_;
  Publisher &publisher_;
  Topics topics_;
  PresenceTracker presence_;
  ReadFilter filter_;
  std::vector<ReaderTally> tallies_;
  RunState run_{};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Note> queue_;
  bool stop_ = false;
};

} // namespace zqgate

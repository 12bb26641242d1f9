// Puts each gateway's reads back in order and drops the repeats that
// at-least-once delivery brings. A gateway's seq grows by one per reads
// message within an epoch, so for each (gw, epoch) the high-water mark is
// the last one processed: anything at or below it has been seen, the one
// after it is processed at once, and one further on waits (held) until the
// ones between arrive, by a replay or late from a broker that delivered a
// backlog out of order. A gap not filled within the wait is given up on:
// what was held goes through in order and the gap is reported.
//
// The marks that changed are handed to storage with the state they
// produced, in one transaction, so a restart neither loses nor counts a
// message twice.
#pragma once

#include "ingest/gateway_messages.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zqsite {

using MarkKey = std::pair<std::string, std::string>; // gw, epoch ("" when none)
using Marks = std::map<MarkKey, std::int64_t>;

struct SequencerLimits {
  // How long a gap may hold a gateway's later reads; 0: never hold.
  std::int64_t gapWaitMs = 5000;
  // What one (gw, epoch) may hold while it waits: a gateway that fell far
  // behind must not fill memory. Past either bound the gap is given up at
  // once.
  std::size_t maxHeldMessages = 10000;
  std::size_t maxHeldBytes = std::size_t{16} << 20;
};

// Reads that never came: first..last of one (gw, epoch).
struct ReadGap {
  std::string gw, epoch;
  std::int64_t first = 0, last = 0;
  std::string Words() const;
};

class Sequencer {
public:
  explicit Sequencer(SequencerLimits limits = {}) : limits_(limits) {}

  // The committed marks, in place of what memory held (held reads are
  // dropped: the broker or a replay brings them again).
  void Load(const Marks &marks);
  // This instance has just become active, so what its gateways published
  // since the last commit may be still to come by replay: until untilMs, a
  // gateway with marks waits for seq 1 of an epoch it has no mark for
  // (another gateway's first message starts its sequence, as always).
  // Meanwhile nothing is let through: a tag that went from one gateway's
  // zone to another's must not be seen in them the other way round because
  // one gateway's replay came later. Once every such gateway has moved past
  // its mark with nothing held (or at untilMs), all that waited goes
  // through, the gateways' reads merged by their time, each in seq order.
  void AwaitReplay(std::int64_t untilMs);

  enum class Verdict { Repeat, Held, Ready };
  // Appends to ready, in order, what can be processed now: the message
  // and the held ones it lets through (or, past a bound, everything held).
  Verdict Offer(ReadsMessage message, std::size_t bytes, std::int64_t nowMs,
                std::vector<ReadsMessage> &ready, std::vector<ReadGap> &gaps);
  // Gives up on the gaps waited on for gapWaitMs: appends what they held to
  // ready in order and the reads that never came to gaps.
  void Expire(std::int64_t nowMs, std::vector<ReadsMessage> &ready, std::vector<ReadGap> &gaps);

  // The marks changed since the last call.
  Marks TakeChanged();
  // The mark of every (gw, epoch) known.
  Marks AllMarks() const;
  std::size_t Size() const { return streams_.size(); }
  std::size_t HeldMessages() const;

private:
  struct Stream {
    bool marked = false;
    std::int64_t mark = 0;
    std::map<std::int64_t, std::pair<ReadsMessage, std::size_t>> held; // by seq, with bytes
    std::size_t heldBytes = 0;
    std::int64_t gapSinceMs = 0;
  };

  void Advance(const MarkKey &key, Stream &s, std::int64_t seq);
  // Lets through the held messages that follow the mark without a gap.
  void Release(const MarkKey &key, Stream &s, std::int64_t nowMs, std::vector<ReadsMessage> &ready);
  void GiveUp(const MarkKey &key, Stream &s, std::vector<ReadsMessage> &ready,
              std::vector<ReadGap> &gaps);
  // Where what a gateway lets through goes: ready, or while recovering the
  // gateway's own queue.
  std::vector<ReadsMessage> &Out(const std::string &gw, std::vector<ReadsMessage> &ready);
  // Every awaited gateway past its mark, nothing held.
  bool Settled() const;
  void EndRecovery(std::vector<ReadsMessage> &ready);

  SequencerLimits limits_;
  std::map<MarkKey, Stream> streams_;
  Marks changed_;
  std::set<std::string> awaiting_; // gateways waiting for replays
  std::int64_t awaitUntilMs_ = 0;
  bool recovering_ = false;
  std::set<std::string> progressed_;                         // while recovering
  std::map<std::string, std::vector<ReadsMessage>> waiting_; // while recovering, by gw
  std::size_t waitingCount_ = 0;
  // The marks of what waits: handed to storage only once it is processed,
  // or a kill meanwhile would leave marks past reads that were never taken
  // in, and the next replay would start after them.
  Marks waitingMarks_;
};

} // namespace zqsite

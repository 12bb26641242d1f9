/*
 * Turns a flow of reads that may repeat or come out of order into an in-sequence list for each
 * (gw, epoch), plus the gaps it gave up on. Offer judges each message against its stream's mark;
 * Expire does what depends on time, so it must be called regularly or a gap with no further
 * traffic would never end. Load clears all waits and sets the marks from which AwaitReplay picks
 * its gateways, hence that order. While recovering_ is set, output goes to waiting_ and marks to
 * waitingMarks_, until EndRecovery passes both on.
 */
#include "ingest/sequencer.h"

namespace zqsite {

std::string ReadGap::Words() const {
  const std::string range = first == last
                                ? "read " + std::to_string(first)
                                : "reads " + std::to_string(first) + ".." + std::to_string(last);
  return gw + (epoch.empty() ? "" : " epoch " + epoch) + ": " + range + " never arrived";
}

void Sequencer::Load(const Marks &marks) {
  streams_.clear();
  changed_.clear();
  awaiting_.clear();
  awaitUntilMs_ = 0;
  recovering_ = false;
  progressed_.clear();
  waiting_.clear();
  waitingCount_ = 0;
  waitingMarks_.clear();
  for (const auto &[key, seq] : marks) {
    Stream &s = streams_[key];
    s.marked = true;
    s.mark = seq;
  }
}

void Sequencer::AwaitReplay(std::int64_t untilMs) {
  awaiting_.clear();
  awaitUntilMs_ = untilMs;
  for (const auto &[key, s] : streams_) {
    if (s.marked) awaiting_.insert(key.first);
  }
  // Without a gap wait nothing may be held, and without marks there is nothing to wait for; in
  // both cases output goes straight to ready.
  recovering_ = limits_.gapWaitMs > 0 && !awaiting_.empty();
  progressed_.clear();
}

std::vector<ReadsMessage> &Sequencer::Out(const std::string &gw, std::vector<ReadsMessage> &ready) {
  return recovering_ ? waiting_[gw] : ready;
}

bool Sequencer::Settled() const {
  for (const std::string &gw : awaiting_) {
    if (progressed_.count(gw) == 0) return false;
  }
  // A gateway may have moved on in one epoch while another of its epochs still holds messages
  // behind a gap, so each of its streams is checked.
  for (const auto &[key, s] : streams_) {
    if (!s.held.empty() && awaiting_.count(key.first) > 0) return false;
  }
  return true;
}

void Sequencer::EndRecovery(std::vector<ReadsMessage> &ready) {
  recovering_ = false;
  // Merged by the gateways' time; each gateway's own order kept.
  std::map<std::string, std::size_t> next;
  // Compares only the heads of the queues: times 10, 40 from one gateway and 20, 30 from another
  // come out as 10, 20, 30, 40. A gateway whose clock steps back therefore still keeps its seq
  // order. On equal times the first gateway in map order wins.
  for (;;) {
    const std::string *pick = nullptr;
    std::int64_t earliest = 0;
    for (const auto &[gw, queue] : waiting_) {
      const std::size_t i = next[gw];
      if (i >= queue.size()) continue;
      if (pick == nullptr || queue[i].tsMs < earliest) {
        pick = &gw;
        earliest = queue[i].tsMs;
      }
    }
    if (pick == nullptr) break;
    ready.push_back(std::move(waiting_[*pick][next[*pick]++]));
  }
  waiting_.clear();
  waitingCount_ = 0;
  progressed_.clear();
  for (const auto &[key, seq] : waitingMarks_)
    changed_[key] = seq;
  waitingMarks_.clear();
}

void Sequencer::Advance(const MarkKey &key, Stream &s, std::int64_t seq) {
  s.marked = true;
  s.mark = seq;
  // Each caller pairs one Advance with one message appended to the output, which is what makes
  // waitingCount_ the number of messages in waiting_.
  if (recovering_) {
    progressed_.insert(key.first);
    ++waitingCount_;
    waitingMarks_[key] = seq;
    return;
  }
  changed_[key] = seq;
}

void Sequencer::Release(const MarkKey &key, Stream &s, std::int64_t nowMs,
                        std::vector<ReadsMessage> &ready) {
  // With the mark at 5 and 6, 7, 9 held, 6 and 7 go out and 9 stays. Extracting the node lets the
  // message be moved out instead of copied.
  while (!s.held.empty() && s.held.begin()->first == s.mark + 1) {
    auto node = s.held.extract(s.held.begin());
    s.heldBytes -= node.mapped().second;
    Advance(key, s, node.key());
    ready.push_back(std::move(node.mapped().first));
  }
  // What is still held waits behind a gap further on, which gets a wait of
  // its own.
  if (!s.held.empty()) s.gapSinceMs = nowMs;
}

void Sequencer::GiveUp(const MarkKey &key, Stream &s, std::vector<ReadsMessage> &ready,
                       std::vector<ReadGap> &gaps) {
  // With the mark at 4 and 6, 7, 10 held, this reports 5..5 before 6 and 8..9 before 10. The mark
  // has to move with each message, or the later gap would start too early.
  for (auto &[seq, entry] : s.held) {
    if (seq > s.mark + 1) gaps.push_back({key.first, key.second, s.mark + 1, seq - 1});
    Advance(key, s, seq);
    ready.push_back(std::move(entry.first));
  }
  s.held.clear();
  s.heldBytes = 0;
}

Sequencer::Verdict Sequencer::Offer(ReadsMessage message, std::size_t bytes, std::int64_t nowMs,
                                    std::vector<ReadsMessage> &ready, std::vector<ReadGap> &gaps) {
  const MarkKey key{message.gw, message.epoch};
  Stream &s = streams_[key];
  const std::int64_t seq = message.seq;
  if (!s.marked) {
    // A gateway's first message of an epoch starts its sequence (a site that
    // joins late must not wait for reads it will never get), unless a
    // replay may still bring the ones before it.
    const bool replaying = limits_.gapWaitMs > 0 && nowMs < awaitUntilMs_ &&
                           awaiting_.count(message.gw) > 0 && seq > 1;
    if (!replaying) {
      Advance(key, s, seq);
      Out(key.first, ready).push_back(std::move(message));
      return Verdict::Ready;
    }
    s.marked = true; // expecting seq 1; not a mark to store until one is processed
    // A first message with seq 3 now falls through to the holding below, with 1..2 as its gap.
    s.mark = 0;
  }
  if (seq <= s.mark || s.held.count(seq) > 0) return Verdict::Repeat;
  if (seq == s.mark + 1) {
    std::vector<ReadsMessage> &out = Out(key.first, ready);
    Advance(key, s, seq);
    out.push_back(std::move(message));
    Release(key, s, nowMs, out);
    return Verdict::Ready;
  }
  // The wait counts from the first message held behind the gap; later ones do not prolong it.
  if (s.held.empty()) s.gapSinceMs = nowMs;
  s.heldBytes += bytes;
  s.held.emplace(seq, std::make_pair(std::move(message), bytes));
  // The message is already in held, even when holding is turned off, so that GiveUp reports the
  // gap before it and lets it through in its place.
  if (limits_.gapWaitMs <= 0 || s.held.size() > limits_.maxHeldMessages ||
      s.heldBytes > limits_.maxHeldBytes) {
    GiveUp(key, s, Out(key.first, ready), gaps);
    return Verdict::Ready;
  }
  return Verdict::Held;
}

void Sequencer::Expire(std::int64_t nowMs, std::vector<ReadsMessage> &ready,
                       std::vector<ReadGap> &gaps) {
  // Giving up comes before the recovery check: it empties held and moves gateways on, which
  // Settled may be waiting for, and its output must be in waiting_ before the merge.
  for (auto &[key, s] : streams_) {
    if (!s.held.empty() && nowMs - s.gapSinceMs >= limits_.gapWaitMs)
      GiveUp(key, s, Out(key.first, ready), gaps);
  }
  // What waits for the recovery is bounded like what a gap holds.
  if (recovering_ &&
      (nowMs >= awaitUntilMs_ || Settled() || waitingCount_ > limits_.maxHeldMessages))
    EndRecovery(ready);
}

Marks Sequencer::TakeChanged() {
  Marks out;
  out.swap(changed_);
  return out;
}

Marks Sequencer::AllMarks() const {
  Marks out;
  for (const auto &[key, s] : streams_) {
    // Mark 0 means a stream that still waits for seq 1: nothing of it has been processed, so there
    // is no mark to report.
    if (s.marked && s.mark > 0) out[key] = s.mark;
  }
  return out;
}

std::size_t Sequencer::HeldMessages() const {
  std::size_t n = 0;
  for (const auto &[key, s] : streams_)
    n += s.held.size();
  return n + waitingCount_;
}

} // namespace zqsite

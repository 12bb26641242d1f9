#include "gateway.h"

#include "gate_log.h"
#include "json_text.h"

#include <UidFormat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace zqgate {

namespace {
struct UidHash {
  std::size_t operator()(const Uid &u) const {
    return (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) | u[3];
  }
};

constexpr auto kTick = std::chrono::milliseconds(100);
// Under load, what the workers deliver within this time of the last commit
// waits for the next one: a spool transaction per reads message would cost
// more than the messages themselves. An idle gateway commits at once.
constexpr auto kGather = std::chrono::milliseconds(10);
} // namespace

std::string UidText(const Uid &uid) { return zq83k::BytesToHex(uid.data(), uid.size()); }

Gateway::Gateway(const GateConfig &config, Spool &spool, Publisher &publisher, const Clock &clock)
    : config_(config), clock_(clock), spool_(spool),
      publisher_(publisher), topics_{config.baseTopic + "/" + config.gatewayId}, presence_(clock),
      filter_(config.reads.dedupWindowMs, config.reads.rateLimit, clock),
      tallies_(config.readers.size()) {
  const auto now = clock_.Wall();
  for (std::size_t i = 0; i < config.readers.size(); ++i) {
    ReaderStatus &s = tallies_[i].status;
    s.since = now;
    s.place = config.readers[i].place;
    s.mode = ModeName(config.readers[i].mode);
  }
}

void Gateway::Push(Note note) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    queue_.push_back(std::move(note));
  }
  // Only the first note wakes the pipeline; it takes the others with it.
  if (first) wake_.notify_one();
}

void Gateway::Reads(ReadBatch batch) {
  if (batch.reader >= tallies_.size() || batch.uids.empty()) return;
  Push(std::move(batch));
}

void Gateway::Availability(std::size_t reader, bool online, const std::string &reason) {
  if (reader >= tallies_.size()) return;
  Push(AvailabilityNote{reader, online, reason});
}

void Gateway::Error(std::size_t reader, const std::string &what) {
  if (reader >= tallies_.size()) return;
  Push(ErrorNote{reader, what});
}

void Gateway::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
}

void Gateway::AddStatus(std::size_t reader, std::vector<Outgoing> &out, bool withAvailability) {
  const std::string &name = config_.readers[reader].name;
  tallies_[reader].statusChanged = false;
  const ReaderStatus status = tallies_[reader].status;
  if (withAvailability)
    out.push_back({MessageKind::State, topics_.Availability(name), 1, true,
                   [online = status.online](std::uint64_t) {
                     return std::string(online ? "online" : "offline");
                   }});
  out.push_back({MessageKind::State, topics_.Status(name), 1, true,
                 [status](std::uint64_t) { return StatusPayload(status); }});
}

void Gateway::AddTagState(const TagState &tag, std::vector<Outgoing> &out) {
  out.push_back({MessageKind::State, topics_.Tag(tag.uid), 1, true,
                 [tag](std::uint64_t) { return TagPayload(tag); }});
}

void Gateway::AddEvents(const std::vector<PresenceEvent> &events, std::vector<Outgoing> &out) {
  for (const PresenceEvent &e : events) {
    if (LogEnabled(LogLevel::Debug))
      LogDebug(std::string("tag ") + e.tag.uid + " " + EventName(e.kind) + " at " +
               e.tag.at.reader + "/" + std::to_string(e.tag.at.addr));
    out.push_back({MessageKind::Event, topics_.Events(), 1, false,
                   [e, gw = config_.gatewayId](std::uint64_t) { return EventPayload(gw, e); }});
    AddTagState(e.tag, out);
  }
}

void Gateway::Handle(ReadBatch &batch, std::vector<Outgoing> &out) {
  const ReaderConfig &r = config_.readers[batch.reader];
  ReaderTally &tally = tallies_[batch.reader];
  const auto n = static_cast<std::int64_t>(batch.uids.size());
  tally.status.reads += n;
  tally.readsThisPeriod += n;

  // One entry per tag, in the order first read, with how often it was read.
  // A report carries a handful of tags: a table pays only for large ones.
  constexpr std::size_t kSmallBatch = 32;
  const bool small = batch.uids.size() <= kSmallBatch;
  std::vector<Uid> keys; // counts[i] is keys[i]'s
  std::vector<TagCount> counts;
  std::unordered_map<Uid, std::size_t, UidHash> index;
  for (const Uid &uid : batch.uids) {
    const std::size_t at =
        small ? static_cast<std::size_t>(std::find(keys.begin(), keys.end(), uid) - keys.begin())
              : index.try_emplace(uid, keys.size()).first->second;
    if (at == keys.size()) {
      keys.push_back(uid);
      counts.push_back({UidText(uid), 1});
    } else {
      ++counts[at].n;
    }
  }

  std::vector<PresenceEvent> events;
  const TagPlace at{r.name, batch.addr};
  const std::string readerKey =
      filter_.Enabled() ? r.name + "/" + std::to_string(batch.addr) : std::string();
  std::vector<TagCount> passed;
  passed.reserve(counts.size());
  for (TagCount &c : counts) {
    presence_.Seen(c.uid, at, c.n, r.departedAfterS, batch.time, events);
    if (filter_.Pass(c.uid, readerKey)) passed.push_back(std::move(c));
  }
  if (!passed.empty()) {
    out.push_back({MessageKind::Read, topics_.Reads(r.name), config_.broker.qosReads, false,
                   [gw = config_.gatewayId, epoch = spool_.Epoch(), name = r.name,
                    addr = batch.addr, time = batch.time,
                    tags = std::move(passed)](std::uint64_t seq) {
                     return ReadsPayload(gw, epoch, name, addr, seq, time, tags);
                   }});
  }
  AddEvents(events, out);
}

void Gateway::Handle(const AvailabilityNote &note, std::vector<Outgoing> & /*out*/) {
  ReaderTally &t = tallies_[note.reader];
  const std::string &name = config_.readers[note.reader].name;
  t.reason = note.reason;
  if (!note.online) {
    t.status.lastError = note.reason;
    ++t.status.errors;
    ++t.errorsThisPeriod;
    t.statusChanged = true;
  }
  // What goes out, and when, is SettleAvailability's: a flapping link is one
  // outage, one line, not a retained message per flap.
  if (t.availability.Report(note.online, clock_.Steady())) {
    LogWarning("reader " + name + " failing: " + note.reason);
    t.toldStillFailing = clock_.Steady();
  }
}

void Gateway::SettleAvailability(std::vector<Outgoing> &out) {
  // A reader that keeps failing is mentioned again now and then, with how
  // often it failed, rather than at every attempt.
  const auto now = clock_.Steady();
  for (std::size_t i = 0; i < tallies_.size(); ++i) {
    ReaderTally &t = tallies_[i];
    const std::string &name = config_.readers[i].name;
    const bool wasOutage = t.availability.inOutage();
    const std::int64_t failures = t.availability.failures();
    const auto due = t.availability.Due(now);
    if (due) {
      t.status.online = *due;
      t.status.since = clock_.Wall();
      if (*due)
        LogInfo("reader " + name + " online (" + t.reason + ")");
      else
        LogWarning("reader " + name + " offline: " + t.status.lastError);
      AddStatus(i, out);
      continue;
    }
    if (wasOutage && !t.availability.inOutage()) {
      LogInfo("reader " + name + " back after " + std::to_string(failures) + " failure(s)");
    } else if (t.availability.inOutage() && now - t.toldStillFailing >= kStillFailingEvery) {
      t.toldStillFailing = now;
      LogWarning("reader " + name + " still failing (" + std::to_string(failures) +
                 "): " + t.status.lastError);
    }
  }
}

void Gateway::Handle(const ErrorNote &note) {
  ReaderTally &t = tallies_[note.reader];
  ++t.status.errors;
  ++t.errorsThisPeriod;
  t.status.lastError = note.what;
  LogDebug("reader " + config_.readers[note.reader].name + ": " + note.what);
}

void Gateway::PublishStats(WallClock::time_point now, double periodS) {
  nlohmann::json j;
  j["gw"] = config_.gatewayId;
  j["client"] = config_.broker.clientId;
  j["ts"] = IsoUtcMillis(now);
  j["ts_ms"] = EpochMillis(now);
  j["period_s"] = periodS;
  nlohmann::json readers = nlohmann::json::object();
  std::int64_t errors = 0;
  for (std::size_t i = 0; i < tallies_.size(); ++i) {
    ReaderTally &t = tallies_[i];
    readers[config_.readers[i].name] = {
        {"online", t.status.online},
        {"reads_per_s", periodS > 0 ? static_cast<double>(t.readsThisPeriod) / periodS : 0.0},
        {"reads", t.status.reads},
        {"errors", t.errorsThisPeriod},
        {"errors_total", t.status.errors}};
    errors += t.errorsThisPeriod;
    t.readsThisPeriod = 0;
    t.errorsThisPeriod = 0;
  }
  j["readers"] = std::move(readers);
  j["errors"] = errors;
  j["tags_present"] = presence_.PresentCount();
  const SpoolFigures spool = spool_.Figures();
  j["spool_depth"] = spool.depth;
  j["spool_bytes"] = spool.bytes;
  j["spool_dropped"] = spool.dropped;
  j["spool_in_memory"] = spool.inMemory;
  j["spool_write_failures"] = spool.writeFailures;
  j["dead_letters"] = spool.deadLetters;
  j["epoch"] = spool_.Epoch();
  j["published"] = publisher_.Published();
  j["in_flight"] = publisher_.InFlight();
  j["suppressed"] = filter_.Suppressed();
  j["seq"] = spool_.LastSeq();
  j["broker_connected"] = publisher_.Connected();
  publisher_.PublishNow(topics_.BridgeStats(), JsonText(j), 0, false);
}

void Gateway::KeepPresence() {
  std::vector<std::string> departed;
  std::vector<Spool::PresentTag> rows;
  for (const KeptTag &k : presence_.TakeUnkept(departed)) {
    const TagState &s = k.state;
    rows.push_back({s.uid, s.at.reader, s.at.addr, EpochMillis(s.firstSeen),
                    EpochMillis(s.lastSeen), s.reads, s.departedAfterS,
                    static_cast<std::int64_t>(k.silentS * 1000)});
  }
  spool_.KeepPresence(rows, departed, EpochMillis(clock_.Wall()));
}

void Gateway::RestorePresence() {
  std::vector<KeptTag> tags;
  for (const Spool::PresentTag &row : spool_.LoadPresence(EpochMillis(clock_.Wall()))) {
    TagState s;
    s.uid = row.uid;
    s.present = true;
    s.at = {row.reader, row.addr};
    s.firstSeen = WallClock::time_point(std::chrono::milliseconds(row.firstSeenMs));
    s.lastSeen = WallClock::time_point(std::chrono::milliseconds(row.lastSeenMs));
    s.reads = row.reads;
    s.departedAfterS = row.departedAfterS;
    tags.push_back({s, static_cast<double>(row.silentMs) / 1000.0});
  }
  presence_.Restore(tags);
  if (!tags.empty()) LogInfo(std::to_string(tags.size()) + " tag(s) present before the restart");
}

void Gateway::Run(const std::function<void()> &onTick) {
  try {
    RestorePresence();
  } catch (const std::exception &e) {
    LogError(std::string(e.what()) + " (tags present before the restart are forgotten)");
  }
  try {
    // Whatever a previous run left retained for the readers is stale until
    // each worker reports.
    std::vector<Outgoing> out;
    for (std::size_t i = 0; i < tallies_.size(); ++i)
      AddStatus(i, out);
    spool_.Append(out);
    publisher_.Wake();
  } catch (const std::exception &e) {
    LogError(e.what());
  }
  const auto start = clock_.Steady();
  run_ = {start, start - kGather, start, start};
  for (;;) {
    try {
      if (!Turn(onTick)) return;
    } catch (const std::exception &e) {
      // Whatever failed, the gateway goes on: the next turn may well work.
      LogError(std::string("pipeline: ") + e.what());
      {
        std::lock_guard lock(mutex_);
        if (stop_ && queue_.empty()) break;
      }
      onTick();
    }
  }
  // Only an exception on the last turn gets here: the readers still say
  // offline, and the present tags are kept, whatever it was.
  try {
    std::vector<Outgoing> out;
    for (std::size_t i = 0; i < tallies_.size(); ++i) {
      tallies_[i].status.online = false;
      tallies_[i].status.lastError = "gateway stopped";
      AddStatus(i, out);
    }
    spool_.Append(out);
    publisher_.Wake();
    KeepPresence();
  } catch (const std::exception &e) {
    LogError(e.what());
  }
}

bool Gateway::Turn(const std::function<void()> &onTick) {
  // Present tags reach the spool this often (and at a stop): a gateway
  // killed outright forgets at most this much of who came and went.
  constexpr auto kKeepPresenceEvery = std::chrono::seconds(2);
  const auto statsPeriod = std::chrono::seconds(config_.statsIntervalS);
  const auto statsPeriodMs = std::chrono::duration_cast<std::chrono::milliseconds>(statsPeriod);
  bool stopping = false;
  std::deque<Note> notes;
  {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kTick, [this] { return stop_ || !queue_.empty(); });
    if (!stop_ && !queue_.empty())
      wake_.wait_for(
          lock,
          std::max(SteadyClock::duration::zero(), run_.lastCommit + kGather - clock_.Steady()),
          [this] { return stop_; });
    notes.swap(queue_);
    stopping = stop_;
  }
  std::vector<Outgoing> out;
  for (Note &note : notes) {
    if (auto *b = std::get_if<ReadBatch>(&note))
      Handle(*b, out);
    else if (auto *a = std::get_if<AvailabilityNote>(&note))
      Handle(*a, out);
    else
      Handle(std::get<ErrorNote>(note));
  }
  const auto now = clock_.Wall();
  const auto steadyNow = clock_.Steady();
  // Departures are due to the tick, not to every commit: a walk over every
  // tag present per batch of reads would grow with the site.
  if (steadyNow - run_.lastExpiry >= kTick || stopping) {
    run_.lastExpiry = steadyNow;
    std::vector<PresenceEvent> departures;
    presence_.Expire(departures);
    AddEvents(departures, out);
    // Retained states of tags read since they were last published, each
    // once per stats period, a slice per tick: all at once, a thousand
    // tags' states held up the reads queued behind them for a quarter of
    // a second.
    const auto slice = std::max<std::size_t>(
        16, presence_.PresentCount() * 2 * static_cast<std::size_t>(kTick.count()) /
                static_cast<std::size_t>(std::max<long long>(1, statsPeriodMs.count())));
    for (const TagState &tag : presence_.TakeDue(statsPeriodMs, slice))
      AddTagState(tag, out);
    if (!stopping) SettleAvailability(out);
  }
  if (steadyNow - run_.lastStats >= statsPeriod) {
    const double periodS = std::chrono::duration<double>(steadyNow - run_.lastStats).count();
    run_.lastStats = steadyNow;
    filter_.Prune();
    // A reader's status (its last error, its counts) between changes of
    // availability: once a period at most, however often it failed.
    for (std::size_t i = 0; i < tallies_.size(); ++i)
      if (tallies_[i].statusChanged) AddStatus(i, out, false);
    try {
      PublishStats(now, periodS);
    } catch (const std::exception &e) {
      LogError(std::string("stats: ") + e.what());
    }
  }
  if (stopping) {
    for (std::size_t i = 0; i < tallies_.size(); ++i) {
      ReaderStatus &s = tallies_[i].status;
      s.online = false;
      s.since = now;
      s.lastError = "gateway stopped";
      AddStatus(i, out);
    }
  }
  try {
    if (!out.empty()) run_.lastCommit = clock_.Steady();
    spool_.Append(out);
  } catch (const std::exception &e) {
    LogError(std::string(e.what()) + " (" + std::to_string(out.size()) + " messages lost)");
  }
  if (!out.empty()) publisher_.Wake();
  if (stopping || steadyNow - run_.lastKept >= kKeepPresenceEvery) {
    run_.lastKept = steadyNow;
    try {
      KeepPresence();
    } catch (const std::exception &e) {
      LogError(std::string(e.what()) + " (present tags not kept for a restart)");
    }
  }
  onTick();
  return !stopping;
}

} // namespace zqgate

#include "gateway.h"

#include "gate_log.h"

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

std::string UidText(const Uid &uid) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (std::size_t i = 0; i < 4; ++i) {
    s[2 * i] = digits[uid[i] >> 4];
    s[2 * i + 1] = digits[uid[i] & 0x0F];
  }
  return s;
}

Gateway::Gateway(const GateConfig &config, Spool &spool, Publisher &publisher)
    : config_(config), spool_(spool),
      publisher_(publisher), topics_{config.baseTopic + "/" + config.gatewayId},
      filter_(config.reads.dedupWindowMs, config.reads.rateLimit), tallies_(config.readers.size()) {
  const auto now = WallClock::now();
  for (std::size_t i = 0; i < config.readers.size(); ++i) {
    ReaderStatus &s = tallies_[i].status;
    s.since = now;
    s.lastError = "not connected yet";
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

void Gateway::AddStatus(std::size_t reader, std::vector<Outgoing> &out) {
  const std::string &name = config_.readers[reader].name;
  const ReaderStatus status = tallies_[reader].status;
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
    if (filter_.Pass(c.uid, readerKey, batch.time)) passed.push_back(std::move(c));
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

void Gateway::Handle(const AvailabilityNote &note, std::vector<Outgoing> &out) {
  ReaderStatus &s = tallies_[note.reader].status;
  const std::string &name = config_.readers[note.reader].name;
  if (!note.online) {
    s.lastError = note.reason;
    ++s.errors;
    ++tallies_[note.reader].errorsThisPeriod;
  }
  if (s.online != note.online) {
    s.online = note.online;
    s.since = WallClock::now();
    if (note.online)
      LogInfo("reader " + name + " online (" + note.reason + ")");
    else
      LogWarning("reader " + name + " offline: " + note.reason);
  }
  AddStatus(note.reader, out);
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
  publisher_.PublishNow(topics_.BridgeStats(), j.dump(), 0, false);
}

void Gateway::Run(const std::function<void()> &onTick) {
  {
    // Whatever a previous run left retained for the readers is stale until
    // each worker reports.
    std::vector<Outgoing> out;
    for (std::size_t i = 0; i < tallies_.size(); ++i)
      AddStatus(i, out);
    spool_.Append(out);
    publisher_.Wake();
  }
  const auto statsPeriod = std::chrono::seconds(config_.statsIntervalS);
  const auto statsPeriodMs = std::chrono::duration_cast<std::chrono::milliseconds>(statsPeriod);
  auto lastStats = std::chrono::steady_clock::now();
  auto lastCommit = lastStats - kGather;
  auto lastExpiry = lastStats;
  bool stopping = false;
  while (!stopping) {
    std::deque<Note> notes;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kTick, [this] { return stop_ || !queue_.empty(); });
      if (!stop_ && !queue_.empty())
        wake_.wait_until(lock, lastCommit + kGather, [this] { return stop_; });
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
    const auto now = WallClock::now();
    const auto steadyNow = std::chrono::steady_clock::now();
    // Departures are due to the tick, not to every commit: a walk over every
    // tag present per batch of reads would grow with the site.
    if (steadyNow - lastExpiry >= kTick || stopping) {
      lastExpiry = steadyNow;
      std::vector<PresenceEvent> departures;
      presence_.Expire(now, departures);
      AddEvents(departures, out);
      // Retained states of tags read since they were last published, each
      // once per stats period, a slice per tick: all at once, a thousand
      // tags' states held up the reads queued behind them for a quarter of
      // a second.
      const auto slice = std::max<std::size_t>(
          16, presence_.PresentCount() * 2 * static_cast<std::size_t>(kTick.count()) /
                  static_cast<std::size_t>(std::max<long long>(1, statsPeriodMs.count())));
      for (const TagState &tag : presence_.TakeDue(now, statsPeriodMs, slice))
        AddTagState(tag, out);
    }
    if (steadyNow - lastStats >= statsPeriod) {
      const double periodS = std::chrono::duration<double>(steadyNow - lastStats).count();
      lastStats = steadyNow;
      filter_.Prune(now);
      PublishStats(now, periodS);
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
      if (!out.empty()) lastCommit = std::chrono::steady_clock::now();
      spool_.Append(out);
    } catch (const std::exception &e) {
      LogError(std::string(e.what()) + " (" + std::to_string(out.size()) + " messages lost)");
    }
    if (!out.empty()) publisher_.Wake();
    onTick();
  }
}

} // namespace zqgate

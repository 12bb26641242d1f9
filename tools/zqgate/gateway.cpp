#include "gateway.h"

#include "gate_log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <unordered_map>

namespace zqgate {

namespace {
constexpr auto kTick = std::chrono::milliseconds(100);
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
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(note));
  }
  wake_.notify_one();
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
  std::vector<TagCount> counts;
  std::unordered_map<std::string, std::size_t> index;
  for (const Uid &uid : batch.uids) {
    const std::string text = UidText(uid);
    const auto [it, fresh] = index.try_emplace(text, counts.size());
    if (fresh)
      counts.push_back({text, 1});
    else
      ++counts[it->second].n;
  }

  std::vector<PresenceEvent> events;
  const TagPlace at{r.name, batch.addr};
  const std::string readerKey = r.name + "/" + std::to_string(batch.addr);
  std::vector<TagCount> passed;
  for (const TagCount &c : counts) {
    presence_.Seen(c.uid, at, c.n, r.departedAfterS, batch.time, events);
    if (filter_.Pass(c.uid, readerKey, batch.time)) passed.push_back(c);
  }
  if (!passed.empty()) {
    out.push_back({MessageKind::Read, topics_.Reads(r.name), config_.broker.qosReads, false,
                   [gw = config_.gatewayId, name = r.name, addr = batch.addr, time = batch.time,
                    tags = std::move(passed)](std::uint64_t seq) {
                     return ReadsPayload(gw, name, addr, seq, time, tags);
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
  j["spool_depth"] = spool_.Depth();
  j["spool_dropped"] = spool_.Dropped();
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
  auto lastStats = std::chrono::steady_clock::now();
  bool stopping = false;
  while (!stopping) {
    std::deque<Note> notes;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kTick, [this] { return stop_ || !queue_.empty(); });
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
    std::vector<PresenceEvent> departures;
    presence_.Expire(now, departures);
    AddEvents(departures, out);
    const auto steadyNow = std::chrono::steady_clock::now();
    if (steadyNow - lastStats >= statsPeriod) {
      const double periodS = std::chrono::duration<double>(steadyNow - lastStats).count();
      lastStats = steadyNow;
      for (const TagState &tag : presence_.TakeChanged())
        AddTagState(tag, out);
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
      spool_.Append(out);
    } catch (const std::exception &e) {
      LogError(std::string(e.what()) + " (" + std::to_string(out.size()) + " messages lost)");
    }
    if (!out.empty()) publisher_.Wake();
    onTick();
  }
}

} // namespace zqgate

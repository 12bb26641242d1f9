/*
 * Drives the site's state from two sides: gateway messages queued by Post and handled in passes by
 * Run, and calls from the API. A pass takes messages through the sequencer, zone state, muster and
 * alarms, which put their effects into one Changes; a command fills its own. Finish then numbers
 * the events, commits the changes and publishes the events. state_ guards the state, shared for
 * reads and exclusive for passes, commands and Reload, while inboxMutex_ guards the queue and the
 * stop flag. While active_ is false Run handles nothing, and Reload can refresh the state from
 * storage.
 */
#include "state/site.h"

#include "ingest/gateway_messages.h"
#include "site_log.h"
#include "time_text.h"

#include <zqtool/json_text.h>

#include <algorithm>
#include <utility>

namespace zqsite {

namespace {

// Serves twice: as the longest wait for messages in Run and as the spacing of ticks in Pass when
// none arrive.
constexpr std::int64_t kTickMs = 200;
constexpr std::int64_t kFlushLastSeenMs = 30000;
constexpr std::int64_t kRetentionEveryMs = 3600000;
// A gateway whose clock runs ahead must not hold tags in zones ahead of time.
constexpr std::int64_t kFutureSlackMs = 2000;
constexpr std::size_t kInboxLimit = 200000;

// Keeps the order of the configured zones, because a zone's index there is also its index in
// ZoneState and in readerZone_. Seconds become whole milliseconds: 1.5 gives 1500.
std::vector<ZoneRule> Rules(const SiteConfig &c) {
  std::vector<ZoneRule> out;
  for (const ZoneConfig &z : c.zones)
    out.push_back({z.id, z.name, z.kind, z.capacity,
                   static_cast<std::int64_t>(z.enterAfterS * 1000),
                   static_cast<std::int64_t>(z.exitAfterS * 1000)});
  return out;
}

const char *TransitionName(Transition::Type t) {
  switch (t) {
  case Transition::Entered: return "entered";
  case Transition::Left: return "left";
  case Transition::Moved: return "moved";
  case Transition::OffSite: return "off_site";
  }
  return "entered";
}

SequencerLimits LimitsOf(const SiteConfig &c) {
  SequencerLimits limits;
  limits.gapWaitMs = static_cast<std::int64_t>(c.ingest.gapWaitS * 1000);
  return limits;
}

} // namespace

// alarms_ and muster_ are given zones_ and registry_ themselves, so those two objects must stay in
// place as long as the Site lives; Restore assigns new contents to them instead of replacing them.
// No lock is needed here, as no other thread can have the object yet.
Site::Site(const SiteConfig &config, Storage &storage, EventHub &hub, SiteMetrics &metrics,
           Clock clock)
    : config_(config), storage_(storage), hub_(hub), metrics_(metrics), clock_(std::move(clock)),
      sequencer_(LimitsOf(config)),
      zones_(Rules(config), static_cast<std::int64_t>(config.exitAfterS * 1000)),
      alarms_(config.rules, zones_, registry_), muster_(zones_, registry_) {
  // Readers map to the index of their zone; one listed under two zones ends up in the later.
  for (std::size_t i = 0; i < config_.zones.size(); ++i) {
    for (const auto &r : config_.zones[i].readers)
      readerZone_[r] = static_cast<int>(i);
  }
  const SavedState saved = storage_.Load();
  Restore(saved);
  LogInfo("storage: " + std::to_string(saved.tags.size()) + " tag(s) on site, " +
          std::to_string(saved.openAlarms.size()) + " open alarm(s), " +
          std::to_string(saved.marks.size()) + " gateway mark(s)");
}

// Replaces the state held in memory, so outside the constructor the caller must hold state_
// exclusively.
void Site::Restore(const SavedState &saved) {
  registry_ = Registry{};
  // Configured tags go in first, valid from 0, so a saved row for the same UID that also starts at
  // 0 overrides the configuration, and one with a later start follows it in the history.
  for (const TagConfig &t : config_.tags)
    registry_.Put({t.uid, 0, t.label, t.group});
  for (const RegistryRow &r : saved.registry)
    registry_.Put(r);
  sequencer_.Load(saved.marks);
  // A replay request still pending is dropped here, so BecameActive has to come after the last
  // Reload.
  replayPending_ = false;
  // Fresh zone state in the same object: alarms and muster refer to it.
  zones_ = ZoneState(Rules(config_), static_cast<std::int64_t>(config_.exitAfterS * 1000));
  zones_.Restore(saved.tags, saved.lastVisitId);
  alarms_.Restore(saved.openAlarms, saved.lastAlarmId);
  muster_.Restore(saved.openMuster, saved.lastMusterId);
  // Names and capacities edited by users are laid over the configured ones, so this must follow
  // the fresh zone state. An edit for a zone that is no longer configured is skipped.
  for (const ZoneEditRow &e : saved.zoneEdits) {
    if (const int z = zones_.ZoneIndex(e.id); z >= 0) zones_.Edit(z, e.name, e.capacity);
  }
  plan_ = saved.plan ? *saved.plan : PlanRow{};
  planImageType_ = saved.planImageType;
  lastEventId_ = saved.lastEventId;
  hub_.SetLastId(lastEventId_);
  // What storage refused while this instance was active is not ours to
  // write any more: the active instance holds the truth now.
  unsaved_ = Changes{};
  storageFailing_ = false;
}

void Site::Reload() {
  // Storage is read before state_ is taken, so API calls are not held up by the load.
  const SavedState saved = storage_.Load();
  std::int64_t shown = 0;
  {
    std::shared_lock lock(state_);
    shown = lastEventId_;
  }
  std::vector<StoredEvent> events;
  if (saved.lastEventId > shown) {
    // Live clients of a standby follow the active instance through storage;
    // only up to what was loaded, so that each event goes out once.
    constexpr std::size_t kMostEvents = 10000;
    // With 100 shown and 120 loaded, a query that already returns 125 publishes 101 to 120; the
    // next Reload starts from 120.
    for (auto &e : storage_.EventsAfter(shown, kMostEvents)) {
      if (e.first <= saved.lastEventId) events.push_back(std::move(e));
    }
  }
  {
    std::unique_lock lock(state_);
    // Publishing comes before Restore, which moves the hub's last id. The other way round a client
    // could see the new id before its events were there, and get a gap or an empty answer.
    hub_.Publish(events);
    Restore(saved);
  }
  // Called with state_ released, so the hook can use methods that take the lock without deadlock.
  if (reloadHook_) reloadHook_(saved);
}

void Site::BecameActive() {
  std::unique_lock lock(state_);
  replayPending_ = true;
}

// Hands out the marks once per BecameActive; other calls get an empty result.
Marks Site::TakeReplayRequests() {
  std::unique_lock lock(state_);
  if (!replayPending_) return {};
  replayPending_ = false;
  // The replays answer within a round trip; a gateway's new epoch seen in
  // that time waits for its start as well.
  sequencer_.AwaitReplay(clock_() + static_cast<std::int64_t>(config_.ingest.gapWaitS * 1000));
  return sequencer_.AllMarks();
}

// Holds just the inbox lock, so a caller never waits for a pass or a commit to finish.
void Site::Post(Inbound message) {
  {
    std::lock_guard lock(inboxMutex_);
    if (inbox_.size() >= kInboxLimit) {
      // Storage has fallen far behind; what the broker re-sends after a
      // restart is better than memory without bound.
      ++metrics_.messagesRejected;
      return;
    }
    inbox_.push_back(std::move(message));
  }
  inboxChanged_.notify_one();
}

void Site::RequestStop() {
  {
    // Set under the mutex so that Run cannot test the flag and then fall asleep past the
    // notification.
    std::lock_guard lock(inboxMutex_);
    stopping_ = true;
  }
  inboxChanged_.notify_one();
}

void Site::Run(const std::function<void()> &alive) {
  for (;;) {
    std::vector<Inbound> batch;
    bool last = false;
    {
      std::unique_lock lock(inboxMutex_);
      inboxChanged_.wait_for(lock, std::chrono::milliseconds(kTickMs),
                             [&] { return stopping_ || !inbox_.empty(); });
      // Swapping empties the inbox in one step, and the lock is free again before the slow work.
      // The stop flag is read under the same lock, so messages queued before the stop still get
      // their pass on an active instance.
      batch.swap(inbox_);
      last = stopping_;
    }
    if (!active_) {
      // A standby neither ingests nor ticks: the active instance writes.
      if (alive) alive();
      if (last) return;
      // The batch goes out of scope unhandled, so a standby's inbox does not pile up.
      continue;
    }
    Changes changes;
    {
      std::unique_lock lock(state_);
      // Whatever one pass throws must not stop the site: what it changed
      // before that is still committed, and the next message is taken.
      try {
        Pass(batch, clock_(), changes);
      } catch (const std::exception &e) {
        ++metrics_.passErrors;
        LogError(std::string("a pass stopped short: ") + e.what());
      }
      // Still under the same lock, so no reader or command comes between a change in memory and
      // the numbering of its events.
      Finish(changes);
    }
    // Works outside state_, one call per loop, and goes on in the next loop while the last call
    // still dropped something. On day 20000 with 30 days kept, the cutoff is 19970. After an error
    // it rests until Tick sets the flag again.
    if (retentionPending_) {
      const std::int64_t cutoff = DayOf(clock_()) - config_.storage.retentionDays;
      try {
        retentionPending_ = storage_.DropDaysBefore(cutoff) > 0;
      } catch (const std::exception &e) {
        LogError(std::string("retention: ") + e.what());
        retentionPending_ = false;
      }
    }
    if (alive) alive();
    if (last) return;
  }
}

// Messages come first, then whatever the sequencer gives out by time, then the tick, so zone
// timers and alarms see the reads of this batch in the same pass.
void Site::Pass(std::vector<Inbound> &batch, std::int64_t now, Changes &changes) {
  std::vector<std::int64_t> readTimes;
  for (const Inbound &m : batch)
    Handle(m, now, changes, readTimes);
  std::vector<ReadsMessage> ready;
  std::vector<ReadGap> gaps;
  sequencer_.Expire(now, ready, gaps);
  ProcessAll(ready, gaps, now, changes, readTimes);
  // A batch brings a tick at once; without one, ticks keep at least kTickMs apart.
  if (now - lastTickMs_ >= kTickMs || !batch.empty()) Tick(now, changes);
  // Latency is taken from NowMs instead of clock_, and with the times as the gateways sent them.
  // Sent at 4250 and handled at 5000 gives 0.75 s; a time ahead of ours counts as 0.
  const std::int64_t real = NowMs();
  for (const std::int64_t ts : readTimes)
    metrics_.ObserveIngestLatency(static_cast<double>(std::max<std::int64_t>(0, real - ts)) /
                                  1000.0);
}

// An address with a zone of its own goes before the whole reader: "gw1/r1/3" is tried first, then
// "gw1/r1". A negative addr skips the first step, and -1 means no zone is configured.
int Site::ZoneOfReader(const std::string &gw, const std::string &reader, int addr) const {
  const std::string base = gw + "/" + reader;
  if (addr >= 0) {
    if (const auto it = readerZone_.find(base + "/" + std::to_string(addr));
        it != readerZone_.end())
      return it->second;
  }
  const auto it = readerZone_.find(base);
  return it == readerZone_.end() ? -1 : it->second;
}

// Sorts a message by its topic. Status and availability act on reader health at once, while reads
// have to pass the sequencer before they reach the zones. A payload that cannot be parsed is
// counted and logged, then dropped without touching the state.
void Site::Handle(const Inbound &message, std::int64_t now, Changes &changes,
                  std::vector<std::int64_t> &readTimes) {
  const TopicInfo topic = ClassifyTopic(config_.broker.base, message.topic);
  switch (topic.kind) {
  case TopicKind::Other: return;
  case TopicKind::Status: {
    const auto error = ParseStatusError(message.payload);
    if (!error) {
      ++metrics_.messagesRejected;
      LogWarning(message.topic + ": refused: not a JSON object");
      return;
    }
    health_.Status(topic.gw, topic.reader, *error, now);
    return;
  }
  case TopicKind::Availability:
  case TopicKind::BridgeState: {
    (topic.kind == TopicKind::BridgeState ? metrics_.bridgeMessages
                                          : metrics_.availabilityMessages)++;
    const auto online = ParseOnline(message.payload);
    if (!online) {
      ++metrics_.messagesRejected;
      LogWarning(message.topic + ": '" + message.payload.substr(0, 40) +
                 "' is not online or offline");
      return;
    }
    const bool changed = topic.kind == TopicKind::BridgeState
                             ? health_.Gateway(topic.gw, *online, now)
                             : health_.Reader(topic.gw, topic.reader, *online, now);
    // Has to follow the health update above, since it works out from that which zones still have a
    // reader online.
    UpdateBlind();
    // A repeated announcement of the same state makes no event.
    if (changed)
      ChangeEvent("reader", "", {{"gw", topic.gw}, {"reader", topic.reader}, {"online", *online}},
                  changes);
    return;
  }
  case TopicKind::Reads: break;
  }
  ++metrics_.readsMessages;
  std::string why;
  auto reads = ParseReads(message.payload, why);
  // Zone lookup, health and sequencing go by the names inside the payload, so these must agree
  // with the topic. The reason is set before the reset, and the branch below then refuses the
  // message.
  if (reads && (reads->gw != topic.gw || reads->reader != topic.reader))
    why = "\"gw\" and \"reader\" do not match the topic", reads.reset();
  if (!reads) {
    ++metrics_.messagesRejected;
    LogWarning(message.topic + ": refused: " + why);
    return;
  }
  std::vector<ReadsMessage> ready;
  std::vector<ReadGap> gaps;
  // One offer can release no message, this one, or several together, so what follows works on
  // ready and not on the message just offered.
  if (sequencer_.Offer(std::move(*reads), message.payload.size(), now, ready, gaps) ==
      Sequencer::Verdict::Repeat)
    ++metrics_.repeatsDropped;
  ProcessAll(ready, gaps, now, changes, readTimes);
}

void Site::ProcessAll(const std::vector<ReadsMessage> &ready, const std::vector<ReadGap> &gaps,
                      std::int64_t now, Changes &changes, std::vector<std::int64_t> &readTimes) {
  for (const ReadGap &gap : gaps) {
    LogWarning(gap.Words());
    ++metrics_.readGaps;
  }
  for (const ReadsMessage &reads : ready)
    Process(reads, now, changes, readTimes);
}

void Site::Process(const ReadsMessage &reads, std::int64_t now, Changes &changes,
                   std::vector<std::int64_t> &readTimes) {
  // A time ahead of ours is capped: at 10000 a read stamped 15000 becomes 12000. Muster gets that
  // value, while the zones get at most now, here 10000.
  const std::int64_t ts = std::min(reads.tsMs, now + kFutureSlackMs);
  // With staleAfterS at 5, a read from 4000 handled at 10000 is 6000 ms old and so stale. It is
  // still passed on, marked as such.
  const bool stale = now - ts > static_cast<std::int64_t>(config_.staleAfterS * 1000);
  if (stale) ++metrics_.staleMessages;
  readTimes.push_back(reads.tsMs);
  // Counted at the time of arrival, so a reader delivering old reads still shows as alive.
  health_.Heard(reads.gw, reads.reader, reads.tags.size(), now);
  const int zone = ZoneOfReader(reads.gw, reads.reader, reads.addr);
  std::vector<Transition> transitions;
  for (const TagCount &tag : reads.tags) {
    zones_.Read(tag.uid, zone, std::min(ts, now), stale, changes, transitions);
    muster_.OnRead(tag.uid, zone, ts, stale, changes);
  }
  Apply(transitions, changes);
}

// Turns zone transitions into events and passes them to the alarms. Callers hold state_
// exclusively.
void Site::Apply(const std::vector<Transition> &transitions, Changes &changes) {
  const auto &zones = zones_.Zones();
  for (const Transition &t : transitions) {
    SiteEvent e;
    e.type = TransitionName(t.type);
    e.tsMs = t.tsMs;
    e.uid = t.uid;
    if (t.zone >= 0) e.zone = zones[static_cast<std::size_t>(t.zone)].id;
    if (t.from >= 0) e.from = zones[static_cast<std::size_t>(t.from)].id;
    e.stale = t.stale;
    // The holder at the time of the transition is used, so a late read carries the label of
    // whoever had the tag then.
    if (const RegistryRow *holder = registry_.At(t.uid, t.tsMs)) {
      e.extra["label"] = holder->label;
      e.extra["group"] = holder->group;
    }
    // Goes in before the alarms run: Finish numbers events in this order, so an event an alarm
    // adds gets a higher id than its cause.
    changes.events.push_back(std::move(e));
    alarms_.OnTransition(t, changes);
  }
}

// A zone is blind when none of its readers is online. That also holds for one without readers, as
// none_of is true for an empty list.
void Site::UpdateBlind() {
  for (std::size_t i = 0; i < config_.zones.size(); ++i) {
    const auto &readers = config_.zones[i].readers;
    const bool blind = std::none_of(readers.begin(), readers.end(),
                                    [&](const std::string &r) { return health_.Online(r); });
    zones_.SetBlind(static_cast<int>(i), blind);
  }
}

void Site::Tick(std::int64_t now, Changes &changes) {
  lastTickMs_ = now;
  std::vector<Transition> transitions;
  zones_.Tick(now, changes, transitions);
  // Zone timers and their transitions come before the alarms' tick, so rules are checked against
  // the zones as they are now.
  Apply(transitions, changes);
  alarms_.Tick(now, health_, changes);
  // Last seen times are handed over in intervals, to spare storage a write for every read.
  if (now - lastFlushMs_ >= kFlushLastSeenMs) {
    lastFlushMs_ = now;
    zones_.FlushLastSeen(changes);
  }
  if (now - lastRetentionMs_ >= kRetentionEveryMs) {
    lastRetentionMs_ = now;
    // Just a flag: the deletion runs later in Run, where state_ is not held.
    retentionPending_ = true;
  }
}

// Closes each pass and command; the caller holds state_ exclusively. The sequencer's marks travel
// in the same Changes as the effects of the reads they cover, so a failed commit keeps both back
// together.
void Site::Finish(Changes &changes) {
  changes.marks = sequencer_.TakeChanged();
  // With nothing new, a pass still goes on if an earlier one is waiting to be stored.
  if (changes.Empty() && unsaved_.Empty()) return;
  // Ids are given before the commit, so storage and live clients see the same ones: after 40,
  // three events become 41 to 43.
  for (SiteEvent &e : changes.events)
    e.id = ++lastEventId_;
  // A pass storage refused is kept and goes again with the next one (each
  // tick retries), so an outage of the database loses nothing memory holds.
  Changes merged;
  const bool behind = !unsaved_.Empty();
  if (behind) {
    // Older changes go first and the new ones are merged onto them, so later values win. unsaved_
    // is empty from here and is filled again only if the commit fails.
    merged = std::exchange(unsaved_, Changes{});
    MergeChanges(merged, changes);
  }
  const Changes &store = behind ? merged : changes;
  try {
    storage_.Commit(store);
    ++metrics_.commits;
    if (storageFailing_) LogInfo("storage: working again; the passes kept meanwhile are stored");
    storageFailing_ = false;
  } catch (const std::exception &e) {
    ++metrics_.storageErrors;
    // Logged at the first failure of an outage; the counter above takes them all.
    if (!storageFailing_) LogError(std::string(e.what()) + " (kept; retried every pass)");
    storageFailing_ = true;
    // changes is copied, not moved, because its events are still needed below.
    unsaved_ = behind ? std::move(merged) : changes;
  }
  std::vector<StoredEvent> live;
  live.reserve(changes.events.size());
  // Goes over this pass's events alone and not merged, whose older ones were published when they
  // arose. Clients get events even while storage is failing.
  for (const SiteEvent &e : changes.events) {
    metrics_.CountEvent(e.type);
    live.emplace_back(e.id, zqtool::JsonText(e.Json()));
  }
  hub_.Publish(live);
}

std::int64_t Site::LastTick() const {
  std::shared_lock lock(state_);
  return lastTickMs_;
}

// ---- reads for the API ----

nlohmann::json Site::ZoneJson(std::size_t i) const {
  // Takes no lock: Zones and EditZone call it with state_ held, and locking again in the same
  // thread could deadlock. A capacity of 0 means no limit and shows as null.
  const auto &z = zones_.Zones()[i];
  return {{"id", z.id},
          {"name", z.name},
          {"kind", ZoneKindName(z.kind)},
          {"count", zones_.Members(static_cast<int>(i)).size()},
          {"capacity", z.capacity > 0 ? nlohmann::json(z.capacity) : nlohmann::json(nullptr)},
          {"blind", zones_.Blind(static_cast<int>(i))}};
}

nlohmann::json Site::Zones() const {
  std::shared_lock lock(state_);
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < zones_.Zones().size(); ++i)
    out.push_back(ZoneJson(i));
  return out;
}

nlohmann::json Site::TagList(const std::string &q, std::size_t limit,
                             const std::string &after) const {
  std::shared_lock lock(state_);
  nlohmann::json out = nlohmann::json::array();
  for (const RegistryRow &r : registry_.Search(q, limit, after))
    out.push_back({{"uid", r.uid}, {"label", r.label}, {"group", r.group}});
  return out;
}

nlohmann::json Site::Plan() const {
  std::shared_lock lock(state_);
  return PlanJson(plan_, !planImageType_.empty());
}

bool Site::ZoneExists(const std::string &zone) const {
  // A standby replaces the zone state on each refresh.
  std::shared_lock lock(state_);
  return zones_.ZoneIndex(zone) >= 0;
}

std::optional<nlohmann::json> Site::ZoneTags(const std::string &zone) const {
  std::shared_lock lock(state_);
  const int z = zones_.ZoneIndex(zone);
  // An unknown zone gives nullopt, an empty zone an empty array, so the caller can tell them
  // apart.
  if (z < 0) return std::nullopt;
  nlohmann::json out = nlohmann::json::array();
  for (const auto &uid : zones_.Members(z)) {
    const TagTrack *t = zones_.Find(uid);
    const RegistryRow *holder = registry_.Current(uid);
    out.push_back(
        {{"uid", uid},
         {"label", holder != nullptr ? nlohmann::json(holder->label) : nlohmann::json(nullptr)},
         {"group", holder != nullptr ? nlohmann::json(holder->group) : nlohmann::json(nullptr)},
         {"since", t != nullptr ? IsoMillis(t->sinceMs) : ""}});
  }
  return out;
}

std::optional<nlohmann::json> Site::Tag(const std::string &uid) const {
  std::shared_lock lock(state_);
  const TagTrack *t = zones_.Find(uid);
  const RegistryRow *holder = registry_.Current(uid);
  // A tag is known if it was tracked or registered; one registered but never seen comes back as
  // off_site with null times.
  if (t == nullptr && holder == nullptr) return std::nullopt;
  const auto &zones = zones_.Zones();
  nlohmann::json j = {
      {"uid", uid},
      {"label", holder != nullptr ? nlohmann::json(holder->label) : nlohmann::json(nullptr)},
      {"group", holder != nullptr ? nlohmann::json(holder->group) : nlohmann::json(nullptr)},
      {"state", t != nullptr && t->onSite ? "on_site" : "off_site"},
      {"zone", nullptr},
      {"since", nullptr},
      {"last_seen", nullptr}};
  if (t != nullptr) {
    if (t->zone >= 0) {
      j["zone"] = zones[static_cast<std::size_t>(t->zone)].id;
      j["since"] = IsoMillis(t->sinceMs);
    }
    if (t->lastSeenMs > 0) j["last_seen"] = IsoMillis(t->lastSeenMs);
  }
  return j;
}

nlohmann::json Site::Readers() const {
  std::shared_lock lock(state_);
  // The limit that makes a read stale also sets how long a reader may be silent.
  return health_.Json(clock_(), static_cast<std::int64_t>(config_.staleAfterS * 1000));
}

nlohmann::json Site::OpenAlarms(std::optional<AlarmState> state) const {
  std::shared_lock lock(state_);
  nlohmann::json out = nlohmann::json::array();
  for (const AlarmRow &a : alarms_.Open()) {
    // Without a state given, open alarms in any state are returned.
    if (!state || a.state == *state) out.push_back(a.Json());
  }
  return out;
}

nlohmann::json Site::MusterStatus() const {
  std::shared_lock lock(state_);
  return muster_.Status(clock_());
}

std::string Site::LabelOf(const std::string &uid, std::int64_t atMs) const {
  std::shared_lock lock(state_);
  // Asks for the holder at atMs, so old entries keep the name that applied then.
  const RegistryRow *holder = registry_.At(uid, atMs);
  return holder != nullptr ? holder->label : "";
}

std::string Site::MetricsText(std::size_t sseClients) const {
  std::shared_lock lock(state_);
  std::map<std::string, std::size_t> zoneCounts;
  // Empty zones are included with 0, so their series do not vanish from the metrics.
  for (std::size_t i = 0; i < zones_.Zones().size(); ++i)
    zoneCounts[zones_.Zones()[i].id] = zones_.Members(static_cast<int>(i)).size();
  return metrics_.Render(zones_.OnSiteCount(), alarms_.CountByState(), zoneCounts, sseClients);
}

// ---- commands ----

AckResult Site::Acknowledge(std::int64_t id, const std::string &user, const std::string &comment) {
  // The pattern for the commands below: take state_ exclusively, change memory, collect the
  // effects in a Changes, and let Finish store and publish them. A storage failure does not undo
  // the change; it is kept and retried.
  std::unique_lock lock(state_);
  Changes changes;
  const AckResult r = alarms_.Acknowledge(id, user, comment, clock_(), changes);
  Finish(changes);
  return r;
}

bool Site::StartMuster(const std::string &user) {
  std::unique_lock lock(state_);
  Changes changes;
  const bool started = muster_.Start(user, clock_(), changes);
  // Runs after a refusal too; a muster already running adds no changes, so there is usually
  // nothing to store.
  Finish(changes);
  return started;
}

std::optional<MusterRow> Site::EndMuster(const std::string &user) {
  std::unique_lock lock(state_);
  Changes changes;
  auto report = muster_.End(user, clock_(), changes);
  Finish(changes);
  return report;
}

void Site::PutTag(const RegistryRow &row, const std::string &user) {
  std::unique_lock lock(state_);
  Changes changes;
  // Memory changes first, so the next read under the lock already finds this holder.
  registry_.Put(row);
  changes.registry.push_back(row);
  changes.audit.push_back({clock_(),
                           user,
                           "tag.put",
                           {{"uid", row.uid},
                            {"label", row.label},
                            {"group", row.group},
                            {"valid_from", IsoMillis(row.validFromMs)}}});
  ChangeEvent("registry", "", {{"uid", row.uid}}, changes);
  Finish(changes);
}

void Site::ImportTags(const std::vector<RegistryRow> &rows, const std::string &user) {
  std::unique_lock lock(state_);
  Changes changes;
  for (const RegistryRow &row : rows)
    registry_.Put(row);
  // The rows go out in one Changes with one audit entry and one event: 500 rows do not flood live
  // clients with 500 events.
  changes.registry = rows;
  changes.audit.push_back({clock_(), user, "tag.import", {{"rows", rows.size()}}});
  ChangeEvent("registry", "", {{"rows", rows.size()}}, changes);
  Finish(changes);
}

std::optional<nlohmann::json> Site::EditZone(const std::string &id,
                                             const std::optional<std::string> &name,
                                             const std::optional<int> &capacity,
                                             const std::string &user) {
  std::unique_lock lock(state_);
  const int z = zones_.ZoneIndex(id);
  if (z < 0) return std::nullopt;
  const ZoneRule &now = zones_.Zones()[static_cast<std::size_t>(z)];
  // A field left out keeps its present value: capacity 50 alone leaves the name as it is. The row
  // is built before Edit, because now refers to the zone about to change.
  ZoneEditRow row{id, name.value_or(now.name), capacity.value_or(now.capacity)};
  zones_.Edit(z, row.name, row.capacity);
  Changes changes;
  changes.zoneEdits.push_back(row);
  const nlohmann::json capacityJson =
      row.capacity > 0 ? nlohmann::json(row.capacity) : nlohmann::json(nullptr);
  changes.audit.push_back(
      {clock_(), user, "zone.put", {{"zone", id}, {"name", row.name}, {"capacity", capacityJson}}});
  ChangeEvent("zone", id, {{"name", row.name}, {"capacity", capacityJson}}, changes);
  Finish(changes);
  // Built while the lock is still held, so the answer shows exactly this edit.
  return ZoneJson(static_cast<std::size_t>(z));
}

void Site::PutPlan(const PlanRow &plan, const std::string &user) {
  std::unique_lock lock(state_);
  plan_ = plan;
  Changes changes;
  changes.plan = plan;
  changes.audit.push_back(
      {clock_(),
       user,
       "plan.put",
       {{"width", plan.width}, {"height", plan.height}, {"shapes", plan.shapes.size()}}});
  ChangeEvent("plan", "", nlohmann::json::object(), changes);
  Finish(changes);
}

void Site::PutPlanImage(const PlanImageRow &image, const std::string &user) {
  std::unique_lock lock(state_);
  // Memory holds the content type, which is how Plan knows that an image exists; the bytes
  // themselves go to storage through Changes.
  planImageType_ = image.contentType;
  Changes changes;
  changes.planImage = image;
  changes.audit.push_back({clock_(),
                           user,
                           "plan.image",
                           {{"content_type", image.contentType}, {"bytes", image.bytes.size()}}});
  ChangeEvent("plan", "", nlohmann::json::object(), changes);
  Finish(changes);
}

// Makes no event and no audit entry, but gains the retry in Finish when storage is down.
void Site::SaveSession(const SessionRow &row) {
  std::unique_lock lock(state_);
  Changes changes;
  changes.sessions.push_back(row);
  Finish(changes);
}

// Leaves the event's id for Finish, so callers have to call that before they release state_.
void Site::ChangeEvent(const std::string &type, const std::string &zone, nlohmann::json extra,
                       Changes &changes) const {
  SiteEvent e;
  e.type = type;
  e.tsMs = clock_();
  e.zone = zone;
  e.extra = std::move(extra);
  changes.events.push_back(std::move(e));
}

// The user rows and the audit entry about them share one Changes, so they reach storage in the
// same commit.
void Site::Audit(const AuditRow &row, std::vector<UserRow> users) {
  std::unique_lock lock(state_);
  Changes changes;
  changes.audit.push_back(row);
  changes.users = std::move(users);
  Finish(changes);
}

} // namespace zqsite

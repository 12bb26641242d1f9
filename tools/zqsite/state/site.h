// The pipeline: messages from the broker go through de-duplication, zone
// state, alarms and muster on one thread; each pass is committed to
// storage in one transaction and only then sent to live clients. The HTTP
// side reads under a shared lock and sends its commands through here.
#pragma once

#include "ingest/sequencer.h"
#include "site_config.h"
#include "site_metrics.h"
#include "state/alarms.h"
#include "state/event_hub.h"
#include "state/muster.h"
#include "state/reader_health.h"
#include "state/registry.h"
#include "state/site_plan.h"
#include "state/zone_state.h"
#include "storage/storage.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zqsite {

struct Inbound {
  std::string topic, payload;
};

using Clock = std::function<std::int64_t()>; // epoch milliseconds

class Site {
public:
  Site(const SiteConfig &config, Storage &storage, EventHub &hub, SiteMetrics &metrics,
       Clock clock);

  // From the broker's thread; never blocks for long.
  void Post(Inbound message);
  // Passes until RequestStop; what is queued then is still processed.
  void Run(const std::function<void()> &alive);
  void RequestStop();

  // Reads (JSON as the API returns it).
  nlohmann::json Zones() const;
  std::optional<nlohmann::json> ZoneTags(const std::string &zone) const;
  std::optional<nlohmann::json> Tag(const std::string &uid) const;
  nlohmann::json Readers() const;
  nlohmann::json OpenAlarms(std::optional<AlarmState> state) const;
  nlohmann::json MusterStatus() const;
  std::string MetricsText(std::size_t sseClients) const;
  bool ZoneExists(const std::string &zone) const;
  // The registry's current holders (see Registry::Search).
  nlohmann::json TagList(const std::string &q, std::size_t limit, const std::string &after) const;
  nlohmann::json Plan() const;
  std::string LabelOf(const std::string &uid, std::int64_t atMs) const;

  // Commands: committed before they return.
  AckResult Acknowledge(std::int64_t id, const std::string &user, const std::string &comment);
  bool StartMuster(const std::string &user);
  std::optional<MusterRow> EndMuster(const std::string &user);
  void PutTag(const RegistryRow &row, const std::string &user);
  // All rows in one transaction, one audit entry.
  void ImportTags(const std::vector<RegistryRow> &rows, const std::string &user);
  // nullopt: no such zone. capacity 0: no limit.
  std::optional<nlohmann::json> EditZone(const std::string &id,
                                         const std::optional<std::string> &name,
                                         const std::optional<int> &capacity,
                                         const std::string &user);
  void PutPlan(const PlanRow &plan, const std::string &user);
  void PutPlanImage(const PlanImageRow &image, const std::string &user);
  void Audit(const AuditRow &row, std::vector<UserRow> users = {});
  void SaveSession(const SessionRow &row);

  // The role: only the active instance runs passes and commits (a standby
  // shares the storage with it and only reads; see role.h).
  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  // This instance has just become active (at start, or on taking the
  // lease), its marks loaded: what it received but had not committed
  // before is to be asked of the gateways again (TakeReplayRequests), and
  // its gateways' reads are held until those fill the gaps.
  void BecameActive();
  // Once after BecameActive, for the broker side to publish: each (gw,
  // epoch) with its committed mark. Empty otherwise.
  Marks TakeReplayRequests();
  // Everything from storage again, the de-duplication marks included, in
  // place of what memory held; throws std::runtime_error when storage
  // cannot be read. Live clients get the events stored meanwhile.
  void Reload();
  // Called after each Reload with what was loaded (users and sessions for
  // the HTTP side's sign-in, which another instance may have changed).
  void OnReload(std::function<void(const SavedState &)> hook) { reloadHook_ = std::move(hook); }

  Storage &Store() { return storage_; }
  std::int64_t Now() const { return clock_(); }
  // The clock's time at the last pass that looked at the clock.
  std::int64_t LastTick() const;

private:
  // Under state_, unique.
  void Restore(const SavedState &saved);
  void Pass(std::vector<Inbound> &batch, std::int64_t now, Changes &changes);
  void Handle(const Inbound &message, std::int64_t now, Changes &changes,
              std::vector<std::int64_t> &readTimes);
  void Process(const ReadsMessage &reads, std::int64_t now, Changes &changes,
               std::vector<std::int64_t> &readTimes);
  void ProcessAll(const std::vector<ReadsMessage> &ready, const std::vector<ReadGap> &gaps,
                  std::int64_t now, Changes &changes, std::vector<std::int64_t> &readTimes);
  void Apply(const std::vector<Transition> &transitions, Changes &changes);
  void Tick(std::int64_t now, Changes &changes);
  void Finish(Changes &changes);
  int ZoneOfReader(const std::string &gw, const std::string &reader, int addr) const;
  void UpdateBlind();
  nlohmann::json ZoneJson(std::size_t zone) const;
  // An event for what an admin changed, so other pages refresh.
  void ChangeEvent(const std::string &type, const std::string &zone, nlohmann::json extra,
                   Changes &changes) const;

  SiteConfig config_;
  Storage &storage_;
  EventHub &hub_;
  SiteMetrics &metrics_;
  Clock clock_;

  mutable std::shared_mutex state_;
  Sequencer sequencer_;
  bool replayPending_ = false;
  Registry registry_;
  ReaderHealth health_;
  ZoneState zones_;
  Alarms alarms_;
  Muster muster_;
  std::map<std::string, int> readerZone_;
  PlanRow plan_;
  std::string planImageType_;
  std::int64_t lastEventId_ = 0;
  std::int64_t lastTickMs_ = 0, lastFlushMs_ = 0, lastRetentionMs_ = 0;
  bool retentionPending_ = false;
  std::atomic<bool> active_{true};
  std::function<void(const SavedState &)> reloadHook_;
  Changes unsaved_; // what storage refused, retried with the next pass
  bool storageFailing_ = false;

  std::mutex inboxMutex_;
  std::condition_variable inboxChanged_;
  std::vector<Inbound> inbox_;
  bool stopping_ = false;
};

} // namespace zqsite

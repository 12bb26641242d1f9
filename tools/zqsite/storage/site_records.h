// The records zqsite keeps: what the pipeline produces in one pass and
// storage commits in one transaction, and what storage gives back.
#pragma once

#include "ingest/sequencer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zqsite {

constexpr std::int64_t kMsPerDay = 86400000;
inline std::int64_t DayOf(std::int64_t ms) { return ms / kMsPerDay; }

// One live event: entered, left, moved, off_site, alarm, muster.
struct SiteEvent {
  std::int64_t id = 0;
  std::string type;
  std::int64_t tsMs = 0;
  std::string uid;
  std::string zone;
  std::string from;   // moved: the zone left
  bool stale = false; // from reads buffered during an outage
  nlohmann::json extra = nlohmann::json::object();
  nlohmann::json Json() const;
};

struct VisitOpen {
  std::int64_t id = 0;
  std::string uid, zone;
  std::int64_t enteredMs = 0;
};

struct VisitClose {
  std::int64_t id = 0;
  std::int64_t leftMs = 0;
  std::int64_t enteredMs = 0; // lets storage go straight to the visit's day
};

struct Visit {
  std::string uid, zone;
  std::int64_t enteredMs = 0;
  std::optional<std::int64_t> leftMs;
};

// Where a tag is, as restored after a restart.
struct TagStateRow {
  std::string uid;
  bool onSite = false;
  std::string zone; // empty: in no zone
  std::int64_t sinceMs = 0;
  std::int64_t lastSeenMs = 0;
  std::string lastZone;
  std::int64_t visitId = 0; // the open visit, 0 when none
};

enum class AlarmState { Active, Acknowledged, Cleared };
const char *AlarmStateName(AlarmState s);
std::optional<AlarmState> ParseAlarmState(const std::string &text);

struct AlarmRow {
  std::int64_t id = 0;
  std::string kind;
  AlarmState state = AlarmState::Active;
  std::string cause; // kind + subject: one alarm per cause until cleared
  std::string uid, zone;
  std::int64_t raisedMs = 0;
  std::optional<std::int64_t> ackedMs;
  std::string ackedBy, comment;
  std::optional<std::int64_t> clearedMs;
  bool conditionEnded = false; // cleared once acknowledged too
  nlohmann::json detail = nlohmann::json::object();
  nlohmann::json Json() const;
};

struct AuditRow {
  std::int64_t tsMs = 0;
  std::string user; // "zqsite" for the service itself
  std::string action;
  nlohmann::json detail = nlohmann::json::object();
};

// Who held a UID from when: a UID re-issued keeps the earlier holder's
// history under the earlier entry.
struct RegistryRow {
  std::string uid;
  std::int64_t validFromMs = 0;
  std::string label, group;
};

struct UserRow {
  std::string name;
  std::string role;
  std::string hash; // argon2id
  bool removed = false;
};

// A zone's name and capacity as an admin set them through the API; the
// readers stay in the configuration file.
struct ZoneEditRow {
  std::string id, name;
  int capacity = 0; // 0: no limit
};

// The floor plan: shapes in image pixels from the top left.
struct PlanRow {
  int width = 0, height = 0;
  nlohmann::json shapes = nlohmann::json::array(); // [{"zone","points":[[x,y],...]}]
};

struct PlanImageRow {
  std::string contentType;
  std::string bytes;
};

// A dashboard session, kept so a restart does not log every screen out:
// only a hash of its token is stored.
struct SessionRow {
  std::string tokenHash;
  std::string user, csrf;
  std::int64_t expiresMs = 0;
  bool removed = false;
};

struct MusterRow {
  std::int64_t id = 0;
  std::int64_t startedMs = 0;
  std::optional<std::int64_t> endedMs;
  std::string startedBy;
  nlohmann::json list = nlohmann::json::array(); // [{"uid","label","accounted_ms",...}]
};

// Everything one pass of the pipeline changed, committed at once.
struct Changes {
  Marks marks;
  std::vector<SiteEvent> events;
  std::vector<VisitOpen> visitOpens;
  std::vector<VisitClose> visitCloses;
  std::map<std::string, TagStateRow> tagStates;
  std::map<std::int64_t, AlarmRow> alarms;
  std::vector<AuditRow> audit;
  std::vector<RegistryRow> registry;
  std::vector<UserRow> users;
  std::map<std::int64_t, MusterRow> musters;
  std::vector<ZoneEditRow> zoneEdits;
  std::optional<PlanRow> plan;
  std::optional<PlanImageRow> planImage;
  std::vector<SessionRow> sessions;
  bool Empty() const {
    return marks.empty() && events.empty() && visitOpens.empty() && visitCloses.empty() &&
           tagStates.empty() && alarms.empty() && audit.empty() && registry.empty() &&
           users.empty() && musters.empty() && zoneEdits.empty() && !plan && !planImage &&
           sessions.empty();
  }
};

// Appends a later pass to one not yet stored, as if both were one pass:
// lists keep their order, a later row replaces an earlier one of the same key.
void MergeChanges(Changes &into, const Changes &later);

// What a start finds in storage.
struct SavedState {
  Marks marks;
  std::vector<TagStateRow> tags;
  std::vector<AlarmRow> openAlarms; // active or acknowledged
  std::vector<RegistryRow> registry;
  std::vector<UserRow> users;
  std::optional<MusterRow> openMuster;
  std::vector<ZoneEditRow> zoneEdits;
  std::optional<PlanRow> plan;
  std::string planImageType;        // empty: no image
  std::vector<SessionRow> sessions; // not expired at the time of loading
  std::int64_t lastEventId = 0, lastVisitId = 0, lastAlarmId = 0, lastMusterId = 0;
};

} // namespace zqsite

/*
 * Decides when alarms are raised, acknowledged and cleared. OnTransition reacts to tags changing
 * zones, Tick checks what depends on time, counts or reader health, and both go through Raise and
 * Ended, which identify an alarm by its cause text. An alarm closes only when it has been
 * acknowledged and its condition has ended, in whichever order. open_ and byCause_ describe the
 * same set of open alarms and must change together. What has to be stored or announced is added to
 * the caller's Changes.
 */
#include "state/alarms.h"

#include "time_text.h"

#include <algorithm>

namespace zqsite {

Alarms::Alarms(std::vector<RuleConfig> rules, const ZoneState &zones, const Registry &registry)
    : rules_(std::move(rules)), zones_(zones), registry_(registry) {}

// Replaces the open alarms with the stored ones. lastId carries the numbering on, so new alarms do
// not take the ID of an earlier one.
void Alarms::Restore(const std::vector<AlarmRow> &open, std::int64_t lastId) {
  lastId_ = lastId;
  open_.clear();
  byCause_.clear();
  for (const AlarmRow &a : open) {
    open_[a.id] = a;
    byCause_[a.cause] = a.id;
  }
}

// Uses the holder of the tag at the given time, not the present one. A tag with no holder at that
// time is in no group.
bool Alarms::InGroups(const RuleConfig &rule, const std::string &uid, std::int64_t atMs) const {
  const RegistryRow *holder = registry_.At(uid, atMs);
  return holder != nullptr &&
         std::find(rule.groups.begin(), rule.groups.end(), holder->group) != rule.groups.end();
}

// Rows are keyed by ID, so a later change in the same batch replaces the earlier one, while audit
// entries and events add up.
void Alarms::Record(const AlarmRow &row, const std::string &action, const std::string &user,
                    std::int64_t nowMs, Changes &changes) {
  changes.alarms[row.id] = row;
  changes.audit.push_back({nowMs, user, action, {{"alarm", row.id}, {"cause", row.cause}}});
  SiteEvent e;
  e.type = "alarm";
  e.tsMs = nowMs;
  e.uid = row.uid;
  e.zone = row.zone;
  e.extra = {{"alarm", row.Json()}};
  changes.events.push_back(std::move(e));
}

void Alarms::Raise(const std::string &cause, const std::string &kind, const std::string &uid,
                   const std::string &zone, nlohmann::json detail, std::int64_t nowMs,
                   Changes &changes) {
  // Tick calls this again on every pass while a condition lasts, so an open cause must not produce
  // a second alarm. The time and detail of the first raise stay as they were.
  if (const auto it = byCause_.find(cause); it != byCause_.end()) {
    // Still open: the condition is back, not a new alarm.
    AlarmRow &row = open_[it->second];
    if (row.conditionEnded) {
      row.conditionEnded = false;
      changes.alarms[row.id] = row;
    }
    return;
  }
  AlarmRow row;
  row.id = ++lastId_;
  row.kind = kind;
  row.cause = cause;
  row.uid = uid;
  row.zone = zone;
  row.raisedMs = nowMs;
  row.detail = std::move(detail);
  open_[row.id] = row;
  byCause_[cause] = row.id;
  Record(row, "alarm.raised", "zqsite", nowMs, changes);
}

// row must refer to the entry in open_. It is recorded before the erase, and its ID is copied
// because erasing destroys the row; callers must not touch it afterwards.
void Alarms::Clear(AlarmRow &row, std::int64_t nowMs, Changes &changes) {
  row.state = AlarmState::Cleared;
  row.clearedMs = nowMs;
  Record(row, "alarm.cleared", "zqsite", nowMs, changes);
  const std::int64_t id = row.id;
  byCause_.erase(row.cause);
  open_.erase(id); // row is gone from here on
  ++cleared_;
}

// Does nothing when no alarm is open for the cause, so it can be called on every pass. An alarm
// nobody has acknowledged stays open and is only marked, so that it is not lost unseen.
void Alarms::Ended(const std::string &cause, std::int64_t nowMs, Changes &changes) {
  const auto it = byCause_.find(cause);
  if (it == byCause_.end()) return;
  AlarmRow &row = open_[it->second];
  if (row.state == AlarmState::Acknowledged) {
    Clear(row, nowMs, changes);
  } else if (!row.conditionEnded) {
    row.conditionEnded = true;
    changes.alarms[row.id] = row;
  }
}

AckResult Alarms::Acknowledge(std::int64_t id, const std::string &user, const std::string &comment,
                              std::int64_t nowMs, Changes &changes) {
  const auto it = open_.find(id);
  if (it == open_.end()) return AckResult::NotFound;
  AlarmRow &row = it->second;
  if (row.state != AlarmState::Active) return AckResult::NotActive;
  row.state = AlarmState::Acknowledged;
  row.ackedMs = nowMs;
  row.ackedBy = user;
  row.comment = comment;
  Record(row, "alarm.acknowledged", user, nowMs, changes);
  // back() is the entry Record has just added. This has to happen before Clear, which appends an
  // audit entry of its own.
  changes.audit.back().detail["comment"] = comment;
  // The condition was already over, so the acknowledgement was all that kept the alarm open. The
  // batch then holds two events, acknowledged and cleared, but one row, in its cleared state.
  if (row.conditionEnded) Clear(row, nowMs, changes);
  return AckResult::Done;
}

void Alarms::OnTransition(const Transition &t, Changes &changes) {
  const auto &zones = zones_.Zones();
  auto zoneId = [&](int z) { return z >= 0 ? zones[static_cast<std::size_t>(z)].id : ""; };
  for (const RuleConfig &rule : rules_) {
    if (rule.kind != RuleKind::Restricted && rule.kind != RuleKind::Overstay &&
        rule.kind != RuleKind::NotSeen)
      continue;
    // For overstay this must match the text Tick raises under, such as "overstay:04A2B3:lab", or
    // leaving the zone would not end the alarm.
    const std::string cause = std::string(RuleKindName(rule.kind)) + ":" + t.uid + ":" + rule.zone;
    // A move counts as both: going from "hall" to "lab" is into for rules on "lab" and out of for
    // rules on "hall".
    const bool into = (t.type == Transition::Entered || t.type == Transition::Moved) &&
                      zoneId(t.zone) == rule.zone;
    const bool outOf = (t.type == Transition::Left && zoneId(t.zone) == rule.zone) ||
                       (t.type == Transition::Moved && zoneId(t.from) == rule.zone);
    // Stale transitions raise nothing here, though they may still end an alarm below. InGroups
    // being true means the registry has a holder at that time, so the detail may use the pointer
    // from At unchecked.
    if (rule.kind == RuleKind::Restricted && into && !t.stale && InGroups(rule, t.uid, t.tsMs))
      Raise(cause, "restricted", t.uid, rule.zone, {{"group", registry_.At(t.uid, t.tsMs)->group}},
            t.tsMs, changes);
    if ((rule.kind == RuleKind::Restricted || rule.kind == RuleKind::Overstay) && outOf)
      Ended(cause, t.tsMs, changes);
    if (rule.kind == RuleKind::NotSeen && t.type == Transition::OffSite)
      Ended(cause, t.tsMs, changes);
  }
}

// Meant to be called repeatedly: conditions that still hold run into the open alarm in Raise and
// change nothing.
void Alarms::Tick(std::int64_t nowMs, const ReaderHealth &health, Changes &changes) {
  const auto &zones = zones_.Zones();
  for (const RuleConfig &rule : rules_) {
    const std::string kind = RuleKindName(rule.kind);
    const auto afterMs = static_cast<std::int64_t>(rule.afterS * 1000);
    const int zone = rule.zone.empty() ? -1 : zones_.ZoneIndex(rule.zone);
    switch (rule.kind) {
    case RuleKind::Restricted: break;
    case RuleKind::Overstay:
      // A zone that is not found, or not named, gives a negative index and the rule is skipped.
      if (zone < 0) break;
      for (const auto &uid : zones_.Members(zone)) {
        const TagTrack *t = zones_.Find(uid);
        // Counted from sinceMs: with after_s 3600 the alarm comes at the first tick 3600000 ms or
        // more after it. The end comes from OnTransition when the tag leaves.
        if (t != nullptr && nowMs - t->sinceMs >= afterMs)
          Raise(kind + ":" + uid + ":" + rule.zone, kind, uid, rule.zone,
                {{"since", IsoMillis(t->sinceMs)}, {"after_s", rule.afterS}}, nowMs, changes);
      }
      break;
    case RuleKind::Capacity: {
      if (zone < 0) break;
      const auto &z = zones[static_cast<std::size_t>(zone)];
      const auto count = zones_.Members(zone).size();
      const std::string cause = kind + "::" + rule.zone;
      // A full zone is still fine: with capacity 10, ten tags raise nothing and the eleventh does.
      // The cause has an empty place where others have a UID, as in "capacity::lab", so there is
      // one alarm per zone.
      if (z.capacity > 0 && count > static_cast<std::size_t>(z.capacity))
        Raise(cause, kind, "", rule.zone, {{"count", count}, {"capacity", z.capacity}}, nowMs,
              changes);
      else
        Ended(cause, nowMs, changes);
      break;
    }
    case RuleKind::NotSeen:
      for (const auto &uid : zones_.OnSite()) {
        const TagTrack *t = zones_.Find(uid);
        const std::string cause = kind + ":" + uid + ":";
        // Being heard again ends the alarm here; a tag that goes off site is handled in
        // OnTransition.
        if (t == nullptr || nowMs - t->lastSeenMs < afterMs) {
          Ended(cause, nowMs, changes);
          continue;
        }
        if (!InGroups(rule, uid, nowMs)) continue;
        // A tag in no zone at the moment is reported with the last one it was in; if there is
        // none, last_zone is null.
        const int where = t->zone >= 0 ? t->zone : t->lastZone;
        nlohmann::json detail = {
            {"last_seen", IsoMillis(t->lastSeenMs)},
            {"last_zone", where >= 0 ? nlohmann::json(zones[static_cast<std::size_t>(where)].id)
                                     : nlohmann::json(nullptr)},
            {"blind", zones_.Blind(where)}};
        if (zones_.Blind(where))
          detail["message"] = "last seen in zone " + zones[static_cast<std::size_t>(where)].id +
                              ", whose readers are all offline: not heard because nothing "
                              "there can hear, not known to be missing";
        Raise(cause, kind, uid, where >= 0 ? zones[static_cast<std::size_t>(where)].id : "", detail,
              nowMs, changes);
      }
      break;
    case RuleKind::ReaderOffline: {
      const auto offline = health.Offline();
      for (const auto &[name, since] : offline) {
        if (nowMs - since >= afterMs)
          Raise(kind + ":" + name, kind, "", "", {{"reader", name}, {"since", IsoMillis(since)}},
                nowMs, changes);
      }
      // Goes over a copy because Ended may erase from byCause_, which would invalidate the loop's
      // iterator. Cutting the prefix off "reader_offline:gw1/door" leaves the reader's name, and
      // the alarm ends once that name is no longer among the offline ones.
      for (const auto &[cause, id] : std::map<std::string, std::int64_t>(byCause_)) {
        if (cause.rfind(kind + ":", 0) == 0 && offline.count(cause.substr(kind.size() + 1)) == 0)
          Ended(cause, nowMs, changes);
      }
      break;
    }
    }
  }
}

std::vector<AlarmRow> Alarms::Open() const {
  std::vector<AlarmRow> out;
  for (const auto &[id, row] : open_)
    out.push_back(row);
  return out;
}

std::map<std::string, std::size_t> Alarms::CountByState() const {
  // All three states are present even at zero, so the gauge does not lose a line when the last
  // alarm of a state goes. Cleared alarms are no longer in open_ and come from their own counter.
  std::map<std::string, std::size_t> out{{"active", 0}, {"acknowledged", 0}, {"cleared", cleared_}};
  for (const auto &[id, row] : open_)
    ++out[AlarmStateName(row.state)];
  return out;
}

} // namespace zqsite

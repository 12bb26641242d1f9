/*
 * Follows each tag through the zones and turns its reads into visits, transitions and rows to
 * store. Read extends the tag's stretch of hearing in a zone and evaluates it at the read's own
 * time; Tick evaluates the tags on site at the clock's time, then takes off site those silent too
 * long. Both decide through Evaluate, which moves tags with Leave and Enter so that zone, visit
 * and member sets stay in step. Nothing is written here: results gather in the caller's Changes
 * and transition list.
 */
#include "state/zone_state.h"

#include <algorithm>

namespace zqsite {

// Sizes come from the member zones_, since the parameter has been moved from by then.
ZoneState::ZoneState(std::vector<ZoneRule> zones, std::int64_t siteExitMs)
    : zones_(std::move(zones)), blind_(zones_.size(), false), siteExitMs_(siteExitMs),
      members_(zones_.size()) {}

int ZoneState::ZoneIndex(const std::string &id) const {
  for (std::size_t i = 0; i < zones_.size(); ++i) {
    if (zones_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Expects an empty object, as nothing is cleared first. A stored zone id that is no longer
// configured becomes -1, leaving the tag without zone or visit.
void ZoneState::Restore(const std::vector<TagStateRow> &rows, std::int64_t lastVisitId) {
  lastVisitId_ = lastVisitId;
  for (const TagStateRow &r : rows) {
    TagTrack &t = tags_[r.uid];
    t.onSite = r.onSite;
    t.zone = ZoneIndex(r.zone);
    t.lastZone = ZoneIndex(r.lastZone);
    t.sinceMs = r.sinceMs;
    t.lastSeenMs = r.lastSeenMs;
    t.visitId = t.zone >= 0 ? r.visitId : 0;
    if (t.zone >= 0) {
      // Gives the current zone a stretch to measure silence from, which Evaluate relies on.
      t.heard.push_back({t.zone, r.sinceMs, r.lastSeenMs});
      members_[static_cast<std::size_t>(t.zone)].insert(r.uid);
    }
    if (t.onSite) onSite_.insert(r.uid);
  }
}

const TagTrack *ZoneState::Find(const std::string &uid) const {
  const auto it = tags_.find(uid);
  return it == tags_.end() ? nullptr : &it->second;
}

void ZoneState::Save(const std::string &uid, const TagTrack &t, Changes &changes) {
  TagStateRow row;
  row.uid = uid;
  row.onSite = t.onSite;
  row.zone = t.zone >= 0 ? zones_[static_cast<std::size_t>(t.zone)].id : "";
  row.lastZone = t.lastZone >= 0 ? zones_[static_cast<std::size_t>(t.lastZone)].id : "";
  row.sinceMs = t.sinceMs;
  row.lastSeenMs = t.lastSeenMs;
  row.visitId = t.visitId;
  changes.tagStates[uid] = row;
  seenDirty_.erase(uid);
}

void ZoneState::FlushLastSeen(Changes &changes) {
  // Iterates over a copy because Save erases from seenDirty_.
  for (const auto &uid : std::set<std::string>(seenDirty_)) {
    if (const auto it = tags_.find(uid); it != tags_.end()) Save(uid, it->second, changes);
  }
  seenDirty_.clear();
}

void ZoneState::Read(const std::string &uid, int zone, std::int64_t tsMs, bool stale,
                     Changes &changes, std::vector<Transition> &out) {
  TagTrack &t = tags_[uid];
  const bool wasOnSite = t.onSite;
  t.lastSeenMs = std::max(t.lastSeenMs, tsMs);
  if (!t.onSite) {
    t.onSite = true;
    onSite_.insert(uid);
  }
  if (zone >= 0) {
    const auto exitMs = zones_[static_cast<std::size_t>(zone)].exitMs;
    auto h = std::find_if(t.heard.begin(), t.heard.end(),
                          [&](const TagTrack::Heard &x) { return x.zone == zone; });
    if (h == t.heard.end()) {
      t.heard.push_back({zone, tsMs, tsMs});
    } else if (tsMs - h->last > exitMs) {
      // A gap longer than the zone's exit starts a new stretch of hearing.
      *h = {zone, tsMs, tsMs};
    } else {
      // Late reads widen the stretch backwards. With exitMs 5000 and a stretch of 1000 to 4000, a
      // read at 9000 extends it, one at 9001 starts anew, and one at 500 moves first to 500.
      h->first = std::min(h->first, tsMs);
      h->last = std::max(h->last, tsMs);
    }
  }
  Evaluate(uid, t, tsMs, stale, changes, out);
  // Arrival on site is saved at once; a later read only marks the tag, so its last-seen time waits
  // for FlushLastSeen or another Save.
  if (!wasOnSite)
    Save(uid, t, changes);
  else
    seenDirty_.insert(uid);
}

void ZoneState::Enter(const std::string &uid, TagTrack &t, int zone, std::int64_t entered,
                      Changes &changes) {
  t.zone = zone;
  t.lastZone = zone;
  t.sinceMs = entered;
  t.visitId = ++lastVisitId_;
  members_[static_cast<std::size_t>(zone)].insert(uid);
  changes.visitOpens.push_back(
      {t.visitId, uid, zones_[static_cast<std::size_t>(zone)].id, entered});
}

void ZoneState::Leave(const std::string &uid, TagTrack &t, std::int64_t left, Changes &changes) {
  members_[static_cast<std::size_t>(t.zone)].erase(uid);
  // Needs a current zone. The end is clamped so that a visit never closes before it began.
  if (t.visitId != 0)
    changes.visitCloses.push_back({t.visitId, std::max(left, t.sinceMs), t.sinceMs});
  t.zone = -1;
  t.visitId = 0;
}

void ZoneState::Evaluate(const std::string &uid, TagTrack &t, std::int64_t now, bool stale,
                         Changes &changes, std::vector<Transition> &out) {
  const std::size_t before = out.size();
  auto heardOf = [&](int zone) {
    return std::find_if(t.heard.begin(), t.heard.end(),
                        [&](const TagTrack::Heard &x) { return x.zone == zone; });
  };
  // Leaving the current zone: silent there for its exit time, unless the
  // zone cannot hear anything at the moment.
  if (t.zone >= 0 && !Blind(t.zone)) {
    const auto h = heardOf(t.zone);
    const auto &rule = zones_[static_cast<std::size_t>(t.zone)];
    const std::int64_t last = h == t.heard.end() ? t.lastSeenMs : h->last;
    // The visit ends at the last hearing, not now: last heard at 10000 with exitMs 30000, the tag
    // leaves at 40000 but its visit closes at 10000.
    if (now - last >= rule.exitMs) {
      const int left = t.zone;
      Leave(uid, t, last, changes);
      out.push_back({Transition::Left, uid, left, -1, now, stale});
    }
  }
  // Entering or moving: the zone heard most recently among those heard for
  // their enter time; a move also needs the current zone silent that long.
  const TagTrack::Heard *best = nullptr;
  const auto current = t.zone >= 0 ? heardOf(t.zone) : t.heard.end();
  for (const auto &h : t.heard) {
    if (h.zone == t.zone) continue;
    const auto &rule = zones_[static_cast<std::size_t>(h.zone)];
    if (h.last - h.first < rule.enterMs || now - h.last >= rule.exitMs) continue;
    // With enterMs 3000 and the current zone last heard at 10000, the other must be heard at 13000
    // or later. The minimum of 1 stops a tie from moving the tag when enterMs is 0.
    if (current != t.heard.end() &&
        h.last - current->last < std::max<std::int64_t>(rule.enterMs, 1))
      continue;
    if (best == nullptr || h.last > best->last) best = &h;
  }
  if (best != nullptr) {
    const int to = best->zone;
    const int from = t.zone;
    std::int64_t entered = best->first;
    if (from >= 0) {
      const std::int64_t leftAt = current->last;
      Leave(uid, t, leftAt, changes);
      // Keeps visits from overlapping: heard in the new zone from 8000 but in the old until 10000,
      // the new visit starts at 10000.
      entered = std::max(entered, leftAt);
    }
    Enter(uid, t, to, entered, changes);
    out.push_back({from >= 0 ? Transition::Moved : Transition::Entered, uid, to, from, now, stale});
  }
  // Forget zones not heard for longer than their exit time before the
  // tag's latest read. Measured on read times, not the clock: buffered reads
  // arriving in several messages, with ticks between them, must continue
  // the stretch the earlier messages began.
  t.heard.erase(std::remove_if(t.heard.begin(), t.heard.end(),
                               [&](const TagTrack::Heard &h) {
                                 // The current zone's stretch stays whatever its age, since the
                                 // exit test and a move read its last time.
                                 return h.zone != t.zone &&
                                        t.lastSeenMs - h.last >=
                                            zones_[static_cast<std::size_t>(h.zone)].exitMs;
                               }),
                t.heard.end());
  if (out.size() != before) Save(uid, t, changes);
}

void ZoneState::Tick(std::int64_t nowMs, Changes &changes, std::vector<Transition> &out) {
  // Collected first, because erasing from onSite_ inside the loop would invalidate its iterator.
  std::vector<std::string> offSite;
  for (const auto &uid : onSite_) {
    TagTrack &t = tags_[uid];
    Evaluate(uid, t, nowMs, false, changes, out);
    // A tag in no zone is judged by its last one, so a blind zone also keeps tags that had left it
    // on site.
    const int held = t.zone >= 0 ? t.zone : t.lastZone;
    if (nowMs - t.lastSeenMs >= siteExitMs_ && !Blind(held)) offSite.push_back(uid);
  }
  for (const auto &uid : offSite) {
    TagTrack &t = tags_[uid];
    // Still in a zone when the site's exit time is shorter than the zone's; Left then precedes
    // OffSite.
    if (t.zone >= 0) {
      const int left = t.zone;
      Leave(uid, t, t.lastSeenMs, changes);
      out.push_back({Transition::Left, uid, left, -1, nowMs, false});
    }
    t.onSite = false;
    // What was heard is kept (see Evaluate): the next message may still
    // carry buffered reads of the same stretch; a later live read starts a
    // new one by the gap.
    onSite_.erase(uid);
    out.push_back({Transition::OffSite, uid, -1, -1, nowMs, false});
    Save(uid, t, changes);
  }
}

// Id and times stay, so tracks and stored rows remain valid. A bad index throws std::out_of_range.
void ZoneState::Edit(int zone, const std::string &name, int capacity) {
  ZoneRule &z = zones_.at(static_cast<std::size_t>(zone));
  z.name = name;
  z.capacity = capacity;
}

} // namespace zqsite

/*
 * Keeps one entry per present tag and turns reads and silence into appeared, moved and departed
 * events. Seen feeds the entries and Expire removes the silent ones; TakeChanged and TakeDue hand
 * out states changed since they were last taken, and TakeUnkept and Restore carry the entries over
 * a restart. Silence is measured on the steady clock, so setting the wall clock neither expires a
 * tag nor keeps it.
 */
#include "presence.h"

#include <algorithm>

namespace zqgate {

const char *EventName(PresenceEvent::Kind kind) {
  switch (kind) {
  case PresenceEvent::Kind::Appeared: return "appeared";
  case PresenceEvent::Kind::Moved: return "moved";
  case PresenceEvent::Kind::Departed: return "departed";
  }
  return "appeared";
}

void PresenceTracker::Seen(const std::string &uid, const TagPlace &at, std::int64_t count,
                           double departedAfterS, WallClock::time_point time,
                           std::vector<PresenceEvent> &events) {
  const auto now = clock_->Steady();
  Entry &e = tags_[uid];
  TagState &s = e.state;
  e.heard = now;
  e.unkept = true;
  if (!s.present) {
    s = TagState{uid, true, at, time, time, count, departedAfterS};
    // The event carries the whole state, so nothing is left for TakeDue, and its period starts
    // again from here.
    e.changed = false;
    e.taken = now;
    events.push_back({PresenceEvent::Kind::Appeared, s, {}, time});
    return;
  }
  // A batch with an older time still counts its reads but does not move last_seen back.
  if (time > s.lastSeen) s.lastSeen = time;
  s.reads += count;
  s.departedAfterS = departedAfterS;
  if (!(s.at == at)) {
    const TagPlace from = s.at;
    s.at = at;
    e.changed = false;
    e.taken = now;
    events.push_back({PresenceEvent::Kind::Moved, s, from, time});
    return;
  }
  e.changed = true;
}

// With departedAfterS 5, a tag heard at 100 stays at 104.9 and departs at 105. The event is
// stamped with the time of this sweep, not of the last read.
void PresenceTracker::Expire(std::vector<PresenceEvent> &events) {
  const auto now = clock_->Steady();
  for (auto it = tags_.begin(); it != tags_.end();) {
    TagState &s = it->second.state;
    const auto silence = std::chrono::duration<double>(now - it->second.heard).count();
    if (s.present && silence >= s.departedAfterS) {
      s.present = false;
      events.push_back({PresenceEvent::Kind::Departed, s, {}, clock_->Wall()});
      departedUnkept_.insert(it->first);
      // The retained "departed" state stays on the broker; nothing more to
      // remember here.
      it = tags_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<TagState> PresenceTracker::TakeChanged() {
  std::vector<TagState> out;
  for (auto &[uid, e] : tags_) {
    if (e.changed && e.state.present) out.push_back(e.state);
    e.changed = false;
  }
  return out;
}

// With a period of 1 s, a tag taken at 10.0 and read at 10.4 is held until 11.0. Tags beyond most
// keep their changed flag and wait for a later call.
std::vector<TagState> PresenceTracker::TakeDue(SteadyClock::duration period, std::size_t most) {
  const auto now = clock_->Steady();
  std::vector<TagState> out;
  for (auto &[uid, e] : tags_) {
    if (out.size() >= most) break;
    if (!e.changed || !e.state.present || now - e.taken < period) continue;
    out.push_back(e.state);
    e.changed = false;
    e.taken = now;
  }
  return out;
}

// Expire erases a tag as it departs, so every entry left is a present one.
std::size_t PresenceTracker::PresentCount() const { return tags_.size(); }

// Handing over clears the marks, so each change is reported once. A uid that departed and came
// back between two calls is in both lists: apply departed first, or the returned tag is lost.
std::vector<KeptTag> PresenceTracker::TakeUnkept(std::vector<std::string> &departed) {
  const auto now = clock_->Steady();
  departed.assign(departedUnkept_.begin(), departedUnkept_.end());
  departedUnkept_.clear();
  std::vector<KeptTag> out;
  for (auto &[uid, e] : tags_) {
    if (!e.unkept) continue;
    e.unkept = false;
    out.push_back({e.state, std::chrono::duration<double>(now - e.heard).count()});
  }
  return out;
}

void PresenceTracker::Restore(const std::vector<KeptTag> &tags) {
  const auto now = clock_->Steady();
  for (const KeptTag &k : tags) {
    if (k.state.uid.empty()) continue;
    Entry &e = tags_[k.state.uid];
    e.state = k.state;
    e.state.present = true;
    // The silence before the restart still counts: silentS 3 with departedAfterS 5 leaves 2 s to
    // be read again. A negative silence counts as none.
    e.heard = now - std::chrono::duration_cast<SteadyClock::duration>(
                        std::chrono::duration<double>(std::max(0.0, k.silentS)));
    e.taken = now;
    e.changed = false;
    e.unkept = false;
    departedUnkept_.erase(k.state.uid);
  }
}

} // namespace zqgate

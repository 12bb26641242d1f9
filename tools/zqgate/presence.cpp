#include "presence.h"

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
  Entry &e = tags_[uid];
  TagState &s = e.state;
  if (!s.present) {
    s = TagState{uid, true, at, time, time, count, departedAfterS};
    e.changed = false;
    e.taken = time;
    events.push_back({PresenceEvent::Kind::Appeared, s, {}, time});
    return;
  }
  if (time > s.lastSeen) s.lastSeen = time;
  s.reads += count;
  s.departedAfterS = departedAfterS;
  if (!(s.at == at)) {
    const TagPlace from = s.at;
    s.at = at;
    e.changed = false;
    e.taken = time;
    events.push_back({PresenceEvent::Kind::Moved, s, from, time});
    return;
  }
  e.changed = true;
}

void PresenceTracker::Expire(WallClock::time_point now, std::vector<PresenceEvent> &events) {
  for (auto it = tags_.begin(); it != tags_.end();) {
    TagState &s = it->second.state;
    const auto silence = std::chrono::duration<double>(now - s.lastSeen).count();
    if (s.present && silence >= s.departedAfterS) {
      s.present = false;
      events.push_back({PresenceEvent::Kind::Departed, s, {}, now});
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

std::vector<TagState> PresenceTracker::TakeDue(WallClock::time_point now,
                                               WallClock::duration period, std::size_t most) {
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

std::size_t PresenceTracker::PresentCount() const { return tags_.size(); }

} // namespace zqgate

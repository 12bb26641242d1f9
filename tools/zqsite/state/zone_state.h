// Where every tag is: per-zone hysteresis on the reads' own times, the
// most recent zone winning once its hysteresis is met, off site after the
// site's silence, and blind zones (all readers offline) holding their tags
// rather than letting a dead reader make a person disappear.
#pragma once

#include "site_config.h"
#include "storage/site_records.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zqsite {

struct ZoneRule {
  std::string id, name;
  ZoneKind kind = ZoneKind::Area;
  int capacity = 0;
  std::int64_t enterMs = 2000, exitMs = 30000;
};

struct Transition {
  enum Type { Entered, Left, Moved, OffSite } type = Entered;
  std::string uid;
  int zone = -1; // entered/moved: the new zone; left: the zone left
  int from = -1; // moved
  std::int64_t tsMs = 0;
  bool stale = false;
};

struct TagTrack {
  struct Heard {
    int zone = -1;
    std::int64_t first = 0, last = 0;
  };
  bool onSite = false;
  int zone = -1;
  std::int64_t sinceMs = 0;
  std::int64_t lastSeenMs = 0;
  int lastZone = -1;
  std::int64_t visitId = 0;
  std::vector<Heard> heard; // a handful: the zones heard lately
};

class ZoneState {
public:
  ZoneState(std::vector<ZoneRule> zones, std::int64_t siteExitMs);

  int ZoneIndex(const std::string &id) const;
  const std::vector<ZoneRule> &Zones() const { return zones_; }
  // An admin's new name and capacity; the readers and hysteresis stay.
  void Edit(int zone, const std::string &name, int capacity);
  void SetBlind(int zone, bool blind) { blind_.at(static_cast<std::size_t>(zone)) = blind; }
  bool Blind(int zone) const { return zone >= 0 && blind_[static_cast<std::size_t>(zone)]; }

  void Restore(const std::vector<TagStateRow> &rows, std::int64_t lastVisitId);
  // A read of uid at zone (-1: a reader in no zone) at tsMs.
  void Read(const std::string &uid, int zone, std::int64_t tsMs, bool stale, Changes &changes,
            std::vector<Transition> &out);
  // Exits and off-site by the clock.
  void Tick(std::int64_t nowMs, Changes &changes, std::vector<Transition> &out);
  // Writes the last-seen times that changed without a transition.
  void FlushLastSeen(Changes &changes);

  const TagTrack *Find(const std::string &uid) const;
  const std::set<std::string> &Members(int zone) const {
    return members_[static_cast<std::size_t>(zone)];
  }
  std::size_t OnSiteCount() const { return onSite_.size(); }
  const std::set<std::string> &OnSite() const { return onSite_; }

private:
  void Evaluate(const std::string &uid, TagTrack &t, std::int64_t now, bool stale, Changes &changes,
                std::vector<Transition> &out);
  void Enter(const std::string &uid, TagTrack &t, int zone, std::int64_t entered, Changes &changes);
  void Leave(const std::string &uid, TagTrack &t, std::int64_t left, Changes &changes);
  void Save(const std::string &uid, const TagTrack &t, Changes &changes);

  std::vector<ZoneRule> zones_;
  std::vector<bool> blind_;
  std::int64_t siteExitMs_;
  std::unordered_map<std::string, TagTrack> tags_;
  std::vector<std::set<std::string>> members_;
  std::set<std::string> onSite_;
  std::set<std::string> seenDirty_;
  std::int64_t lastVisitId_ = 0;
};

} // namespace zqsite

// Which tags are in range, and where: a tag appears when first read, moves
// when another reader (or address) reads it, and departs when no reader has
// read it for the departed_after of the reader that read it last.
#pragma once

#include "reader_feed.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zqgate {

struct TagPlace {
  std::string reader;
  std::uint16_t addr = 0;
  bool operator==(const TagPlace &) const = default;
};

struct TagState {
  std::string uid;
  bool present = false;
  TagPlace at;
  WallClock::time_point firstSeen{};
  WallClock::time_point lastSeen{};
  std::int64_t reads = 0; // since it appeared
  double departedAfterS = 30;
};

struct PresenceEvent {
  enum class Kind { Appeared, Moved, Departed } kind = Kind::Appeared;
  TagState tag;  // after the event
  TagPlace from; // moved: where it was
  WallClock::time_point time{};
};

const char *EventName(PresenceEvent::Kind kind);

class PresenceTracker {
public:
  // Reads of uid by a reader at time; appends the events they cause.
  void Seen(const std::string &uid, const TagPlace &at, std::int64_t count, double departedAfterS,
            WallClock::time_point time, std::vector<PresenceEvent> &events);
  // Departures due by now.
  void Expire(WallClock::time_point now, std::vector<PresenceEvent> &events);
  // Present tags whose read count changed since the last call (their
  // retained state is refreshed now and then, not on every read).
  std::vector<TagState> TakeChanged();
  // The same, but at most most of them, and only those whose state was last
  // taken (or announced by an event) at least period before now: called
  // often, it spreads the refreshes instead of making them all at once.
  std::vector<TagState> TakeDue(WallClock::time_point now, WallClock::duration period,
                                std::size_t most);
  std::size_t PresentCount() const;

private:
  struct Entry {
    TagState state;
    bool changed = false;
    WallClock::time_point taken{}; // state last published
  };
  std::unordered_map<std::string, Entry> tags_;
};

} // namespace zqgate

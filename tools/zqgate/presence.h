// Which tags are in range, and where: a tag appears when first read, moves
// when another reader (or address) reads it, and departs when no reader has
// read it for the departed_after of the reader that read it last.
#pragma once

#include "gate_clock.h"
#include "reader_feed.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// A present tag as it is kept across a restart: its state and how long it
// had not been read when it was kept.
struct KeptTag {
  TagState state;
  double silentS = 0;
};

// Silence is measured on the steady clock; the times in TagState (for the
// payloads) come from the reads and the wall clock.
class PresenceTracker {
public:
  explicit PresenceTracker(const Clock &clock = SystemClock()) : clock_(&clock) {}

  // Reads of uid by a reader, taken at time (wall clock); appends the events
  // they cause.
  void Seen(const std::string &uid, const TagPlace &at, std::int64_t count, double departedAfterS,
            WallClock::time_point time, std::vector<PresenceEvent> &events);
  // Departures due by now.
  void Expire(std::vector<PresenceEvent> &events);
  // Present tags whose read count changed since the last call (their
  // retained state is refreshed now and then, not on every read).
  std::vector<TagState> TakeChanged();
  // The same, but at most most of them, and only those whose state was last
  // taken (or announced by an event) at least period before now: called
  // often, it spreads the refreshes instead of making them all at once.
  std::vector<TagState> TakeDue(SteadyClock::duration period, std::size_t most);
  std::size_t PresentCount() const;

  // What changed since the last call, for keeping across a restart: the
  // present tags read, appeared or moved since, and the UIDs of those that
  // departed.
  std::vector<KeptTag> TakeUnkept(std::vector<std::string> &departed);
  // Tags present before a restart, silent for as long as they were when
  // kept plus the time the gateway was away: no "appeared" when they are
  // read again, and a departure when their silence is up.
  void Restore(const std::vector<KeptTag> &tags);

private:
  struct Entry {
    TagState state;
    bool changed = false;
    bool unkept = true;
    SteadyClock::time_point heard{}; // last read
    SteadyClock::time_point taken{}; // state last published
  };
  const Clock *clock_;
  std::unordered_map<std::string, Entry> tags_;
  std::unordered_set<std::string> departedUnkept_;
};

} // namespace zqgate

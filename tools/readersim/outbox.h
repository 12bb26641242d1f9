// What waits to go out on one connection, each piece at its own time, so
// that delayed and split replies leave in order without blocking the loop.
#pragma once

#include "sim_types.h"

#include <deque>
#include <optional>

namespace readersim {

class Outbox {
public:
  // Queues bytes to go out at due, or right after what is queued before
  // them if that is later: a connection's bytes never overtake each other.
  void Add(Clock::time_point due, Bytes bytes);
  std::optional<Clock::time_point> NextDue() const;
  // Writes what is due by now, as far as fd takes it. False when fd failed
  // for good (the peer is gone).
  bool Flush(int fd, Clock::time_point now);
  // The last write found fd full: wait until it is writable again.
  bool Blocked() const { return blocked_; }
  std::size_t PendingBytes() const { return pendingBytes_; }
  void Clear();

private:
  struct Chunk {
    Clock::time_point due;
    Bytes bytes;
    std::size_t sent = 0;
  };
  std::deque<Chunk> chunks_;
  std::size_t pendingBytes_ = 0;
  bool blocked_ = false;
};

} // namespace readersim

// A reader's availability as published: what its worker says, held back
// long enough that a flapping link is not a retained message and a log line
// per flap. Offline goes out once an outage has lasted a grace time without
// the reader coming back for good; online goes out once the reader has stayed
// up for a confirmation time. A reader that keeps dropping within the
// confirmation time is one outage, however often it drops.
#pragma once

#include "gate_clock.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace zqgate {

class ReaderAvailability {
public:
  static constexpr auto kOfflineGrace = std::chrono::seconds(3);
  static constexpr auto kOnlineConfirm = std::chrono::milliseconds(1500);

  // What the worker said at now. Returns true when a failure begins an
  // outage (the one failure worth a log line).
  bool Report(bool online, SteadyClock::time_point now);
  // The availability to publish by now, when it differs from the one
  // published; the caller publishes it.
  std::optional<bool> Due(SteadyClock::time_point now);

  bool published() const { return published_; }
  bool inOutage() const { return outage_; }
  // Failures reported since the outage began.
  std::int64_t failures() const { return failures_; }
  SteadyClock::time_point outageSince() const { return outageSince_; }

private:
  bool published_ = false; // a reader is offline until it has been up a while
  bool up_ = false;
  SteadyClock::time_point upSince_{};
  bool outage_ = false;
  SteadyClock::time_point outageSince_{};
  std::int64_t failures_ = 0;
};

} // namespace zqgate

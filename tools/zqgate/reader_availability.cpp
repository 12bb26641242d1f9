/*
 * Report records when the reader came up or failed, and Due turns those times into the changes to
 * publish.
 */
#include "reader_availability.h"

namespace zqgate {

bool ReaderAvailability::Report(bool online, SteadyClock::time_point now) {
  if (online) {
    if (!up_) upSince_ = now;
    up_ = true;
    return false;
  }
  up_ = false;
  ++failures_;
  // A drop before Due has confirmed the return keeps outageSince_: failures at 0 and 2 s still
  // make offline due at 3 s.
  if (outage_) return false;
  outage_ = true;
  outageSince_ = now;
  failures_ = 1;
  return true;
}

std::optional<bool> ReaderAvailability::Due(SteadyClock::time_point now) {
  if (up_ && now - upSince_ >= kOnlineConfirm) {
    outage_ = false; // back for good: the next failure is a new outage
    if (!published_) return published_ = true;
    return std::nullopt;
  }
  if (published_ && outage_ && now - outageSince_ >= kOfflineGrace) return published_ = false;
  return std::nullopt;
}

} // namespace zqgate

// What keeps a chatty tag from flooding the reads topic: a de-duplication
// window (a tag read again by the same reader within it is not repeated) and
// a rate limit per tag (at most so many reads messages carry it per second).
// Both only thin out the reads topic; presence sees every read.
#pragma once

#include "gate_clock.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zqgate {

class ReadFilter {
public:
  // The window and the rate are measured on clock's steady clock.
  ReadFilter(int dedupWindowMs, double ratePerSecond, const Clock &clock = SystemClock())
      : clock_(&clock), dedupWindowMs_(dedupWindowMs), rate_(ratePerSecond) {}

  bool Enabled() const { return dedupWindowMs_ > 0 || rate_ > 0; }
  // True when this read of uid by reader (name and address), now, goes out.
  bool Pass(const std::string &uid, const std::string &readerKey);
  std::int64_t Suppressed() const { return suppressed_; }
  // Forgets tags not seen for a while, so the tables do not grow forever.
  void Prune();

private:
  struct Bucket {
    double tokens = 0;
    SteadyClock::time_point refilled{};
  };
  const Clock *clock_;
  int dedupWindowMs_;
  double rate_;
  std::unordered_map<std::string, SteadyClock::time_point> lastPassed_; // uid + reader
  std::unordered_map<std::string, Bucket> buckets_;                     // uid
  std::int64_t suppressed_ = 0;
};

} // namespace zqgate

/*
 * Turns wall-clock time points into milliseconds since the epoch and into ISO 8601 text in UTC.
 */
#include "time_text.h"

#include <cstdio>
#include <ctime>

namespace zqgate {

std::int64_t EpochMillis(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string IsoUtcMillis(WallClock::time_point t) {
  const std::int64_t ms = EpochMillis(t);
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  // Division rounds toward zero, so -1 ms splits into 0 s and -1 ms; this makes it -1 s and 999
  // ms, which prints as 23:59:59.999.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return buf;
}

} // namespace zqgate

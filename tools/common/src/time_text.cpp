/*
 * Converts between Unix milliseconds and UTC text. ParseTime reads back what IsoMillis writes for
 * four-digit years, and also takes plain digits as milliseconds or a bare date as midnight.
 */
#include "zqtool/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zqtool {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string IsoMillis(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  // Division rounds toward zero, so -1 ms gives 0 s and -1 ms. Borrowing a second makes that -1 s
  // and 999 ms, which prints as 23:59:59.999 on the day before the epoch.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const auto tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return buf;
}

std::optional<std::int64_t> ParseTime(const std::string &text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // Fifteen digits fit in a long long, so stoll cannot throw.
    if (text.size() > 15) return std::nullopt;
    return std::stoll(text);
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  // The count from %n enforces the width: 2024-1-05 stops at 9 characters and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10)
    return std::nullopt;
  std::string rest = text.substr(10);
  if (!rest.empty()) {
    int n = 0;
    if (std::sscanf(rest.c_str(), "T%2d:%2d:%2d%n", &h, &mi, &s, &n) != 3 || n != 9)
      return std::nullopt;
    rest = rest.substr(9);
    if (!rest.empty() && rest[0] == '.') {
      int m = 0;
      // A fraction needs three digits, so .5 is refused rather than read as 5 ms.
      if (std::sscanf(rest.c_str(), ".%3d%n", &ms, &m) != 1 || m != 4) return std::nullopt;
      rest = rest.substr(4);
    }
    if (rest != "Z") return std::nullopt;
  }
  // Second 60 admits a leap second, which timegm carries into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

} // namespace zqtool

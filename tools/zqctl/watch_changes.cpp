#include "watch_changes.h"

#include <algorithm>

namespace zqctl {

namespace {

using std::chrono::duration;
using Seconds = duration<double>;

// Before a reader's period is known (each tag heard once so far).
constexpr Seconds kGoneAtFirst{3.0};
constexpr Seconds kGoneAtLeast{1.0};
constexpr double kPeriodsMissed = 3.0;
// Reads that came in one call, or from two reports caught together, are
// closer than any reader reports: they tell nothing of its period.
constexpr Seconds kShortestPeriod{0.04};

} // namespace

bool WatchChanges::heard(int reader, const std::string &uid, const std::string &shown,
                         Clock::time_point now) {
  const auto key = std::make_pair(reader, uid);
  const auto it = present_.find(key);
  if (it == present_.end()) {
    present_.emplace(key, Present{now, shown});
    return true;
  }
  const Seconds gap = now - it->second.last;
  if (gap >= kShortestPeriod) {
    // Smoothed, so that one missed report does not double it.
    const auto known = period_.find(reader);
    period_[reader] =
        known == period_.end() ? gap.count() : 0.75 * known->second + 0.25 * gap.count();
  }
  it->second.last = now;
  return false;
}

WatchChanges::Clock::duration WatchChanges::gone(int reader) const {
  const auto known = period_.find(reader);
  const Seconds after = known == period_.end()
                            ? kGoneAtFirst
                            : std::max(kGoneAtLeast, Seconds(kPeriodsMissed * known->second));
  return std::chrono::duration_cast<Clock::duration>(after);
}

std::vector<WatchChanges::Left> WatchChanges::left(Clock::time_point now) {
  std::vector<Left> out;
  for (auto it = present_.begin(); it != present_.end();) {
    const Clock::duration unheard = now - it->second.last;
    if (unheard >= gone(it->first.first)) {
      out.push_back(Left{it->first.first, it->first.second, it->second.shown, unheard});
      it = present_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Left &a, const Left &b) { return a.unheard > b.unheard; });
  return out;
}

} // namespace zqctl

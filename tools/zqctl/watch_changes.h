// watch --changes: which tags came into a reader's range and which left it,
// judged from the reads alone. A tag leaves when its reader has not reported
// it for three of its reporting periods (at least 1 s); the period is learnt
// from the gaps between two reads of one tag.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zqctl {

class WatchChanges {
public:
  using Clock = std::chrono::steady_clock;

  struct Left {
    int reader;
    std::string uid;
    std::string shown; // as the watch prints it (--format)
    Clock::duration unheard;
  };

  // A read at now. True when the tag was not in the reader's range before.
  bool heard(int reader, const std::string &uid, const std::string &shown, Clock::time_point now);
  // The tags whose reader has not reported them for long enough by now, in
  // the order they were last heard; they are out of range from then on.
  std::vector<Left> left(Clock::time_point now);

private:
  struct Present {
    Clock::time_point last;
    std::string shown;
  };
  Clock::duration gone(int reader) const;

  std::map<std::pair<int, std::string>, Present> present_;
  // Each reader's reporting period as learnt, in seconds.
  std::map<int, double> period_;
};

} // namespace zqctl

// The running count of a watch: reads, distinct tags and errors, and the
// summary line printed when it ends.
#pragma once

#include <set>
#include <string>

namespace zqctl {

class WatchTally {
public:
  void read(const std::string &uid) {
    ++reads_;
    seen_.insert(uid);
  }
  void error() { ++errors_; }

  long long reads() const { return reads_; }
  // "N reads, M distinct tags, K errors"
  std::string summary() const;

private:
  long long reads_ = 0;
  long long errors_ = 0;
  std::set<std::string> seen_;
};

} // namespace zqctl

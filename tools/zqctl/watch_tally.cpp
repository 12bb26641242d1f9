#include "watch_tally.h"

namespace zqctl {

std::string WatchTally::summary() const {
  // Fixed wording whatever the numbers, so that scripts can parse it.
  return std::to_string(reads_) + " reads, " + std::to_string(seen_.size()) + " distinct tags, " +
         std::to_string(errors_) + " errors";
}

} // namespace zqctl

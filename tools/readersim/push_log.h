// --push-log: one line per active push that went to a host, "<ns> <reads>",
// ns being CLOCK_MONOTONIC nanoseconds when it was queued for the host and
// reads the tag reads it carried. Processes on one machine share that clock,
// so a host can tell how long each push took to reach it.
#pragma once

#include "sim_types.h"

#include <cstdio>
#include <string>

namespace readersim {

class PushLog {
public:
  // An empty path: nothing is written. Throws std::runtime_error when the
  // file cannot be opened.
  explicit PushLog(const std::string &path);
  ~PushLog();
  PushLog(const PushLog &) = delete;
  PushLog &operator=(const PushLog &) = delete;

  void Pushed(Clock::time_point when, std::size_t reads);

private:
  std::FILE *file_ = nullptr;
};

} // namespace readersim

// CPU time used by the calling thread, for tests that show a wait sleeps in
// the system instead of spinning.
#pragma once

#include <ctime>

namespace zqtest {

inline long long ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000LL;
}

} // namespace zqtest

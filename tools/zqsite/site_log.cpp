/*
 * Writes each message to stderr if its priority number is at or below a process-wide threshold;
 * lower numbers are more severe, so the initial 6 lets info through and holds back debug.
 */
#include "site_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zqsite {

namespace {
std::atomic<int> g_max{6};
} // namespace

bool SetLogLevel(const std::string &level) {
  const int p = level == "error"     ? 3
                : level == "warning" ? 4
                : level == "info"    ? 6
                : level == "debug"   ? 7
                                     : -1;
  // An unknown name leaves the threshold alone.
  if (p < 0) return false;
  g_max = p;
  return true;
}

void Log(int priority, const std::string &text) {
  if (priority > g_max.load()) return;
  // Read once, at the first message that passes the threshold.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  if (journal) {
    std::fprintf(stderr, "<%d>%s\n", priority, text.c_str());
  } else {
    const char *name = priority <= 3   ? "error"
                       : priority == 4 ? "warning"
                       : priority == 6 ? "info"
                                       : "debug";
    std::fprintf(stderr, "zqsite %s: %s\n", name, text.c_str());
  }
}

} // namespace zqsite

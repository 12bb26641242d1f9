/*
 * Writes log lines to stderr, filtered by one process-wide level that SetLogLevel changes and
 * every Log call reads. The names in Name serve both the output and the parsing of a configured
 * level.
 */
#include "gate_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zqgate {

namespace {
// Atomic, so the level can be changed while other threads log; Info holds until SetLogLevel is
// called.
std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};

const char *Name(LogLevel level) {
  switch (level) {
  case LogLevel::Error: return "error";
  case LogLevel::Warning: return "warning";
  case LogLevel::Info: return "info";
  case LogLevel::Debug: return "debug";
  }
  return "info";
}

// sd-daemon priorities: err, warning, info, debug.
int Priority(LogLevel level) {
  switch (level) {
  case LogLevel::Error: return 3;
  case LogLevel::Warning: return 4;
  case LogLevel::Info: return 6;
  case LogLevel::Debug: return 7;
  }
  return 6;
}
} // namespace

bool ParseLogLevel(const std::string &text, LogLevel &out) {
  // On a failed match out stays as it was.
  for (LogLevel l : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}) {
    if (text == Name(l)) {
      out = l;
      return true;
    }
  }
  return false;
}

void SetLogLevel(LogLevel level) { g_level = static_cast<int>(level); }

// A larger number is more detail: at Warning (1), Error (0) passes and Info (2) does not.
bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= g_level.load(); }

void Log(LogLevel level, const std::string &text) {
  if (!LogEnabled(level)) return;
  // Under systemd the journal takes the priority from the prefix; on a
  // terminal the level is spelled out.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  if (journal) {
    std::fprintf(stderr, "<%d>%s\n", Priority(level), text.c_str());
  } else {
    std::fprintf(stderr, "zqgate %s: %s\n", Name(level), text.c_str());
  }
}

} // namespace zqgate

/*
 * Counts outcomes in two totals, prints each failure as it comes, and supplies a millisecond clock
 * and hex text for diagnostics.
 */
#include "report.h"

#include <windows.h>

#include <cstdio>

bool Report::Check(bool ok, const std::string &what, const std::string &detail) {
  if (ok) {
    ++passed_;
  } else {
    ++failed_;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    // Flushed at once, so the line is out even if a later check crashes the program.
    std::fflush(stdout);
  }
  return ok;
}

unsigned long NowMs() { return GetTickCount(); }

std::string Hex(const unsigned char *bytes, int count) {
  std::string out;
  char two[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i > 0) out += ' ';
    out += two;
  }
  return out;
}

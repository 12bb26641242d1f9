/*
 * Hands recorded bytes to a callback, to a dump stream or to both. ReadEnvironment picks the
 * stream and SetCallback the function; both end in Update, which refreshes the flag callers test
 * before Record.
 */
#include "Trace.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zq83k {

Trace::~Trace() { CloseDump(); }

void Trace::CloseDump() {
  // stderr is only borrowed, so just a stream opened here is closed.
  if (ownsDump_ && dump_ != nullptr) std::fclose(dump_);
  dump_ = nullptr;
  ownsDump_ = false;
}

void Trace::ReadEnvironment() {
  CloseDump();
  const char *where = std::getenv("ZQ83K_TRACE");
  if (where != nullptr && where[0] != '\0') {
    if (std::strcmp(where, "stderr") == 0) {
      dump_ = stderr;
    } else {
      // Appending: several links (and processes) may share one file; each
      // line goes out in one write, so lines do not interleave.
      dump_ = std::fopen(where, "a");
      // A file that cannot be opened leaves dump_ null: the dump stays off and no error is
      // reported.
      ownsDump_ = dump_ != nullptr;
    }
  }
  Update();
}

void Trace::SetCallback(TraceCallback fn, void *user) {
  fn_ = fn;
  user_ = user;
  Update();
}

std::string Trace::DumpLine(const std::string &label, TraceDirection direction,
                            const std::uint8_t *bytes, std::size_t length, std::int64_t timeUs) {
  const std::time_t seconds = static_cast<std::time_t>(timeUs / 1000000);
  // For example, 45296789000 us gives 45296 s, which is 12:34:56, and 789 ms.
  const int ms = static_cast<int>((timeUs / 1000) % 1000);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", utc.tm_hour, utc.tm_min, utc.tm_sec,
                ms);
  std::string line = stamp;
  // Three characters per byte cover the digits and gaps; the 4 covers the brackets, the newline
  // and the space after the label.
  line.reserve(line.size() + label.size() + 3 * length + 4);
  if (!label.empty()) {
    line += label;
    line += ' ';
  }
  static const char kHex[] = "0123456789ABCDEF";
  line += direction == TraceDirection::Sent ? '[' : '<';
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) line += ' ';
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 0x0F];
  }
  line += direction == TraceDirection::Sent ? ']' : '>';
  line += '\n';
  return line;
}

void Trace::Record(TraceDirection direction, const std::uint8_t *bytes, std::size_t length) const {
  const std::int64_t timeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  if (fn_ != nullptr) fn_(user_, static_cast<int>(direction), bytes, length, timeUs);
  if (dump_ != nullptr) {
    const std::string line = DumpLine(label_, direction, bytes, length, timeUs);
    std::fwrite(line.data(), 1, line.size(), dump_);
    // Flushing after each line sends it out whole instead of leaving it in the buffer to be split
    // later.
    std::fflush(dump_);
  }
}

} // namespace zq83k

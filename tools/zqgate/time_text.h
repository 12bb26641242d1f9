// Wall-clock times as the payloads carry them.
#pragma once

#include <zqtool/time_text.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zqgate {

using WallClock = std::chrono::system_clock;

inline std::int64_t EpochMillis(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
// "2026-12-17T06:52:43.123Z"
inline std::string IsoUtcMillis(WallClock::time_point t) {
  return zqtool::IsoMillis(EpochMillis(t));
}

} // namespace zqgate

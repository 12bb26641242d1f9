// Wall-clock times as the payloads carry them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zqgate {

using WallClock = std::chrono::system_clock;

std::int64_t EpochMillis(WallClock::time_point t);
// "2026-12-17T06:52:43.123Z"
std::string IsoUtcMillis(WallClock::time_point t);

} // namespace zqgate

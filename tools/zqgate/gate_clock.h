// The two clocks of the gateway: the steady clock measures every interval
// and expiry (de-duplication, presence, throttles), so that a step of the
// wall clock (NTP at boot, an operator's date) neither suppresses reads for
// an hour nor departs every tag at once; the wall clock only stamps the
// times written into payloads. Tests inject their own.
#pragma once

#include "time_text.h"

#include <chrono>

namespace zqgate {

using SteadyClock = std::chrono::steady_clock;

class Clock {
public:
  virtual ~Clock() = default;
  virtual WallClock::time_point Wall() const { return WallClock::now(); }
  virtual SteadyClock::time_point Steady() const { return SteadyClock::now(); }
};

// The system's clocks.
inline const Clock &SystemClock() {
  static const Clock clock;
  return clock;
}

} // namespace zqgate

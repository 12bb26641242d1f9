// A clock for tests: both clocks stand still until the test moves them; the
// wall clock can also be stepped on its own, as NTP or an operator steps it.
#pragma once

#include "gate_clock.h"

#include <atomic>

namespace zqtest {

class StepClock : public zqgate::Clock {
public:
  zqgate::WallClock::time_point Wall() const override {
    return zqgate::WallClock::time_point(std::chrono::seconds(1'700'000'000)) +
           std::chrono::nanoseconds(wallNs_.load());
  }
  zqgate::SteadyClock::time_point Steady() const override {
    return zqgate::SteadyClock::time_point(std::chrono::hours(1)) +
           std::chrono::nanoseconds(steadyNs_.load());
  }
  // Time passes: both clocks move.
  void Advance(std::chrono::nanoseconds d) {
    wallNs_ += d.count();
    steadyNs_ += d.count();
  }
  // The wall clock is set: only it moves.
  void StepWall(std::chrono::nanoseconds d) { wallNs_ += d.count(); }

private:
  std::atomic<long long> wallNs_{0};
  std::atomic<long long> steadyNs_{0};
};

} // namespace zqtest

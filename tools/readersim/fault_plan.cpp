#include "fault_plan.h"

#include "Untfunction.h"

namespace readersim {

bool FaultPlan::Chance(double rate) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate;
}

int FaultPlan::Between(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random_);
}

FaultChoice FaultPlan::Draw() {
  FaultChoice c;
  c.badCheck = Chance(rates_.badCheck);
  c.refuse = Chance(rates_.refuse);
  c.drop = Chance(rates_.drop);
  c.close = Chance(rates_.close);
  // Past the host's 50 ms reply window, with room for a loaded machine.
  if (Chance(rates_.delay)) c.delay = Millis(Between(80, 150));
  if (Chance(rates_.split)) {
    const int pieces = Between(2, 4);
    for (int i = 1; i < pieces; ++i)
      c.gaps.emplace_back(Between(5, 20));
  }
  if (Chance(rates_.garbage)) {
    const int n = Between(1, 16);
    while (static_cast<int>(c.garbage.size()) < n) {
      const auto b = static_cast<std::uint8_t>(Between(0, 255));
      // Noise that the host has to skip, not frame bytes that it could take
      // for a start or an end.
      if (b != zq83k::STX && b != zq83k::ETX && b != zq83k::DLE) c.garbage.push_back(b);
    }
  }
  return c;
}

} // namespace readersim

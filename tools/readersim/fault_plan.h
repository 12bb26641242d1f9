// Decides, reply by reply and report by report, which faults to inject.
#pragma once

#include "sim_types.h"

#include <random>

namespace readersim {

// Each a probability from 0 to 1.
struct FaultRates {
  double badCheck = 0;
  double refuse = 0;
  double split = 0;
  double delay = 0;
  double garbage = 0;
  double drop = 0;
  double close = 0;
};

struct FaultChoice {
  bool badCheck = false;
  bool refuse = false;
  bool drop = false;
  bool close = false;
  Millis delay{0};          // before the unit goes out
  std::vector<Millis> gaps; // split: the pause before each piece after the first
  Bytes garbage;            // written just before the unit
};

class FaultPlan {
public:
  FaultPlan(const FaultRates &rates, std::mt19937_64 &random) : rates_(rates), random_(random) {}
  FaultChoice Draw();

private:
  bool Chance(double rate);
  int Between(int low, int high);

  FaultRates rates_;
  std::mt19937_64 &random_;
};

} // namespace readersim

// The tags in range of the simulated readers: a fixed list, or a random
// population whose members come and go.
#pragma once

#include "sim_types.h"

#include <random>
#include <unordered_set>

namespace readersim {

class TagPopulation {
public:
  explicit TagPopulation(std::vector<Uid> fixed);
  // size tags drawn at random; churnPerSecond of them enter or leave per
  // second, the count drifting back towards size.
  TagPopulation(std::size_t size, double churnPerSecond, std::mt19937_64 &random,
                Clock::time_point now);

  // Lets the time up to now pass for the churn.
  void Advance(Clock::time_point now);
  const std::vector<Uid> &Uids() const { return uids_; }

private:
  Uid FreshUid();
  void ChurnOnce();

  std::vector<Uid> uids_;
  // The random population's UIDs as numbers, so that a fresh one is told
  // apart from those present in constant time.
  std::unordered_set<std::uint32_t> present_;
  std::size_t target_ = 0;
  double churnPerSecond_ = 0;
  double owedEvents_ = 0;
  std::mt19937_64 *random_ = nullptr;
  Clock::time_point last_{};
};

// The five tags in range when none are named; between them their bytes need
// every kind of stuffing.
std::vector<Uid> DefaultTags();

} // namespace readersim

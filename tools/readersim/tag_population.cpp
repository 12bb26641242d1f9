/*
 * Keeps the list of UIDs in range, either fixed or random with members entering and leaving over
 * time. Advance turns elapsed time into owed events, and ChurnOnce spends each one on a single
 * arrival or departure. For a random population uids_ and present_ hold the same UIDs and must
 * change together. The generator is borrowed from the caller and must outlive the object.
 */
#include "tag_population.h"

#include <algorithm>

namespace readersim {

TagPopulation::TagPopulation(std::vector<Uid> fixed) : uids_(std::move(fixed)) {}

namespace {

std::uint32_t Key(const Uid &uid) {
  return static_cast<std::uint32_t>(uid[0]) << 24 | static_cast<std::uint32_t>(uid[1]) << 16 |
         static_cast<std::uint32_t>(uid[2]) << 8 | uid[3];
}

} // namespace

TagPopulation::TagPopulation(std::size_t size, double churnPerSecond, std::mt19937_64 &random,
                             Clock::time_point now)
    : target_(size), churnPerSecond_(churnPerSecond), random_(&random), last_(now) {
  uids_.reserve(size);
  present_.reserve(size);
  while (uids_.size() < size)
    uids_.push_back(FreshUid());
}

Uid TagPopulation::FreshUid() {
  for (;;) {
    // The low 32 bits of a draw become the UID; a value already present is drawn again.
    const auto v = static_cast<std::uint32_t>((*random_)());
    if (present_.insert(v).second) {
      return Uid{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    }
  }
}

void TagPopulation::ChurnOnce() {
  // Leaving gets likelier as the population grows past its target, so the
  // count wanders around it instead of drifting off.
  const double leaveChance = static_cast<double>(uids_.size()) /
                             static_cast<double>(uids_.size() + std::max<std::size_t>(target_, 1));
  // With a target of 10, 10 tags present give a leave chance of 10/20, and 30 present give 30/40.
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  if (!uids_.empty() && coin(*random_) < leaveChance) {
    std::uniform_int_distribution<std::size_t> pick(0, uids_.size() - 1);
    const auto leaving = uids_.begin() + static_cast<std::ptrdiff_t>(pick(*random_));
    present_.erase(Key(*leaving));
    uids_.erase(leaving);
  } else {
    uids_.push_back(FreshUid());
  }
}

void TagPopulation::Advance(Clock::time_point now) {
  if (random_ == nullptr || churnPerSecond_ <= 0 || now <= last_) return;
  // Fractions carry over: at 0.5 events per second, calls one second apart churn on every second
  // call.
  owedEvents_ += churnPerSecond_ * std::chrono::duration<double>(now - last_).count();
  last_ = now;
  while (owedEvents_ >= 1.0) {
    ChurnOnce();
    owedEvents_ -= 1.0;
  }
}

std::vector<Uid> DefaultTags() {
  return {Uid{0x12, 0x34, 0xAB, 0xCD}, Uid{0x00, 0x00, 0x00, 0x10}, Uid{0x02, 0x03, 0x04, 0x05},
          Uid{0xA1, 0xB2, 0xC3, 0xD4}, Uid{0xDE, 0xAD, 0xBE, 0xEF}};
}

} // namespace readersim

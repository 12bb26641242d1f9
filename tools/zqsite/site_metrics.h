// Counters for /metrics, in Prometheus' text format: units in the names,
// _total for counters, labels with few values (never a UID).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zqsite {

class SiteMetrics {
public:
  std::atomic<std::uint64_t> readsMessages{0}, availabilityMessages{0}, bridgeMessages{0};
  std::atomic<std::uint64_t> repeatsDropped{0}, messagesRejected{0}, staleMessages{0};
  std::atomic<std::uint64_t> storageErrors{0}, commits{0};
  // Passes that met an error of their own and stopped short of the end.
  std::atomic<std::uint64_t> passErrors{0};
  // Runs of a gateway's reads that never came, given up on after the wait.
  std::atomic<std::uint64_t> readGaps{0};
  // Times this instance became the active one after having stood by (the
  // lease taken at start-up, with nobody else holding it, is not one).
  std::atomic<std::uint64_t> takeovers{0};
  std::atomic<bool> roleActive{true};

  void CountEvent(const std::string &type);
  void ObserveIngestLatency(double seconds);
  // Gauges are passed in by who knows them.
  std::string Render(std::size_t tagsOnSite, const std::map<std::string, std::size_t> &alarms,
                     const std::map<std::string, std::size_t> &zoneCounts,
                     std::size_t sseClients) const;

private:
  static constexpr std::array<double, 10> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1,
                                                   0.25,  0.5,  1,     2.5,  10};
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> events_;
  std::array<std::uint64_t, kBuckets.size()> bucketCounts_{};
  std::uint64_t latencyCount_ = 0;
  double latencySum_ = 0;
};

} // namespace zqsite

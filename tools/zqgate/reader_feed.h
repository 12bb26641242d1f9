// What the readers' side hands to the gateway: batches of reads and changes
// of availability. A worker per link produces them (link_worker.h); tests
// feed them directly.
#pragma once

#include "gate_config.h"
#include "time_text.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zqgate {

using Uid = std::array<std::uint8_t, 4>;

std::string UidText(const Uid &uid); // "A7D966EB"

// The reads one poll or one stream call brought from one reader address.
struct ReadBatch {
  std::size_t reader = 0; // index into GateConfig::readers
  std::uint16_t addr = 0;
  std::vector<Uid> uids; // in the order read; repeats allowed
  WallClock::time_point time{};
};

class FeedSink {
public:
  virtual ~FeedSink() = default;
  // Each may be called from any worker thread.
  virtual void Reads(ReadBatch batch) = 0;
  virtual void Availability(std::size_t reader, bool online, const std::string &reason) = 0;
  // A failure that did not change availability (a reply that failed its checks).
  virtual void Error(std::size_t reader, const std::string &what) = 0;
};

class ReaderWorker {
public:
  virtual ~ReaderWorker() = default;
  virtual void Start(FeedSink &sink) = 0;
  // Asks the worker to end without waiting for it, so that many end
  // together rather than one after the other.
  virtual void RequestStop() {}
  // Returns when the worker's thread has ended.
  virtual void Stop() = 0;
};

using WorkerFactory =
    std::function<std::unique_ptr<ReaderWorker>(std::size_t index, const ReaderConfig &config)>;

} // namespace zqgate

// readersims on loopback TCP that push a new UID every few milliseconds,
// each from a range of its own (reader i from (i + 1) << 24 up), and log
// every push: what a gateway's consumers must end up with, UID for UID.
#pragma once

#include "broker.h"
#include "mqtt_client.h"
#include "sim_process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zqtest {

class PushingReaders {
public:
  PushingReaders(const TempDir &dir, int count, int intervalMs);
  // zqgate's arguments for them: --reader tcp:...?mode=framed&name=rI.
  const std::vector<std::string> &GateArgs() const { return args_; }
  void Stop();

  struct Tally {
    std::size_t pushed = 0, lost = 0;
    std::string firstLost; // " rI:K" for the first few
  };
  // The pushes against the UIDs that arrived.
  Tally Compare(const std::set<std::uint32_t> &got) const;

private:
  const TempDir &dir_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
  std::vector<std::string> args_;
};

// Adds the UIDs of the reads messages' tags to got.
void AddReadUids(const std::vector<MqttMessage> &messages, std::set<std::uint32_t> &got);

// Waits until the gateway's last bridge/stats on topic (stats subscribes to
// it) say nothing is in its spool or in flight.
bool WaitDrained(MqttClient &stats, const std::string &topic, std::chrono::milliseconds limit);

} // namespace zqtest

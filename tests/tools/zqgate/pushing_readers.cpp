/*
 * Starts simulated readers that each count up through their own UID range, and later works out
 * from their push logs which UIDs never arrived. The reader index ties together the log name, the
 * UID range and the name in the gateway's arguments.
 */
#include "pushing_readers.h"

#include "text_checks.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace zqtest {

PushingReaders::PushingReaders(const TempDir &dir, int count, int intervalMs) : dir_(dir) {
  for (int i = 0; i < count; ++i) {
    char from[16]; // "%02X" of a count past 255 takes more than two digits
    // Reader 0 starts at 01000000, reader 1 at 02000000; Compare relies on the same ranges.
    std::snprintf(from, sizeof from, "%02X000000", i + 1);
    sims_.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--tcp", "0", "--mode", "1", "--interval-ms", std::to_string(intervalMs), "--count-from",
        from, "--push-log", dir.File("push" + std::to_string(i))}));
    args_.push_back("--reader");
    args_.push_back("tcp:127.0.0.1:" + std::to_string(sims_.back()->tcpPort()) +
                    "?mode=framed&name=r" + std::to_string(i));
  }
}

void PushingReaders::Stop() {
  for (auto &sim : sims_)
    sim->stop();
}

// Call it after Stop and once the gateway has drained, or pushes still under way count as lost.
PushingReaders::Tally PushingReaders::Compare(const std::set<std::uint32_t> &got) const {
  Tally t;
  for (std::size_t i = 0; i < sims_.size(); ++i) {
    const std::size_t n = NonEmptyLines(dir_.File("push" + std::to_string(i)));
    t.pushed += n;
    const std::uint32_t from = static_cast<std::uint32_t>(i + 1) << 24;
    for (std::uint32_t k = 0; k < n; ++k) {
      if (got.count(from + k) != 0) continue;
      // All losses are counted but only ten named: " r1:7" means UID 0x02000007 is missing.
      if (t.lost++ < 10) t.firstLost += " r" + std::to_string(i) + ":" + std::to_string(k);
    }
  }
  return t;
}

void AddReadUids(const std::vector<MqttMessage> &messages, std::set<std::uint32_t> &got) {
  for (const auto &m : messages) {
    const auto j = nlohmann::json::parse(m.payload);
    for (const auto &t : j["tags"])
      got.insert(static_cast<std::uint32_t>(std::stoul(t["uid"].get<std::string>(), nullptr, 16)));
  }
}

bool WaitDrained(MqttClient &stats, const std::string &topic, std::chrono::milliseconds limit) {
  return stats.WaitFor(
      [&](const auto &) {
        const auto all = stats.On(topic);
        if (all.empty()) return false;
        const auto j = nlohmann::json::parse(all.back().payload);
        // A missing field reads as -1 and so counts as not drained.
        return j.value("spool_depth", -1) == 0 && j.value("in_flight", -1) == 0;
      },
      limit);
}

} // namespace zqtest

// zqgate through a series of broker outages with many networked readers that
// make presence traffic (every push a new tag): nothing pushed is lost, the
// backlog drains at the broker's pace once it is back, the spool is read
// about as much as it is published, and a stop is prompt.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "pushing_readers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kReaders = 20;

// What the process has read through read(2) and its kin: files and sockets.
std::int64_t BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// The stats' figure, or -1 before any stats came.
std::int64_t LastStat(const MqttClient &c, const std::string &topic, const char *name) {
  const auto all = c.On(topic);
  return all.empty() ? -1 : json::parse(all.back().payload).value(name, std::int64_t{-1});
}

} // namespace

TEST(ZqgateOutage, BacklogDrainsAfterEveryOutageAndNothingPushedIsLost) {
  Broker broker;
  TempDir dir;
  const std::string root = "zq83k/out";
  MqttClient sub(broker.url(), {root + "/readers/+/reads"},
                 MqttClientOptions{"zqtest-outage", true, "", "", ""});
  PushingReaders readers(dir, kReaders, 50);
  std::vector<std::string> args{"--broker",           broker.url(),       "--id", "out", "--spool",
                                dir.File("spool.db"), "--stats-interval", "1"};
  args.insert(args.end(), readers.GateArgs().begin(), readers.GateArgs().end());
  GateProcess gate(ZQGATE_PATH, args, dir.File("log"));
  ASSERT_TRUE(sub.WaitFor([](const auto &all) { return all.size() > 100; }, seconds(20)))
      << gate.Log();

  // Each outage meets the gateway with a backlog of another size and at
  // another step of its pauses between attempts. Before the next one the
  // gateway must have caught up: a broker killed while it still holds
  // acknowledged messages for the subscriber would lose them itself.
  const std::string statsTopic = root + "/bridge/stats";
  MqttClient stats(broker.url(), {statsTopic});
  const auto caughtUp = [&](std::size_t after, std::int64_t atMost) {
    return stats.WaitFor(
        [&](const auto &) {
          const auto all = stats.On(statsTopic);
          if (all.size() <= after) return false;
          const json j = json::parse(all.back().payload);
          return j.value("spool_depth", std::int64_t{-1}) <= atMost &&
                 j.value("in_flight", std::int64_t{-1}) <= atMost;
        },
        seconds(20));
  };
  std::string drainTimes;
  std::chrono::steady_clock::time_point lastRestart{};
  for (const milliseconds down : {milliseconds(500), milliseconds(4000), milliseconds(1500),
                                  milliseconds(3000), milliseconds(800)}) {
    broker.Kill();
    std::this_thread::sleep_for(down);
    broker.Restart();
    const auto back = std::chrono::steady_clock::now();
    lastRestart = back;
    const std::size_t statsSoFar = stats.On(statsTopic).size();
    // Caught up: less than a second of traffic waiting.
    EXPECT_TRUE(caughtUp(statsSoFar, 500)) << "after " << down.count() << " ms down";
    drainTimes += " " + std::to_string(std::chrono::duration_cast<milliseconds>(
                                           std::chrono::steady_clock::now() - back)
                                           .count());
    // The broker saves its sessions once a second: the lasting subscriber's
    // must be on disk, its queue empty, before the broker is killed again.
    std::this_thread::sleep_for(milliseconds(1500));
  }
  readers.Stop();

  // Drained: nothing left in the spool nor in flight, in a few seconds.
  const bool drained = stats.WaitFor(
      [&](const auto &) {
        return LastStat(stats, statsTopic, "spool_depth") == 0 &&
               LastStat(stats, statsTopic, "in_flight") == 0;
      },
      seconds(20));
  const auto drainedAfter =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - lastRestart);
  EXPECT_TRUE(drained) << "spool depth " << LastStat(stats, statsTopic, "spool_depth") << "\n"
                       << gate.Log();
  const std::int64_t published = LastStat(stats, statsTopic, "published");
  const std::int64_t readBytes = BytesRead(gate.pid());

  const auto stopAt = std::chrono::steady_clock::now();
  gate.Signal(SIGTERM);
  EXPECT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
  const auto stopTook =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - stopAt);
  EXPECT_LT(stopTook, seconds(5));
  std::this_thread::sleep_for(seconds(1));

  // Every UID each reader pushed to the gateway arrived.
  std::set<std::uint32_t> got;
  const auto messages = sub.Messages();
  AddReadUids(messages, got);
  const auto tally = readers.Compare(got);
  std::cout << "pushed " << tally.pushed << ", reads messages received " << messages.size()
            << ", published " << published << ", caught up after each restart in (ms)" << drainTimes
            << ", drained " << drainedAfter.count() << " ms after the last restart, stop took "
            << stopTook.count() << " ms, read " << readBytes << " bytes\n";
  EXPECT_GT(tally.pushed, 2000u);
  EXPECT_EQ(tally.lost, 0u) << "lost (reader:index):" << tally.firstLost << "\n" << gate.Log();
  // Every message is fetched from the spool about once (a few times across
  // reconnections); reading it over and over once cost gigabytes.
  EXPECT_LT(readBytes, std::int64_t{200} << 20);
}

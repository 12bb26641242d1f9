// zqgate with a list of brokers (broker.urls): a dead first one is passed
// over, and when the broker in use dies the next one takes the traffic,
// including what the dead one had taken without acknowledging it.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "pushing_readers.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kReaders = 3;

std::string ConfigWithBrokers(const TempDir &dir, const std::vector<std::string> &urls) {
  std::string list;
  for (const std::string &url : urls)
    list += "    - \"" + url + "\"\n";
  return dir.Write("zqgate.yaml", "gateway_id: multi\nbroker:\n  urls:\n" + list +
                                      "spool:\n  path: " + dir.File("spool.db") + "\n");
}

TEST(ZqgateBrokerList, ADeadFirstBrokerIsPassedOver) {
  Broker second;
  TempDir dir;
  const std::string dead = "mqtt://127.0.0.1:" + std::to_string(FreePort());
  MqttClient sub(second.url(), {"zq83k/multi/readers/+/reads"});
  PushingReaders readers(dir, kReaders, 100);
  std::vector<std::string> args{"-c", ConfigWithBrokers(dir, {dead, second.url()})};
  args.insert(args.end(), readers.GateArgs().begin(), readers.GateArgs().end());
  GateProcess gate(ZQGATE_PATH, args, dir.File("log"));
  EXPECT_TRUE(sub.WaitFor([](const auto &all) { return all.size() >= 5; }, seconds(20)))
      << gate.Log();
  const std::string log = gate.Log();
  EXPECT_NE(log.find("broker " + dead + " (1 of 2): "), std::string::npos) << log;
  EXPECT_NE(log.find("connected to " + second.url() + " (2 of 2)"), std::string::npos) << log;
  gate.Signal(SIGTERM);
  EXPECT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
}

// The first broker stops answering while the gateway publishes, so that
// messages are in flight and unacknowledged when it dies; they go to the
// second broker with the rest.
TEST(ZqgateBrokerList, WhatWasInFlightOnALostBrokerGoesToTheNext) {
  Broker first, second;
  TempDir dir;
  const std::string reads = "zq83k/multi/readers/+/reads";
  const MqttClientOptions lasting{"zqtest-list", true, "", "", ""};
  MqttClient subFirst(first.url(), {reads}, lasting);
  MqttClient subSecond(second.url(), {reads}, lasting);
  const std::string statsTopic = "zq83k/multi/bridge/stats";
  MqttClient stats(second.url(), {statsTopic});
  PushingReaders readers(dir, kReaders, 20);
  std::vector<std::string> args{"-c",
                                ConfigWithBrokers(dir, {first.url(), second.url()}),
                                "--log-level",
                                "debug",
                                "--stats-interval",
                                "1"};
  args.insert(args.end(), readers.GateArgs().begin(), readers.GateArgs().end());
  GateProcess gate(ZQGATE_PATH, args, dir.File("log"));
  ASSERT_TRUE(subFirst.WaitFor([](const auto &all) { return all.size() > 50; }, seconds(20)))
      << gate.Log();

  first.Freeze();
  std::this_thread::sleep_for(milliseconds(1500));
  first.Kill();
  ASSERT_TRUE(subSecond.WaitFor([](const auto &all) { return all.size() > 50; }, seconds(20)))
      << gate.Log();
  std::this_thread::sleep_for(seconds(1));
  readers.Stop();
  EXPECT_TRUE(WaitDrained(stats, statsTopic, seconds(30))) << gate.Log();

  const std::string log = gate.Log();
  EXPECT_NE(log.find("lost the broker " + first.url() + " (1 of 2)"), std::string::npos) << log;
  EXPECT_NE(log.find("connected to " + second.url() + " (2 of 2)"), std::string::npos) << log;
  // Without messages in flight at the switch this would prove nothing.
  EXPECT_NE(log.find("unacknowledged message(s) go again on the new connection"), std::string::npos)
      << log;
  std::set<std::uint32_t> got;
  AddReadUids(subFirst.Messages(), got);
  AddReadUids(subSecond.Messages(), got);
  const auto tally = readers.Compare(got);
  EXPECT_EQ(tally.lost, 0u) << "lost (reader:index):" << tally.firstLost << "\n" << log;
  EXPECT_GT(tally.pushed, 100u);
  gate.Signal(SIGTERM);
  EXPECT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
}

} // namespace

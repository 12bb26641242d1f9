// A site's replay request to a running gateway over a real mosquitto: the
// reads it asks for come again, the same payloads in seq order; a request
// it cannot read changes nothing.
#include "gate_harness.h"
#include "mqtt_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zqtest;
using nlohmann::json;
using std::chrono::seconds;

TEST(ZqgateReplayLive, ARequestBringsTheAskedReadsAgainUnchanged) {
  Broker broker;
  const std::string reads = "zq83k/gw1/readers/dock/reads";
  MqttClient sub(broker.url(), {reads});
  GateHarness gate(
      TestConfig("gw1", broker.url(), {TestReader("dock", zqgate::ReadMode::Passive)}));
  for (const char *uid : {"00000001", "00000002", "00000003", "00000004"})
    gate.feed().Reads(Batch(0, 1, {uid}));
  ASSERT_TRUE(sub.WaitFor([&](const auto &) { return sub.On(reads).size() == 4; }, seconds(10)));
  const std::vector<MqttMessage> first = sub.On(reads);
  for (std::size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(json::parse(first[i].payload)["seq"], i + 1) << first[i].payload;
  // The acknowledgements are in: the reads are kept, not waiting.
  ASSERT_TRUE(
      sub.WaitFor([&](const auto &) { return gate.spool().Figures().keptSent == 4; }, seconds(10)));

  sub.Publish("zq83k/gw1/replay", "not json", false);
  sub.Publish("zq83k/gw1/replay", json{{"epoch", gate.spool().Epoch()}, {"after", 2}}.dump(),
              false);
  ASSERT_TRUE(sub.WaitFor([&](const auto &) { return sub.On(reads).size() >= 6; }, seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<MqttMessage> all = sub.On(reads);
  ASSERT_EQ(all.size(), 6U) << "only the two asked for, once";
  EXPECT_EQ(all[4].payload, first[2].payload);
  EXPECT_EQ(all[5].payload, first[3].payload);

  // Still publishing, the sequence going on from where it was.
  gate.feed().Reads(Batch(0, 1, {"00000005"}));
  ASSERT_TRUE(sub.WaitFor([&](const auto &) { return sub.On(reads).size() == 7; }, seconds(10)));
  EXPECT_EQ(json::parse(sub.On(reads)[6].payload)["seq"], 5);
}

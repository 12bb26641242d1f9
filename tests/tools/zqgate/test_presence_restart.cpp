// Presence across a restart of the gateway, against a real mosquitto: the
// tags present are kept in the spool, so a restart announces no tag again
// and departs, with the time it was away counted, a tag that left meanwhile.
#include "broker.h"
#include "gate_harness.h"
#include "mqtt_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// One run of a gateway on a spool that outlives it.
class GateRun {
public:
  GateRun(const zqgate::GateConfig &config, const std::string &spoolPath) : config_(config) {
    config_.spool.path = spoolPath;
    spool_ = std::make_unique<zqgate::Spool>(spoolPath, config_.spool.maxMessages);
    zqgate::PublisherSettings ps;
    ps.broker = config_.broker;
    ps.stateTopic = config_.baseTopic + "/" + config_.gatewayId + "/bridge/state";
    publisher_ = std::make_unique<zqgate::Publisher>(ps, *spool_);
    gateway_ = std::make_unique<zqgate::Gateway>(config_, *spool_, *publisher_);
    publisher_->Start();
    run_ = std::thread([this] { gateway_->Run([] {}); });
  }
  ~GateRun() {
    gateway_->RequestStop();
    run_.join();
    publisher_->Drain(seconds(5));
    publisher_->Stop(seconds(2));
  }
  zqgate::FeedSink &feed() { return *gateway_; }

private:
  zqgate::GateConfig config_;
  std::unique_ptr<zqgate::Spool> spool_;
  std::unique_ptr<zqgate::Publisher> publisher_;
  std::unique_ptr<zqgate::Gateway> gateway_;
  std::thread run_;
};

std::vector<json> Events(const MqttClient &sub, const std::string &topic, const std::string &kind,
                         std::size_t from = 0) {
  std::vector<json> out;
  const auto all = sub.On(topic);
  for (std::size_t i = from; i < all.size(); ++i) {
    const json j = json::parse(all[i].payload);
    if (j["event"] == kind) out.push_back(j);
  }
  return out;
}

struct Restart {
  const char *name;
  milliseconds away;
  bool readAgain;   // the tag is read by the new run
  bool departsSoon; // within a few seconds of the restart
};

class ZqgatePresenceRestart : public testing::TestWithParam<Restart> {};

constexpr double kDepartedAfterS = 6;

} // namespace

TEST_P(ZqgatePresenceRestart, NeitherFalseAppearedNorStalePresent) {
  Broker broker;
  TempDir dir;
  const std::string root = "zq83k/keep";
  MqttClient sub(broker.url(), {root + "/#"});
  auto config = TestConfig("keep", broker.url(),
                           {TestReader("dock", zqgate::ReadMode::Framed, kDepartedAfterS)});
  ASSERT_TRUE(zqgate::FinishConfig(config, "test").empty());
  const std::string spool = dir.File("spool.db");
  {
    GateRun gate(config, spool);
    gate.feed().Availability(0, true, "test");
    gate.feed().Reads(Batch(0, 1, {"A7D966EB"}));
    ASSERT_TRUE(sub.WaitOn(root + "/tags/A7D966EB", "present", seconds(10)));
  }
  ASSERT_TRUE(sub.WaitOn(root + "/bridge/state", "offline", seconds(5)));
  ASSERT_EQ(Events(sub, root + "/events", "appeared").size(), 1u);
  std::this_thread::sleep_for(GetParam().away);

  const std::size_t before = sub.On(root + "/events").size();
  const auto restarted = std::chrono::steady_clock::now();
  GateRun gate(config, spool);
  if (GetParam().readAgain) gate.feed().Reads(Batch(0, 1, {"A7D966EB"}));
  if (GetParam().departsSoon) {
    // Its silence began before the restart: without the time away counted
    // it would take the full departed_after from the restart.
    ASSERT_TRUE(sub.WaitFor(
        [&](const auto &) { return !Events(sub, root + "/events", "departed", before).empty(); },
        seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, milliseconds(4500));
    const json d = Events(sub, root + "/events", "departed", before).front();
    EXPECT_EQ(d["uid"], "A7D966EB");
    EXPECT_EQ(d["reads"], 1);
    EXPECT_TRUE(sub.WaitOn(root + "/tags/A7D966EB", "departed", seconds(5)));
  } else {
    ASSERT_TRUE(sub.WaitOn(root + "/readers/dock/reads", "", seconds(10)));
    std::this_thread::sleep_for(seconds(1));
    EXPECT_TRUE(Events(sub, root + "/events", "departed", before).empty())
        << "read again before its time was up";
  }
  EXPECT_TRUE(Events(sub, root + "/events", "appeared", before).empty())
      << "the tag was present all along";
}

INSTANTIATE_TEST_SUITE_P(Cases, ZqgatePresenceRestart,
                         testing::Values(Restart{"TagLeavesWhileStopped", milliseconds(6500), false,
                                                 true},
                                         Restart{"TagStays", milliseconds(1000), true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

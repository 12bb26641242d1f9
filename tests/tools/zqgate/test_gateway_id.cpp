// Who may use a gateway ID: the gateway ID is the whole topic tree, so a
// second gateway that takes an ID in use interleaves its messages with the
// first one's, and a gateway that fell back to its host name shares its
// topics with any other host of that name.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <thread>
#include <unistd.h>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::vector<std::string> CountingGate(const Broker &broker, const TempDir &dir,
                                      const std::string &spool) {
  return {"--broker", broker.url(),
          "--spool",  dir.File(spool + ".db"),
          "--reader", "count:" + dir.File(spool + ".count") + "?mode=framed&name=dock"};
}

// Waits until the log holds text; false after limit.
bool LogSays(const GateProcess &gate, const std::string &text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (gate.Log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

std::string EpochOf(const MqttMessage &owner) {
  const auto j = nlohmann::json::parse(owner.payload, nullptr, false);
  return j.is_object() ? j.value("epoch", "") : "";
}

std::string ShortHostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name = host;
  if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

} // namespace

TEST(ZqgateGatewayId, SecondGatewayWithALiveIdRefusesUnlessToldToTakeOver) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/twin/bridge/#"});
  auto firstArgs = CountingGate(broker, dir, "first");
  firstArgs.insert(firstArgs.end(), {"--id", "twin"});
  GateProcess first(ZQGATE_SCRIPTED_PATH, firstArgs, dir.File("first.log"));
  const auto firstOwner = sub.WaitOn("zq83k/twin/bridge/owner", "", seconds(10));
  ASSERT_TRUE(firstOwner) << first.Log();
  ASSERT_TRUE(sub.WaitOn("zq83k/twin/bridge/state", "online", seconds(10))) << first.Log();
  const std::string firstEpoch = EpochOf(*firstOwner);
  ASSERT_FALSE(firstEpoch.empty()) << firstOwner->payload;

  // Same ID, a spool of its own: another gateway, and the first is online.
  auto secondArgs = CountingGate(broker, dir, "second");
  secondArgs.insert(secondArgs.end(), {"--id", "twin"});
  const Finished refused = RunToEnd(ZQGATE_SCRIPTED_PATH, secondArgs);
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("another gateway holds the ID 'twin' and is online (client "
                                "zqgate-twin on host "),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("start with --take-over"), std::string::npos) << refused.output;
  EXPECT_EQ(sub.On("zq83k/twin/bridge/owner").size(), 1u) << "the refused one never connected";
  EXPECT_EQ(first.Wait(milliseconds(0)), -1) << "the first one goes on: " << first.Log();

  // Told to take over, it runs and says on the broker that it holds the ID.
  secondArgs.push_back("--take-over");
  GateProcess second(ZQGATE_SCRIPTED_PATH, secondArgs, dir.File("second.log"));
  EXPECT_TRUE(sub.WaitFor(
      [&](const std::vector<MqttMessage> &) {
        for (const MqttMessage &m : sub.On("zq83k/twin/bridge/owner"))
          if (!EpochOf(m).empty() && EpochOf(m) != firstEpoch) return true;
        return false;
      },
      seconds(10)))
      << second.Log();
  EXPECT_EQ(second.Wait(seconds(1)), -1) << "the one told to take over runs: " << second.Log();
  second.Signal(SIGTERM);
  first.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(seconds(10)), 0) << second.Log();
  EXPECT_EQ(first.Wait(seconds(10)), 0) << first.Log();
}

TEST(ZqgateGatewayId, WarnsAtStartWhenTheIdFellBackToTheHostName) {
  Broker broker;
  TempDir dir;
  const std::string warning = "zqgate warning: no gateway_id given: using the host name '" +
                              ShortHostName() +
                              "'; two gateways on hosts of the same name would share every topic";
  struct Case {
    const char *name;
    std::vector<std::string> more;
    bool warns;
  };
  const Case cases[] = {{"no ID", {}, true}, {"--id", {"--id", "dock"}, false}};
  for (const Case &c : cases) {
    auto args = CountingGate(broker, dir, c.name[0] == '-' ? "with-id" : "without-id");
    args.insert(args.end(), c.more.begin(), c.more.end());
    GateProcess gate(ZQGATE_SCRIPTED_PATH, args, dir.File(std::string(c.name) + ".log"));
    // The line that ends the start: any warning of the start is out by then.
    ASSERT_TRUE(LogSays(gate, "zqgate info: connecting to", seconds(10))) << c.name << gate.Log();
    gate.Signal(SIGTERM);
    EXPECT_EQ(gate.Wait(seconds(10)), 0) << c.name << gate.Log();
    const std::string log = gate.Log();
    EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << c.name << ": " << log;
    if (!c.warns) {
      EXPECT_EQ(log.find("host name"), std::string::npos) << log;
    }
  }
}

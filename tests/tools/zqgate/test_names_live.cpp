// Reader names against a real mosquitto and a real readersim: each name is
// taken or refused the same way by --check-config and by a run, from the
// command line and from zqgate.yaml alike. A name the broker would refuse
// must never get as far as a topic.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace zqtest;
using std::chrono::seconds;

namespace {

struct Name {
  const char *label;
  std::string name;
  bool taken;
};

const Name kNames[] = {
    {"Slash", "a/b", false},   {"Plus", "a+", false},   {"Hash", "#", false},
    {"Dollar", "$x", false},   {"Del", "a\x7F", false}, {"ByteFF", "a\xFF", false},
    {"Chinese", "大门", true},
};

class ZqgateNameLive : public testing::TestWithParam<Name> {};

} // namespace

TEST_P(ZqgateNameLive, CheckConfigAgreesWithTheRun) {
  Broker broker;
  TempDir dir;
  const Name &n = GetParam();
  MqttClient sub(broker.url(), {"zq83k/#"});
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "zqgate.yaml" : "--reader");
    // A gateway ID of its own: the first run's reads are no answer for the second.
    const std::string id = fromFile ? "file" : "args";
    const std::string root = "zq83k/" + id;
    std::unique_ptr<SimProcess> sim;
    if (n.taken)
      sim = std::make_unique<SimProcess>(std::vector<std::string>{
          "--tcp", "127.0.0.1:0", "--mode", "1", "--interval-ms", "100", "--tags", "A7D966EB"});
    const std::string place = "tcp:127.0.0.1:" + std::to_string(sim ? sim->tcpPort() : FreePort());
    std::vector<std::string> args{"--broker", broker.url(),
                                  "--id",     id,
                                  "--spool",  dir.File(fromFile ? "file.db" : "args.db")};
    if (fromFile) {
      args.insert(args.end(),
                  {"-c", dir.Write("zqgate.yaml", "readers:\n  - place: " + place +
                                                      "\n    mode: framed\n    name: \"" + n.name +
                                                      "\"\n")});
    } else {
      args.insert(args.end(), {"--reader", place + "?mode=framed&name=" + n.name});
    }
    std::vector<std::string> check = args;
    check.push_back("--check-config");
    const Finished checked = RunToEnd(ZQGATE_PATH, check);
    EXPECT_EQ(checked.status, n.taken ? 0 : 2) << checked.output;
    if (!n.taken) {
      // From the file, in the words of the YAML parser should it refuse the
      // bytes first; either way the file and line are named.
      EXPECT_NE(checked.output.find(fromFile ? "zqgate.yaml:" : "readers[0].name"),
                std::string::npos)
          << checked.output;
      const Finished ran = RunToEnd(ZQGATE_PATH, args);
      EXPECT_EQ(ran.status, 2) << ran.output;
      EXPECT_EQ(ran.output, checked.output) << "the run refuses it in the same words";
      continue;
    }
    GateProcess gate(ZQGATE_PATH, args, dir.File(id + ".log"));
    EXPECT_TRUE(sub.WaitOn(root + "/readers/" + n.name + "/reads", "A7D966EB", seconds(15)))
        << gate.Log();
    gate.Signal(SIGTERM);
    EXPECT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
  }
  if (!n.taken) {
    EXPECT_TRUE(sub.Messages().empty()) << "never connected";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ZqgateNameLive, testing::ValuesIn(kNames),
                         [](const auto &info) { return std::string(info.param.label); });

// The spool when things go wrong: a disk that refuses writes for a while, a
// message the broker library will never take, and the numbering consumers
// de-duplicate by (gateway, epoch, seq).
#include "broker.h"
#include "gate_harness.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "publisher.h"
#include "sim_process.h"
#include "spool.h"
#include "text_checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

zqgate::Outgoing Message(zqgate::MessageKind kind, const std::string &topic,
                         const std::string &text) {
  return {kind, topic, 1, false,
          [text](std::uint64_t seq) { return text + (seq != 0 ? "#" + std::to_string(seq) : ""); }};
}

// Sets a variable for the programs started while it lives.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  const char *name_;
};

} // namespace

// The disk refuses every write to the spool for 5 s while readers push and
// the broker is up: the reads wait in memory, go out from there, and reach
// the disk once it takes them again. Nothing is lost; the failure is told
// once, not once per batch.
TEST(ZqgateSpoolFaults, WritesRefusedForAWhileLoseNothing) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/full/readers/+/reads"});
  SimProcess sim({"--tcp", "0", "--mode", "1", "--interval-ms", "50", "--count-from", "00000001",
                  "--push-log", dir.File("pushes")});
  const std::string flag = dir.File("disk-full");
  std::unique_ptr<GateProcess> gate;
  {
    ScopedEnv preload("LD_PRELOAD", ZQGATE_WRITE_FAULT_SHIM);
    ScopedEnv order(
        "ASAN_OPTIONS",
        std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
            ":verify_asan_link_order=0");
    ScopedEnv flagFile("ZQ_FAULT_FLAG", flag);
    ScopedEnv match("ZQ_FAULT_MATCH", "spool.db");
    gate = std::make_unique<GateProcess>(
        ZQGATE_PATH,
        std::vector<std::string>{
            "--broker", broker.url(), "--id", "full", "--spool", dir.File("spool.db"), "--reader",
            "tcp:127.0.0.1:" + std::to_string(sim.tcpPort()) + "?mode=framed&name=yard"},
        dir.File("log"));
  }
  ASSERT_TRUE(sub.WaitFor([](const auto &all) { return all.size() > 10; }, seconds(20)))
      << gate->Log();
  dir.Write("disk-full", "");
  std::this_thread::sleep_for(seconds(5));
  const std::size_t duringFailure = sub.Messages().size();
  std::filesystem::remove(flag);
  std::this_thread::sleep_for(seconds(2));
  sim.stop();
  std::this_thread::sleep_for(seconds(2));
  gate->Signal(SIGTERM);
  ASSERT_EQ(gate->Wait(seconds(15)), 0) << gate->Log();

  std::set<std::uint32_t> got;
  for (const auto &m : sub.Messages()) {
    const json j = json::parse(m.payload);
    for (const auto &t : j["tags"])
      got.insert(static_cast<std::uint32_t>(std::stoul(t["uid"].get<std::string>(), nullptr, 16)));
  }
  const std::size_t pushed = NonEmptyLines(dir.File("pushes"));
  std::size_t lost = 0;
  for (std::uint32_t uid = 1; uid <= pushed; ++uid)
    lost += got.count(uid) == 0 ? 1 : 0;
  const std::string log = gate->Log();
  EXPECT_GT(pushed, 100u);
  EXPECT_EQ(lost, 0u) << "of " << pushed << "\n" << log;
  EXPECT_GT(duringFailure, 10u) << "published from memory while the disk refused";
  EXPECT_EQ(Occurrences(log, "messages wait in memory"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "writing again"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "messages lost"), 0u) << log;
}

// Messages the library refuses (a topic that is not UTF-8, a wildcard in a
// topic) go to the dead letters; the rest go on in order behind them.
TEST(ZqgateSpoolFaults, MessageTheLibraryRefusesIsSetAsideAndTheRestFlows) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/dl/#"});
  zqgate::Spool spool(dir.File("spool.db"), 1000);
  zqgate::PublisherSettings ps;
  ps.broker.urls = {broker.url()};
  ps.broker.clientId = "zqgate-dl";
  ps.stateTopic = "zq83k/dl/bridge/state";
  zqgate::Publisher publisher(ps, spool);
  using zqgate::MessageKind;
  spool.Append({Message(MessageKind::Event, "zq83k/dl/first", "1"),
                Message(MessageKind::Event, "zq83k/dl/bad\xFF", "x"),
                Message(MessageKind::Event, "zq83k/dl/+/wild", "y"),
                Message(MessageKind::Read, "zq83k/dl/last", "2")});
  publisher.Start();
  EXPECT_TRUE(sub.WaitOn("zq83k/dl/last", "2#1", seconds(10)));
  EXPECT_TRUE(publisher.Drain(seconds(10)));
  EXPECT_EQ(spool.Figures().deadLetters, 2);
  EXPECT_EQ(spool.Depth(), 0);
  std::vector<std::string> topics;
  for (const auto &m : sub.Messages())
    if (m.topic != ps.stateTopic) topics.push_back(m.topic);
  EXPECT_EQ(topics, (std::vector<std::string>{"zq83k/dl/first", "zq83k/dl/last"}));
  publisher.Stop(seconds(2));
}

// Every reads message carries the spool's epoch: the same across restarts of
// one spool, a new one for a new spool. seq never goes back within an epoch.
TEST(ZqgateSpoolFaults, EpochInEveryReadsMessageAndNewForANewSpool) {
  Broker broker;
  MqttClient sub(broker.url(), {"zq83k/ep/readers/+/reads"});
  std::string firstEpoch;
  {
    GateHarness gate(
        TestConfig("ep", broker.url(), {TestReader("door", zqgate::ReadMode::Framed)}));
    firstEpoch = gate.spool().Epoch();
    EXPECT_EQ(firstEpoch.size(), 16u);
    EXPECT_EQ(firstEpoch.find_first_not_of("0123456789abcdef"), std::string::npos) << firstEpoch;
    gate.feed().Reads(Batch(0, 1, {"A7D966EB"}));
    const auto m = sub.WaitOn("zq83k/ep/readers/door/reads", "A7D966EB", seconds(10));
    ASSERT_TRUE(m);
    EXPECT_EQ(json::parse(m->payload)["epoch"], firstEpoch);
  }
  // A harness makes a new spool each time.
  GateHarness again(TestConfig("ep", broker.url(), {TestReader("door", zqgate::ReadMode::Framed)}));
  EXPECT_NE(again.spool().Epoch(), firstEpoch);
}

TEST(ZqgateSpoolFaults, SeqIsNeverReusedAcrossReopeningAndTheFilesArePrivate) {
  TempDir dir;
  const std::string path = dir.File("spool.db");
  std::string epoch;
  std::uint64_t last = 0;
  {
    zqgate::Spool s(path, 1000);
    epoch = s.Epoch();
    s.Append({Message(zqgate::MessageKind::Read, "r", "a"),
              Message(zqgate::MessageKind::Read, "r", "b")});
    last = s.LastSeq();
    for (const std::string &file : {path, path + "-wal", path + "-shm"}) {
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
  for (int round = 0; round < 3; ++round) {
    zqgate::Spool s(path, 1000);
    EXPECT_EQ(s.Epoch(), epoch);
    s.Append({Message(zqgate::MessageKind::Read, "r", "c")});
    EXPECT_GT(s.LastSeq(), last);
    last = s.LastSeq();
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  zqgate::Spool fresh(path, 1000);
  EXPECT_NE(fresh.Epoch(), epoch);
}

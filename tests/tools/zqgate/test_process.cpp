// zqgate as a program: its command line, what a bad configuration gets,
// how it leaves the broker on SIGTERM and SIGKILL, and that a gateway killed
// in the middle of a stream and started again loses nothing.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "reads_seen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// A configuration with one mistake, and how the complaint about it must begin. The text starts
// with the line number, so the place is tested along with the wording.
struct BadFile {
  const char *name;
  const char *text;
  const char *says; // after "<file>:"
};

const BadFile kBadFiles[] = {
    {"UnknownField", "gateway_id: a\nbroker:\n  url: mqtt://127.0.0.1\n  pasword: x\n",
     "4: broker.pasword: unknown field"},
    {"BadMode", "readers:\n  - place: tcp:127.0.0.1:6000\n    mode: turbo\n",
     "3: readers[0].mode: 'turbo' is not one of passive, framed, ascii"},
    {"BadUrl", "broker:\n  url: 127.0.0.1:1883\n", "2: broker.url:"},
    {"UrlAndUrls", "broker:\n  url: mqtt://a\n  urls: [mqtt://b]\n",
     "3: broker.urls: give url (one broker) or urls (a list), not both"},
    {"NotYaml", "readers:\n  - place: [\n", "3:"},
};

class ZqgateBadFile : public testing::TestWithParam<BadFile> {};

} // namespace

TEST_P(ZqgateBadFile, IsRefusedNamingLineAndField) {
  TempDir dir;
  const std::string file = dir.Write("zqgate.yaml", GetParam().text);
  // Run with and without --check-config: an ordinary start must refuse the file with the same
  // message and status, not go ahead with part of it.
  for (const bool checkOnly : {true, false}) {
    std::vector<std::string> args{"-c", file, "--spool", dir.File("spool.db")};
    if (checkOnly) args.push_back("--check-config");
    const Finished f = RunToEnd(ZQGATE_PATH, args);
    EXPECT_EQ(f.status, 2) << f.output;
    // Looks for the text anywhere in the output, so other lines may stand around it.
    EXPECT_NE(f.output.find("zqgate: " + file + ":" + GetParam().says), std::string::npos)
        << f.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ZqgateBadFile, testing::ValuesIn(kBadFiles),
                         [](const auto &info) { return std::string(info.param.name); });

// The rows with --check-config that expect status 0 name brokers that nobody has started, so they
// also show that checking a configuration connects to nothing.
TEST(ZqgateProgram, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;
  };
  // Giving --broker again adds to the list in the order given, while the same url twice is
  // refused. Wrong usage ends with status 2, like a bad file.
  const Case cases[] = {
      {{"--check-config", "--broker", "mqtt://127.0.0.1:1", "--reader",
        "tcp:127.0.0.1:6000?mode=framed", "--id", "dock"},
       0,
       "configuration is valid: gateway dock, broker mqtt://127.0.0.1:1, 1 reader(s)"},
      {{"--check-config", "--broker", "mqtt://127.0.0.1:1", "--broker", "mqtts://b", "--reader",
        "com:1", "--id", "dock"},
       0,
       "broker mqtt://127.0.0.1:1, mqtts://b, 1 reader(s)"},
      {{"--check-config", "--broker", "mqtt://a", "--broker", "mqtt://a", "--reader", "com:1"},
       2,
       "'mqtt://a' is listed twice"},
      {{"--check-config", "--broker", "mqtt://127.0.0.1:1"}, 2, "no readers"},
      {{"--check-config", "--reader", "tcp:h?mode=turbo"}, 2, "mode 'turbo'"},
      // There is no way to give a password on the command line.
      {{"--check-config", "--reader", "com:1", "--password", "x"}, 2, "--password"},
      {{"--check-config", "--reader", "com:1", "--id", "a/b"}, 2, "gateway_id"},
      {{"--help"}, 0, "--check-config"},
      {{"--version"}, 0, "zqgate "},
  };
  for (const Case &c : cases) {
    const Finished f = RunToEnd(ZQGATE_PATH, c.args);
    EXPECT_EQ(f.status, c.status) << c.args.front() << ": " << f.output;
    EXPECT_NE(f.output.find(c.says), std::string::npos) << f.output;
  }
}

TEST(ZqgateProgram, SigtermSaysOfflineItselfAndSigkillLeavesItToTheWill) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/term/#"});
  // Both runs get the same arguments, so the second one opens the spool and the count file the
  // first one left.
  const std::vector<std::string> args{
      "--broker", broker.url(),
      "--id",     "term",
      "--spool",  dir.File("spool.db"),
      "--reader", "count:" + dir.File("count") + "?mode=framed&name=dock"};
  {
    GateProcess gate(ZQGATE_SCRIPTED_PATH, args, dir.File("log"));
    // The signal waits until a read has come through, so it hits a gateway that is connected and
    // at work.
    ASSERT_TRUE(sub.WaitOn("zq83k/term/readers/dock/reads", "", seconds(10))) << gate.Log();
    gate.Signal(SIGTERM);
    // Status 0 marks an orderly stop; a process that died of the signal would not give it.
    EXPECT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
    EXPECT_TRUE(sub.WaitOn("zq83k/term/bridge/state", "offline", seconds(5)));
    EXPECT_TRUE(sub.WaitOn("zq83k/term/readers/dock/status", "gateway stopped", seconds(5)));
    EXPECT_TRUE(sub.WaitOn("zq83k/term/readers/dock/availability", "offline", seconds(5)));
    // One line per event, with its level; no line per read at info.
    const std::string log = gate.Log();
    EXPECT_NE(log.find("zqgate info: stopping (SIGTERM)"), std::string::npos) << log;
    EXPECT_EQ(log.find("reads"), std::string::npos) << log;
  }
  // sub keeps the messages of the first run, so the number of states so far is noted and only a
  // later one can count as the second run's.
  const std::size_t offlines = sub.On("zq83k/term/bridge/state").size();
  {
    GateProcess gate(ZQGATE_SCRIPTED_PATH, args, dir.File("log2"));
    ASSERT_TRUE(sub.WaitFor(
        [&](const std::vector<MqttMessage> &) {
          return sub.On("zq83k/term/bridge/state").size() > offlines;
        },
        seconds(10)));
    // The kill must find the gateway online, or the offline awaited below could be an old one.
    ASSERT_EQ(sub.On("zq83k/term/bridge/state").back().payload, "online");
    gate.Signal(SIGKILL);
    // A process ended by a signal is reported as 128 plus its number, as shells do: 137 for
    // SIGKILL.
    EXPECT_EQ(gate.Wait(seconds(5)), 128 + SIGKILL);
  }
  // The broker publishes the will when the connection drops unannounced.
  ASSERT_TRUE(sub.WaitFor(
      [&](const std::vector<MqttMessage> &) {
        const auto states = sub.On("zq83k/term/bridge/state");
        // The list cannot be empty here, as the states of both runs are already in it. The newest
        // was online just before the kill, so an offline now can only have come after it.
        return states.back().payload == "offline";
      },
      seconds(5)));
}

// Runs the gateway twice on one spool and one count file, the first run ending in SIGKILL and the
// second in SIGTERM. The numbers read back from the count file say which UIDs must have arrived.
TEST(ZqgateProgram, KilledWithSigkillInMidStreamAndRestartedLosesNothing) {
  Broker broker;
  TempDir dir;
  // This client stays through both runs and so collects one continuous record of them.
  MqttClient sub(broker.url(), {"zq83k/crash/readers/+/reads"},
                 MqttClientOptions{"zqtest-crash", true, "", "", ""});
  const std::string counter = dir.File("count");
  const std::vector<std::string> args{
      "--broker", broker.url(),
      "--id",     "crash",
      "--spool",  dir.File("spool.db"),
      "--reader", "count:" + counter + "?mode=framed&addr=1,2&name=line"};
  std::uint32_t lastBeforeKill = 0;
  {
    GateProcess gate(ZQGATE_SCRIPTED_PATH, args, dir.File("log1"));
    std::this_thread::sleep_for(seconds(2));
    gate.Signal(SIGKILL);
    ASSERT_EQ(gate.Wait(seconds(5)), 128 + SIGKILL);
    // Read only after Wait has seen the process end, so the number can no longer change. A file
    // holding 101 means that 100 was the last one started.
    std::ifstream(counter) >> lastBeforeKill;
    --lastBeforeKill; // the file holds the next number
  }
  // Makes sure that the kill came with a stream well under way; with only a few reads the test
  // would prove little.
  ASSERT_GT(lastBeforeKill, 20u);
  // The same arguments again: this run has to send what the first left in the spool and go on
  // counting where the file stopped.
  GateProcess gate(ZQGATE_SCRIPTED_PATH, args, dir.File("log2"));
  std::this_thread::sleep_for(seconds(2));
  gate.Signal(SIGTERM);
  ASSERT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
  std::uint32_t pushed = 0;
  std::ifstream(counter) >> pushed;
  --pushed;

  // One less than pushed, because one read may be lost in the kill. The result is not asserted:
  // the checks below tell more exactly what is missing.
  sub.WaitFor([&](const std::vector<MqttMessage> &all) { return all.size() >= pushed - 1; },
              seconds(20));
  const ReadsSeen seen = CollectReads(sub.Messages());
  EXPECT_EQ(seen.problem, "") << "a duplicate must repeat a seq already seen";
  const auto &bySeq = seen.bySeq;
  const auto &byAddr = seen.uidsByAddr;
  std::set<std::uint32_t> received;
  for (const auto &[addr, uids] : byAddr) {
    // Order is checked for each address by itself, since the numbers are spread over two. Here the
    // UIDs are the plain count, so they must rise.
    EXPECT_TRUE(std::is_sorted(uids.begin(), uids.end())) << "reader " << addr;
    // A set drops repeats, so a smaller set means that some UID was given a second seq, as if it
    // had been read again.
    EXPECT_EQ(std::set<std::uint32_t>(uids.begin(), uids.end()).size(), uids.size())
        << "a UID twice under different seqs";
    received.insert(uids.begin(), uids.end());
  }
  // The one read that may be lost is the one on its way when the kill came,
  // before it reached the spool.
  for (std::uint32_t n = 1; n <= pushed; ++n) {
    // If the kill came at 100, then 100 may be missing, but 99 and 101 may not.
    if (received.count(n) == 0) {
      EXPECT_EQ(n, lastBeforeKill) << "UID " << n << " lost";
    }
  }
  EXPECT_EQ(bySeq.begin()->first, 1u);
  // Numbers are reserved in blocks synced to disk: a restart goes on past
  // the block (one jump ahead), never back over numbers already out.
  int jumps = 0;
  // Starts at the second entry and compares each seq with the one before it: 1, 2, 3, 50, 51
  // counts as one jump. The map is ordered by seq, so a step is never backwards.
  for (auto it = std::next(bySeq.begin()); it != bySeq.end(); ++it)
    jumps += it->first != std::prev(it)->first + 1 ? 1 : 0;
  // There is one restart, so one jump at most; a second would mean that numbers were skipped while
  // a run was going.
  EXPECT_LE(jumps, 1) << "seq has no gaps within a run";
}

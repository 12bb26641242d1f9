// zqgate with real readers: readersim on pseudo-terminals and loopback TCP,
// read through libzqlink.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "reads_seen.h"
#include "sim_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <set>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Counts exact payload matches over all messages received so far on the topic. Because old
// messages stay in the count, a test can wait for the second "offline" or "online" without being
// satisfied by the first.
std::size_t Count(const MqttClient &c, const std::string &topic, const std::string &payload) {
  std::size_t n = 0;
  for (const auto &m : c.On(topic))
    n += m.payload == payload ? 1 : 0;
  return n;
}

// UIDs per reader address, each seq taken once.
std::map<int, std::vector<std::uint32_t>> UidsByAddr(const std::vector<MqttMessage> &all) {
  const ReadsSeen seen = CollectReads(all);
  // A mismatch marks the test as failed but does not end it, so the UIDs are still returned and
  // the caller can report what is missing.
  EXPECT_EQ(seen.problem, "") << "a duplicate must repeat a seq already seen";
  return seen.uidsByAddr;
}

// The numbers missing between 1 and the highest received.
std::vector<std::uint32_t> Missing(const std::map<int, std::vector<std::uint32_t>> &byAddr) {
  std::set<std::uint32_t> got;
  for (const auto &[addr, uids] : byAddr) {
    // Order is required within one reader only. The UIDs of all readers are then merged, so a
    // number is missing only if no reader delivered it: {1: [1, 3], 2: [2, 5]} gives just 4.
    EXPECT_TRUE(std::is_sorted(uids.begin(), uids.end())) << "reader " << addr << " out of order";
    got.insert(uids.begin(), uids.end());
  }
  std::vector<std::uint32_t> missing;
  // The check for an empty set comes first because rbegin() of an empty set must not be
  // dereferenced. Nothing received therefore gives an empty result, and numbers lost after the
  // highest one do not show either, which is why the broker outage tests also check how many reads
  // arrived.
  for (std::uint32_t n = 1; !got.empty() && n <= *got.rbegin(); ++n)
    if (got.count(n) == 0) missing.push_back(n);
  return missing;
}

} // namespace

TEST(ZqgateReaders, ReaderKilledAndRestartedGoesOfflineAndBackOnline) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/site/#"});
  // The port is chosen once and kept in simArgs, so the second simulator comes back at the address
  // the gateway was given at its start.
  const int port = FreePort();
  const std::vector<std::string> simArgs{"--tcp",         "127.0.0.1:" + std::to_string(port),
                                         "--mode",        "1",
                                         "--interval-ms", "100",
                                         "--tags",        "A7D966EB"};
  auto sim = std::make_unique<SimProcess>(simArgs);
  GateProcess gate(ZQGATE_PATH,
                   {"--broker", broker.url(), "--id", "site", "--spool", dir.File("spool.db"),
                    "--reader", "tcp:127.0.0.1:" + std::to_string(port) + "?mode=framed&name=yard"},
                   dir.File("log"));
  const std::string avail = "zq83k/site/readers/yard/availability";
  ASSERT_TRUE(sub.WaitOn(avail, "online", seconds(10))) << gate.Log();
  ASSERT_TRUE(sub.WaitOn("zq83k/site/readers/yard/reads", "A7D966EB", seconds(10))) << gate.Log();

  // Offline once the outage outlasts its grace time (the first offline is
  // the one from the start, before the reader was reached).
  sim->stop();
  ASSERT_TRUE(
      sub.WaitFor([&](const auto &) { return Count(sub, avail, "offline") >= 2; }, seconds(15)))
      << gate.Log();
  EXPECT_TRUE(sub.WaitOn("zq83k/site/readers/yard/status", "\"state\":\"offline\"", seconds(5)));
  // Taken once the reader is offline, so any growth beyond this count has to come from the
  // restarted simulator.
  const std::size_t readsBefore = sub.On("zq83k/site/readers/yard/reads").size();

  // The new process is created before the assignment destroys the old object, so the stop() above
  // is what ends the old simulator before the new one needs its port.
  sim = std::make_unique<SimProcess>(simArgs);
  ASSERT_TRUE(
      sub.WaitFor([&](const auto &) { return Count(sub, avail, "online") >= 2; }, seconds(15)))
      << gate.Log();
  EXPECT_TRUE(sub.WaitFor(
      [&](const auto &) { return sub.On("zq83k/site/readers/yard/reads").size() > readsBefore; },
      seconds(10)));
}

TEST(ZqgateReaders, EveryReadingModeAndPresence) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/all/#"});
  // One pseudo-terminal carries three reader addresses, and the gateway's addr=1,2,3 has to name
  // the same ones. The simulators are declared before the gateway, so at the end of the test the
  // gateway is destroyed first.
  SimProcess line({"--pty", "--link", dir.File("line"), "--id", "1,2,3", "--mode", "1",
                   "--interval-ms", "100", "--tags", "11111111"});
  SimProcess desk(
      {"--pty", "--link", dir.File("desk"), "--id", "1", "--mode", "2", "--tags", "22222222"});
  SimProcess ascii({"--pty", "--link", dir.File("ascii"), "--id", "4", "--mode", "0",
                    "--interval-ms", "100", "--tags", "33333333"});
  GateProcess gate(
      ZQGATE_PATH,
      {"--broker", broker.url(), "--id", "all", "--spool", dir.File("spool.db"), "--reader",
       "serial:" + dir.File("line") + "?mode=framed&addr=1,2,3&name=line", "--reader",
       "serial:" + dir.File("desk") + "?poll_ms=200&name=desk", "--reader",
       "serial:" + dir.File("ascii") + "?mode=ascii&addr=4&name=ascii&departed_after=1"},
      dir.File("log"));
  for (const char *reader : {"line", "desk", "ascii"})
    ASSERT_TRUE(sub.WaitOn(std::string("zq83k/all/readers/") + reader + "/availability", "online",
                           seconds(10)))
        << reader << "\n"
        << gate.Log();
  ASSERT_TRUE(sub.WaitFor(
      [&](const auto &) {
        // The set is rebuilt from all reads at each check and must equal 1, 2 and 3: a silent
        // reader, or an address not asked for, keeps the wait from succeeding.
        std::set<int> addrs;
        for (const auto &m : sub.On("zq83k/all/readers/line/reads"))
          addrs.insert(json::parse(m.payload)["addr"].get<int>());
        return addrs == std::set<int>{1, 2, 3};
      },
      seconds(10)));
  EXPECT_TRUE(sub.WaitOn("zq83k/all/readers/desk/reads", "22222222", seconds(10)));
  EXPECT_TRUE(sub.WaitOn("zq83k/all/readers/ascii/reads", "33333333", seconds(10)));
  EXPECT_TRUE(sub.WaitOn("zq83k/all/tags/22222222", "present", seconds(10)));
  // The same tag read by three readers on one line moves between them.
  EXPECT_TRUE(sub.WaitOn("zq83k/all/events", "\"moved\"", seconds(10)));
}

TEST(ZqgateReaders, FramedStreamSurvivesTheBrokerBeingKilledFor10Seconds) {
  Broker broker;
  TempDir dir;
  // The subscriber has a name of its own and a lasting session, so the broker queues reads for it
  // while it is away. Without that, reads sent between the broker's return and the subscriber's
  // would look like losses of the gateway.
  MqttClient sub(broker.url(), {"zq83k/flow/readers/+/reads"},
                 MqttClientOptions{"zqtest-flow", true, "", "", ""});
  SimProcess sim({"--pty", "--link", dir.File("line"), "--id", "1,2", "--mode", "1",
                  "--interval-ms", "50", "--count-from", "00000001"});
  GateProcess gate(ZQGATE_PATH,
                   {"--broker", broker.url(), "--id", "flow", "--spool", dir.File("spool.db"),
                    "--reader", "serial:" + dir.File("line") + "?mode=framed&addr=1,2&name=line"},
                   dir.File("log"));
  std::this_thread::sleep_for(seconds(2));
  broker.Kill();
  std::this_thread::sleep_for(seconds(10));
  const auto highestSeq = [&] {
    std::uint64_t top = 0;
    // Takes the highest seq and not that of the last message, since a message delivered again may
    // carry an older number. With no messages the result is 0.
    for (const auto &m : sub.Messages())
      top = std::max(top, json::parse(m.payload)["seq"].get<std::uint64_t>());
    return top;
  };
  // Read while the broker is still down, so nothing new can arrive between this figure and the
  // restart.
  const std::uint64_t beforeRestart = highestSeq();
  broker.Restart();
  // Wait for news from the gateway (not the broker's redelivery of its saved
  // queue) rather than for a fixed time, then let it stream for a while.
  ASSERT_TRUE(sub.WaitFor([&](const auto &) { return highestSeq() > beforeRestart; }, seconds(10)))
      << gate.Log();
  std::this_thread::sleep_for(seconds(2));
  // The gateway is ended in good order and must exit with 0 before the reads are counted. The
  // pause after it gives the last messages time to reach the subscriber.
  gate.Signal(SIGTERM);
  ASSERT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
  std::this_thread::sleep_for(seconds(1));
  const auto byAddr = UidsByAddr(sub.Messages());
  const auto missing = Missing(byAddr);
  // The text after << is built only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(missing.empty()) << missing.size() << " UIDs lost, the first " << missing.front()
                               << "\n"
                               << gate.Log();
  std::size_t total = 0;
  for (const auto &[addr, uids] : byAddr)
    total += uids.size();
  // Two readers pushing every 50 ms for about 15 s.
  EXPECT_GT(total, 200u) << gate.Log();
}

TEST(ZqgateReaders, BrokerRestartedSeveralTimesIsFoundAgainSoonAndNoTcpReadIsLost) {
  Broker broker;
  TempDir dir;
  const std::string reads = "zq83k/again/readers/+/reads";
  MqttClient sub(broker.url(), {reads}, MqttClientOptions{"zqtest-again", true, "", "", ""});
  const int port = FreePort();
  SimProcess sim({"--tcp", "127.0.0.1:" + std::to_string(port), "--mode", "1", "--interval-ms",
                  "50", "--count-from", "00000001"});
  GateProcess gate(ZQGATE_PATH,
                   {"--broker", broker.url(), "--id", "again", "--spool", dir.File("spool.db"),
                    "--reader", "tcp:127.0.0.1:" + std::to_string(port) + "?mode=framed&name=yard"},
                   dir.File("log"));
  const auto any = [](const std::vector<MqttMessage> &all) { return !all.empty(); };
  ASSERT_TRUE(sub.WaitFor(any, seconds(10))) << gate.Log();
  // The broker saves sessions once a second: until then one killed would
  // come back without the lasting subscriber's, and drop what the gateway
  // sends before that subscriber is back.
  const auto letTheBrokerSave = [] { std::this_thread::sleep_for(seconds(2)); };
  // Each outage meets the gateway at another step of its pauses between
  // attempts (0.25 s doubling to 2 s).
  std::string figures;
  for (const milliseconds down :
       {milliseconds(300), milliseconds(1000), milliseconds(2500), milliseconds(6000)}) {
    SCOPED_TRACE("down " + std::to_string(down.count()) + " ms");
    letTheBrokerSave();
    broker.Kill();
    std::this_thread::sleep_for(down);
    broker.Restart();
    // The time starts after Restart() returns, so it covers the gateway's remaining pause, its
    // reconnection and the connecting of the fresh subscriber, but not the outage.
    const auto back = std::chrono::steady_clock::now();
    const std::size_t seenBefore = sub.Messages().size();
    // A new subscriber without a session sees only what the gateway
    // publishes from now on.
    MqttClient fresh(broker.url(), {reads});
    ASSERT_TRUE(fresh.WaitFor(any, seconds(10))) << gate.Log();
    const auto found =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - back);
    figures += " " + std::to_string(found.count()) + " ms";
    // The longest pause between attempts is 2 s, so 3 s leaves about one second for connecting and
    // for the first read.
    EXPECT_LT(found, milliseconds(3000)) << gate.Log();
    // The lasting subscriber is back before the next outage.
    ASSERT_TRUE(sub.WaitFor([&](const auto &all) { return all.size() > seenBefore; }, seconds(10)));
  }
  std::cout << "first new read after each broker restart:" << figures << "\n";
  gate.Signal(SIGTERM);
  ASSERT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
  std::this_thread::sleep_for(seconds(1));
  const auto byAddr = UidsByAddr(sub.Messages());
  const auto missing = Missing(byAddr);
  EXPECT_TRUE(missing.empty()) << missing.size() << " UIDs lost, the first " << missing.front();
  // One TCP reader must give one address. This has to stop the test on failure, because the next
  // line dereferences begin().
  ASSERT_EQ(byAddr.size(), 1u);
  // The outages add up to 9.8 s and the four waits for the broker's save to 8 s. At one read every
  // 50 ms that is about 356, well above the bound.
  EXPECT_GT(byAddr.begin()->second.size(), 100u);
}

TEST(ZqgateReaders, GatewayKilledWithSigkillAndRestartedLosesNoMoreThanWasOnTheWire) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/kill/readers/+/reads"},
                 MqttClientOptions{"zqtest-kill", true, "", "", ""});
  const int port = FreePort();
  SimProcess sim({"--tcp", "127.0.0.1:" + std::to_string(port), "--mode", "1", "--interval-ms",
                  "50", "--count-from", "00000001"});
  // Both runs get the same arguments, above all the same spool file, so the second gateway takes
  // up what the killed one had stored.
  const std::vector<std::string> args{
      "--broker", broker.url(),
      "--id",     "kill",
      "--spool",  dir.File("spool.db"),
      "--reader", "tcp:127.0.0.1:" + std::to_string(port) + "?mode=framed&name=yard"};
  {
    // The inner scope destroys the first gateway object before the second starts on the same
    // spool. Each run has its own log file.
    GateProcess gate(ZQGATE_PATH, args, dir.File("log1"));
    std::this_thread::sleep_for(seconds(3));
    gate.Signal(SIGKILL);
    // Death by a signal is reported as 128 plus its number, 137 for SIGKILL, which proves that the
    // gateway did not exit by itself beforehand.
    ASSERT_EQ(gate.Wait(seconds(5)), 128 + SIGKILL);
  }
  GateProcess gate(ZQGATE_PATH, args, dir.File("log2"));
  std::this_thread::sleep_for(seconds(3));
  gate.Signal(SIGTERM);
  ASSERT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
  std::this_thread::sleep_for(seconds(1));
  const auto missing = Missing(UidsByAddr(sub.Messages()));
  // A report the reader had written into the connection when the gateway
  // died is gone with the socket; nothing that reached the gateway is.
  EXPECT_LE(missing.size(), 2u);
  // Two missing numbers must be neighbours, as they would be from the single moment of the kill:
  // 57 and 58 pass, 57 and 80 do not.
  if (missing.size() == 2) {
    EXPECT_EQ(missing[1], missing[0] + 1);
  }
}

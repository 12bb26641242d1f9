// zqgate's reader links when a reader is silent: a stop does not wait for
// every silent address of a passive line, and a stream reader that stops
// sending is reported stale and its link reopened, then online again when
// it is back.
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// A paused process goes on again however the test ends.
class Paused {
public:
  explicit Paused(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~Paused() { Resume(); }
  Paused(const Paused &) = delete;
  Paused &operator=(const Paused &) = delete;
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = -1;
  }

private:
  pid_t pid_;
};

} // namespace

TEST(ZqgateLinkLife, StopDuringAPollOf24AddressesOfWhichOneAnswers) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/poll/#"});
  SimProcess sim(
      {"--pty", "--link", dir.File("line"), "--id", "1", "--mode", "2", "--tags", "12345678"});
  std::string addresses = "1";
  for (int a = 2; a <= 24; ++a)
    addresses += "," + std::to_string(a);
  // Each of the 23 silent addresses takes the search time-out (1 s), so one
  // poll takes 23 s.
  GateProcess gate(ZQGATE_PATH,
                   {"--broker", broker.url(), "--id", "poll", "--spool", dir.File("spool.db"),
                    "--reader", "serial:" + dir.File("line") + "?addr=" + addresses + "&name=line"},
                   dir.File("log"));
  ASSERT_TRUE(sub.WaitOn("zq83k/poll/readers/line/reads", "12345678", seconds(10))) << gate.Log();
  // well inside the silent addresses
  std::this_thread::sleep_for(milliseconds(1500));
  const auto asked = Clock::now();
  gate.Signal(SIGTERM);
  ASSERT_EQ(gate.Wait(seconds(20)), 0) << gate.Log();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
  std::printf("SIGTERM during a poll of 24 addresses: exited after %lld ms\n",
              static_cast<long long>(took.count()));
  // The budget: 2 s plus the one search time-out under way.
  EXPECT_LT(took, milliseconds(3000) + milliseconds(1500)) << gate.Log();
}

TEST(ZqgateLinkLife, APausedStreamReaderGoesStaleAndComesBack) {
  Broker broker;
  TempDir dir;
  MqttClient sub(broker.url(), {"zq83k/life/#"});
  const int port = FreePort();
  SimProcess sim({"--tcp", "127.0.0.1:" + std::to_string(port), "--mode", "1", "--interval-ms",
                  "100", "--tags", "A7D966EB"});
  GateProcess gate(
      ZQGATE_PATH,
      {"--broker", broker.url(), "--id", "life", "--spool", dir.File("spool.db"), "--reader",
       "tcp:127.0.0.1:" + std::to_string(port) + "?mode=framed&name=yard&idle_timeout=2"},
      dir.File("log"));
  const std::string avail = "zq83k/life/readers/yard/availability";
  const std::string reads = "zq83k/life/readers/yard/reads";
  ASSERT_TRUE(sub.WaitOn(avail, "online", seconds(10))) << gate.Log();
  ASSERT_TRUE(sub.WaitOn(reads, "A7D966EB", seconds(10))) << gate.Log();

  {
    // The gateway starts by marking every reader offline: count from here.
    const std::size_t offlineBefore = sub.Count(avail, "offline");
    Paused paused(sim.pid());
    const auto since = Clock::now();
    ASSERT_TRUE(sub.WaitFor(
        [&](const auto &) { return sub.Count(avail, "offline") > offlineBefore; }, seconds(15)))
        << gate.Log();
    const auto found = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
    std::printf("paused reader reported offline after %lld ms (idle time-out 2 s)\n",
                static_cast<long long>(found.count()));
    EXPECT_GE(found, milliseconds(1500)) << "offline before the idle time-out passed";
    EXPECT_TRUE(sub.WaitOn("zq83k/life/readers/yard/status", "stale", seconds(5))) << gate.Log();
    // Reopening the link (the paused reader's system still accepts the
    // connection) does not bring it back online while nothing arrives.
    std::this_thread::sleep_for(seconds(3));
    EXPECT_EQ(sub.Count(avail, "online"), 1u) << gate.Log();
  }

  const std::size_t readsBefore = sub.On(reads).size();
  ASSERT_TRUE(
      sub.WaitFor([&](const auto &) { return sub.Count(avail, "online") >= 2; }, seconds(15)))
      << gate.Log();
  EXPECT_TRUE(
      sub.WaitFor([&](const auto &) { return sub.On(reads).size() > readsBefore; }, seconds(10)))
      << gate.Log();
  gate.Signal(SIGTERM);
  EXPECT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
}

// zqsite with a list of brokers (broker.urls) on real mosquittos: a dead
// one is passed over, a lost one makes way for the next, the list wraps
// round, and the persistent session on a broker it comes back to hands over
// what was queued there meanwhile.
#include "site_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::string ReadsOf(std::int64_t seq) {
  return nlohmann::json{{"gw", "gw1"},
                        {"reader", "yard"},
                        {"addr", 1},
                        {"seq", seq},
                        {"epoch", "e1"},
                        {"ts", "x"},
                        {"ts_ms", SiteHarness::kStart},
                        {"tags", {{{"uid", "A7D966EB"}, {"n", 1}}}}}
      .dump();
}

constexpr const char *kTopic = "zq83k/gw1/readers/yard/reads";

TEST(ZqsiteBrokerList, PassesOverDeadBrokersAndComesBackToItsSession) {
  Broker first, second;
  const std::string dead = "mqtt://127.0.0.1:" + std::to_string(FreePort());
  // Connected to first (2 of 3) once this returns: dead refuses at once.
  SiteHarness h("", &first, {dead, first.url(), second.url()});
  const auto taken = [&] {
    return static_cast<std::int64_t>(h.metrics().readsMessages - h.metrics().repeatsDropped);
  };
  h.Publish(kTopic, ReadsOf(1));
  ASSERT_TRUE(h.WaitFor([&] { return taken() == 1; }));
  // zqsite's session on disk, to outlive the kill below.
  ASSERT_TRUE(first.AwaitSave());

  // first lost: zqsite goes on with second. Until its subscription is in
  // place there, a message to second may find nobody; it goes again (a
  // repeat is dropped).
  first.Kill();
  {
    MqttClient onSecond(second.url(), {"zqsite-test/none"});
    const bool switched = h.WaitFor([&] {
      onSecond.Publish(kTopic, ReadsOf(2), false);
      std::this_thread::sleep_for(milliseconds(300));
      return taken() == 2;
    });
    ASSERT_TRUE(switched);
  }

  // While zqsite is on second, first comes back and takes messages for
  // zqsite's session there.
  first.Restart();
  {
    MqttClient onFirst(first.url(), {"zqsite-test/none"});
    for (std::int64_t seq = 3; seq <= 5; ++seq)
      onFirst.Publish(kTopic, ReadsOf(seq), false);
    std::this_thread::sleep_for(milliseconds(300));
  }
  EXPECT_EQ(taken(), 2);

  // second lost: past the dead one (wrapping round) to first, whose session
  // held 3 to 5.
  second.Kill();
  EXPECT_TRUE(h.WaitFor([&] { return taken() == 5; }, 30)) << taken();
  EXPECT_EQ(h.metrics().messagesRejected, 0u);
}

} // namespace

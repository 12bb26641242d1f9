// The gateway's pipeline against a real mosquitto, with the test in the
// readers' place: every topic and payload, presence, a broker that goes
// away in the middle of a stream, TLS, and several gateways on one broker.
#include "gate_harness.h"
#include "mqtt_client.h"
#include "reads_seen.h"
#include "secret.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zqgate::ReadMode;

namespace {

// "2026-12-17T06:52:43.123Z"
bool IsIsoMillis(const std::string &t) {
  // A 'd' stands for any one digit; every other character must match itself. Only the form is
  // checked, not whether the month or hour is in range.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  // Equal lengths come first: the loop indexes both strings with the same i.
  if (t.size() != shape.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The cast matters because std::isdigit is undefined for negative values, which a plain char
    // can hold for bytes above 0x7F.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
      return false;
  }
  return true;
}

std::int64_t NowMs() { return zqgate::EpochMillis(zqgate::WallClock::now()); }

// Checks a time that is sent twice, as text under name and as a number under name + "_ms". The
// number may differ from the test's clock by a minute either way. A failed ASSERT leaves only this
// helper; the calling test goes on.
void ExpectTime(const json &j, const std::string &name) {
  ASSERT_TRUE(j.contains(name)) << j.dump();
  EXPECT_TRUE(IsIsoMillis(j[name].get<std::string>())) << j[name];
  const auto ms = j[name + "_ms"].get<std::int64_t>();
  EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(NowMs()), 60000.0);
}

std::vector<json> Json(const std::vector<MqttMessage> &messages) {
  std::vector<json> out;
  for (const auto &m : messages)
    out.push_back(json::parse(m.payload));
  return out;
}

// Picks one kind of event from everything a client received, in order of arrival. The topic is
// compared before parsing because other topics carry plain words such as offline, on which
// json::parse would throw.
std::vector<json> EventsOf(const std::vector<MqttMessage> &all, const std::string &topic,
                           const std::string &kind) {
  std::vector<json> out;
  for (const auto &m : all) {
    if (m.topic != topic) continue;
    const json j = json::parse(m.payload);
    if (j["event"] == kind) out.push_back(j);
  }
  return out;
}

} // namespace

// One long story in which each step builds on the last: the seq numbers and read totals expected
// further down follow from the batches fed earlier, so a batch added or moved changes them.
TEST(ZqgatePipeline, PublishesEveryTopicWithItsPayload) {
  Broker broker;
  // The last argument is the reader's departed_after in seconds. At 0.8 a tag departs well within
  // the waits of five seconds below.
  auto config = TestConfig(
      "gw1", broker.url(),
      {TestReader("dock", ReadMode::Framed, 0.8), TestReader("door", ReadMode::Passive, 0.8)});
  // One second between stats messages, so that the wait for them further down sees several.
  config.statsIntervalS = 1;
  // Subscribed before the gateway exists: reads are not retained, so a later subscriber would miss
  // them.
  MqttClient sub(broker.url(), {"zq83k/gw1/#"});
  GateHarness gate(config);
  const std::string root = "zq83k/gw1";

  ASSERT_TRUE(sub.WaitOn(root + "/bridge/state", "online", seconds(10)));
  gate.feed().Availability(0, true, "tcp 127.0.0.1:6000");
  ASSERT_TRUE(sub.WaitOn(root + "/readers/dock/availability", "online", seconds(5)));

  // Three reads of two tags: the repeated UID must become one entry with a count, not two entries.
  gate.feed().Reads(Batch(0, 1, {"A7D966EB", "A7D966EB", "01020304"}));
  auto reads = sub.WaitOn(root + "/readers/dock/reads", "", seconds(5));
  ASSERT_TRUE(reads);
  {
    const json j = json::parse(reads->payload);
    EXPECT_EQ(j["gw"], "gw1");
    EXPECT_EQ(j["reader"], "dock");
    EXPECT_EQ(j["addr"], 1);
    EXPECT_EQ(j["seq"], 1);
    ExpectTime(j, "ts");
    // Arrays compare in order, so this also fixes the order of the tags: the UID read first comes
    // first, with n 2 for its two reads.
    EXPECT_EQ(j["tags"], json::parse(R"([{"uid":"A7D966EB","n":2},{"uid":"01020304","n":1}])"));
    EXPECT_FALSE(reads->retained);
  }
  // Two tags give two events; the second read of A7D966EB in the same batch must not announce it
  // again.
  ASSERT_TRUE(sub.WaitFor(
      [&](const std::vector<MqttMessage> &all) {
        return EventsOf(all, root + "/events", "appeared").size() == 2;
      },
      seconds(5)));
  {
    const json e = EventsOf(sub.Messages(), root + "/events", "appeared").front();
    EXPECT_EQ(e["uid"], "A7D966EB");
    EXPECT_EQ(e["reader"], "dock");
    EXPECT_EQ(e["addr"], 1);
    EXPECT_EQ(e["gw"], "gw1");
    // The whole batch is counted before the event goes out, so it says 2 and not 1.
    EXPECT_EQ(e["reads"], 2);
    ExpectTime(e, "ts");
    ExpectTime(e, "first_seen");
  }
  auto tag = sub.WaitOn(root + "/tags/A7D966EB", "present", seconds(5));
  ASSERT_TRUE(tag);
  {
    const json t = json::parse(tag->payload);
    EXPECT_EQ(t["uid"], "A7D966EB");
    EXPECT_EQ(t["state"], "present");
    EXPECT_EQ(t["reader"], "dock");
    EXPECT_EQ(t["addr"], 1);
    EXPECT_EQ(t["reads"], 2);
    ExpectTime(t, "first_seen");
    ExpectTime(t, "last_seen");
  }

  // Another reader (a passive one) sees the tag: it moved, and the next
  // reads message has the next seq.
  gate.feed().Availability(1, true, "COM1");
  gate.feed().Reads(Batch(1, 5, {"A7D966EB"}));
  ASSERT_TRUE(sub.WaitFor(
      [&](auto &) { return !EventsOf(sub.Messages(), root + "/events", "moved").empty(); },
      seconds(5)));
  {
    const json m = EventsOf(sub.Messages(), root + "/events", "moved").front();
    EXPECT_EQ(m["uid"], "A7D966EB");
    EXPECT_EQ(m["reader"], "door");
    EXPECT_EQ(m["addr"], 5);
    // The event names the new place at its top level and the old one, reader and address, under
    // "from".
    EXPECT_EQ(m["from"], json::parse(R"({"reader":"dock","addr":1})"));
    const auto door = sub.WaitOn(root + "/readers/door/reads", "", seconds(5));
    ASSERT_TRUE(door);
    // The seq runs across all readers of a gateway: dock's message took 1, so door's first message
    // has 2.
    EXPECT_EQ(json::parse(door->payload)["seq"], 2);
  }

  // Silence past departed_after: both tags depart, their retained state says so.
  ASSERT_TRUE(sub.WaitFor(
      [&](const std::vector<MqttMessage> &all) {
        // The two are A7D966EB, last read at door, and 01020304, which only dock ever read.
        return EventsOf(all, root + "/events", "departed").size() == 2;
      },
      seconds(5)));
  ASSERT_TRUE(sub.WaitOn(root + "/tags/A7D966EB", "departed", seconds(5)));
  {
    const json d = EventsOf(sub.Messages(), root + "/events", "departed").front();
    ExpectTime(d, "last_seen");
  }

  // Stats: per reader rate and totals, spool depth, messages published.
  auto stats = sub.WaitOn(root + "/bridge/stats", "\"reads\":3", seconds(5));
  ASSERT_TRUE(stats);
  {
    const json s = json::parse(stats->payload);
    EXPECT_EQ(s["gw"], "gw1");
    ExpectTime(s, "ts");
    EXPECT_EQ(s["readers"]["dock"]["reads"], 3);
    // The rate and the fields below depend on timing, so only their presence is checked.
    EXPECT_TRUE(s["readers"]["dock"].contains("reads_per_s"));
    EXPECT_TRUE(s["readers"]["dock"].contains("errors"));
    EXPECT_TRUE(s.contains("spool_depth"));
    EXPECT_TRUE(s.contains("spool_dropped"));
    EXPECT_GT(s["published"].get<int>(), 5);
  }

  // A reader that never failed has no last error to show.
  {
    const auto online =
        sub.WaitOn(root + "/readers/dock/status", "\"state\":\"online\"", seconds(5));
    ASSERT_TRUE(online);
    EXPECT_EQ(json::parse(online->payload)["last_error"], "");
  }

  // A reader that fails: offline (once the outage outlasts its grace time)
  // with the reason in its retained status.
  gate.feed().Availability(0, false, "connection lost: reset by peer");
  ASSERT_TRUE(sub.WaitFor(
      [&](const auto &) {
        // On gives the topic's messages in order and back() is the newest, so an offline from
        // before the reader came online cannot end the wait.
        const auto a = sub.On(root + "/readers/dock/availability");
        return a.size() >= 3 && a.back().payload == "offline";
      },
      seconds(10)));
  std::optional<MqttMessage> status;
  ASSERT_TRUE(sub.WaitFor(
      [&](const auto &) {
        // The reason and the offline state must stand in the same message: during the grace time a
        // status could name the error and still say online. The loop does not stop at a match, so
        // status ends up as the latest one.
        for (const auto &m : sub.On(root + "/readers/dock/status"))
          if (m.payload.find("reset by peer") != std::string::npos &&
              m.payload.find("\"state\":\"offline\"") != std::string::npos)
            status = m;
        return status.has_value();
      },
      seconds(5)));
  {
    const json s = json::parse(status->payload);
    EXPECT_EQ(s["state"], "offline");
    // Losing the connection does not reset the total; it is still the 3 from the first batch.
    EXPECT_EQ(s["reads"], 3);
    ExpectTime(s, "since");
  }

  // Retained: a consumer arriving now learns the current state at once.
  {
    // A broker sets the retain flag on what it sends for a new subscription, not on what it passes
    // on to a standing one. Only a client that subscribes now can show what was kept.
    MqttClient late(broker.url(), {"zq83k/gw1/#"});
    ASSERT_TRUE(late.WaitFor(
        [](const std::vector<MqttMessage> &all) {
          std::set<std::string> retained;
          for (const auto &m : all)
            if (m.retained) retained.insert(m.topic);
          return retained.count("zq83k/gw1/bridge/state") &&
                 retained.count("zq83k/gw1/tags/A7D966EB") &&
                 retained.count("zq83k/gw1/readers/dock/availability") &&
                 retained.count("zq83k/gw1/readers/door/status");
        },
        seconds(5)));
    for (const auto &m : late.Messages()) {
      EXPECT_TRUE(m.retained) << m.topic << " should not be retained";
    }
  }

  // A clean stop says offline itself, and marks the readers offline.
  gate.Stop();
  ASSERT_TRUE(sub.WaitOn(root + "/bridge/state", "offline", seconds(5)));
  EXPECT_TRUE(sub.WaitOn(root + "/readers/door/status", "gateway stopped", seconds(5)));
}

TEST(ZqgatePipeline, BrokerDownInMidStreamLosesNothing) {
  Broker broker;
  MqttClient sub(broker.url(), {"zq83k/gw1/readers/+/reads"},
                 MqttClientOptions{"zqtest-stream", true, "", "", ""});
  GateHarness gate(TestConfig("gw1", broker.url(), {TestReader("line", ReadMode::Framed)}));
  // Sequence-numbered tags from two readers on one line, one push every 20 ms.
  std::atomic<bool> run{true};
  std::atomic<std::uint32_t> pushed{0};
  // Keeps feeding straight through the outage, one tag per batch. Over the 14 seconds of sleeps
  // below that makes at most about 700 pushes, and push n should come out as seq n.
  std::thread reader([&] {
    for (std::uint32_t n = 1; run; ++n) {
      const std::uint16_t addr = n % 2 ? 1 : 2;
      // The UID carries both the address and the number: n = 3 gives 10000003 from address 1, n =
      // 4 gives 20000004 from address 2. A UID that turns up in the wrong place can be traced.
      zqgate::ReadBatch b{0, addr, {UidOf(0x10000000u * addr + n)}, zqgate::WallClock::now()};
      gate.feed().Reads(std::move(b));
      // Set only after Reads has returned, so pushed never counts a batch that was not handed
      // over.
      pushed = n;
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  std::this_thread::sleep_for(seconds(2));
  broker.Kill();
  std::this_thread::sleep_for(seconds(10));
  broker.Restart();
  // New reads keep coming while the backlog goes out, which is when the order could break.
  std::this_thread::sleep_for(seconds(2));
  run = false;
  // Joined before pushed is read, so the total is final.
  reader.join();
  const std::uint32_t total = pushed;

  const std::string topic = "zq83k/gw1/readers/line/reads";
  ASSERT_TRUE(sub.WaitFor(
      [&](const std::vector<MqttMessage> &all) {
        // Counts different seqs rather than messages: a message delivered twice around the outage
        // must not end the wait early.
        return CollectReads(all, topic).bySeq.size() >= total;
      },
      seconds(30)))
      << "received " << CollectReads(sub.Messages(), topic).bySeq.size() << " of " << total;
  const ReadsSeen c = CollectReads(sub.Messages(), topic);
  EXPECT_EQ(c.problem, "");
  EXPECT_EQ(c.bySeq.size(), total);
  EXPECT_EQ(c.bySeq.begin()->first, 1u);
  // With total entries, the first 1 and the last total, no number between can be missing.
  EXPECT_EQ(c.bySeq.rbegin()->first, total) << "seq must have no gaps";
  for (const auto &[addr, uids] : c.uidsByAddr) {
    // Rebuilds what each address was fed by the same odd and even rule. Comparing whole lists
    // catches a lost, a repeated and a misplaced UID alike.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 1; n <= total; ++n)
      if ((n % 2 ? 1 : 2) == addr) expected.push_back(0x10000000u * addr + n);
    EXPECT_EQ(uids, expected) << "reader " << addr << ": every UID, in order";
  }
  // Messages leave the spool once they are delivered, so nothing may be left over from the outage.
  EXPECT_EQ(gate.spool().Depth(), 0);
}

TEST(ZqgatePipeline, TlsWithTestCaAndPasswordFile) {
  TempDir pki;
  const TestPki made = MakeTestPki(pki, "IP:127.0.0.1", "127.0.0.1");
  const std::string &ca = made.caFile, &cert = made.certFile, &key = made.keyFile;
  // The file must exist first: without its -c option mosquitto_passwd only changes an existing
  // file.
  const std::string users = pki.Write("users", "");
  ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", users, "gate", "s3cret pass"}), 0);
  ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", users, "watcher", "w"}), 0);
  BrokerTls tls{ca, cert, key, users};
  Broker broker(&tls);
  // rfind with position 0 tests for a prefix. It makes sure that the rest really runs over TLS.
  ASSERT_EQ(broker.url().rfind("mqtts://", 0), 0u);

  MqttClient sub(broker.url(), {"zq83k/#"}, MqttClientOptions{"", false, "watcher", "w", ca});
  // The password comes from a file, as the gateway's configuration names it.
  auto config = TestConfig("secure", broker.url(), {TestReader("dock", ReadMode::Framed)});
  config.broker.caFile = ca;
  config.broker.username = "gate";
  // The file ends in a newline that must not become part of the password, while the space inside
  // must stay.
  config.broker.passwordFile = pki.Write("gate.pass", "s3cret pass\n");
  chmod(config.broker.passwordFile.c_str(), 0600); // for its owner only, or it is refused
  std::string password;
  // ReadPassword returns the error as text, empty when it worked, and puts the password in its
  // second argument.
  ASSERT_EQ(zqgate::ReadPassword(config.broker, password), "");
  EXPECT_EQ(password, "s3cret pass");
  {
    GateHarness gate(config, password);
    ASSERT_TRUE(sub.WaitOn("zq83k/secure/bridge/state", "online", seconds(10)));
    gate.feed().Reads(Batch(0, 1, {"DEADBEEF"}));
    EXPECT_TRUE(sub.WaitOn("zq83k/secure/readers/dock/reads", "DEADBEEF", seconds(5)));
  }
  // A wrong password never gets in, and nothing is lost meanwhile: the
  // read waits in the spool.
  {
    // A copy of the working configuration, so the wrong password is the only thing that can keep
    // this gateway out. Its own id gives it its own topics, which the check at the end relies on.
    auto wrong = config;
    wrong.gatewayId = "intruder";
    GateHarness gate(wrong, "guess");
    gate.feed().Reads(Batch(0, 1, {"0BADF00D"}));
    // That something does not happen can only be shown by giving it time to happen.
    std::this_thread::sleep_for(seconds(2));
    EXPECT_FALSE(gate.publisher().Connected());
    // At least 1 rather than exactly 1, as the gateway may have messages of its own waiting beside
    // the read.
    EXPECT_GE(gate.spool().Depth(), 1);
  }
  EXPECT_TRUE(sub.On("zq83k/intruder/readers/dock/reads").empty());
}

TEST(ZqgatePipeline, TwoGatewaysAndAConsumerGroupGetEveryReadOnce) {
  Broker broker;
  // A $share filter makes the broker hand each matching message to just one member of the group
  // "consumers". The wildcards cover both gateways and any reader.
  const std::string filter = "$share/consumers/zq83k/+/readers/+/reads";
  MqttClient first(broker.url(), {filter});
  MqttClient second(broker.url(), {filter});
  // Watches the state topics, which the group's filter does not match, to tell when both gateways
  // are connected.
  MqttClient all(broker.url(), {"zq83k/+/bridge/state"});
  GateHarness a(TestConfig("east", broker.url(), {TestReader("dock", ReadMode::Framed)}));
  GateHarness b(TestConfig("west", broker.url(), {TestReader("dock", ReadMode::Framed)}));
  ASSERT_TRUE(all.WaitOn("zq83k/east/bridge/state", "online", seconds(10)));
  ASSERT_TRUE(all.WaitOn("zq83k/west/bridge/state", "online", seconds(10)));

  constexpr int kBatches = 100;
  for (int i = 0; i < kBatches; ++i) {
    // Room for "AA", six hex digits and the closing null: i = 99 gives AA000063.
    char uid[9];
    std::snprintf(uid, sizeof uid, "AA%06X", i);
    a.feed().Reads(Batch(0, 1, {uid}));
    // The same UID every time: each batch must still give a reads message of its own, though the
    // tag is long present.
    b.feed().Reads(Batch(0, 1, {"BB000001"}));
  }
  // Neither client gets everything, so the condition adds up both.
  auto count = [&] { return first.Messages().size() + second.Messages().size(); };
  ASSERT_TRUE(first.WaitFor([&](auto &) { return count() >= 2 * kBatches; }, seconds(20)))
      << count();
  std::this_thread::sleep_for(milliseconds(500)); // anything extra would show now
  // The key needs the gateway as well as the seq, since each gateway numbers from 1 and (east, 1)
  // and (west, 1) are different messages.
  std::map<std::pair<std::string, std::uint64_t>, int> seen;
  for (const MqttClient *c : {&first, &second}) {
    for (const auto &j : Json(c->Messages()))
      ++seen[{j["gw"].get<std::string>(), j["seq"].get<std::uint64_t>()}];
  }
  // 200 different keys mean nothing was lost; the loop below then shows that nothing came twice.
  EXPECT_EQ(seen.size(), 2u * kBatches);
  for (const auto &[key, n] : seen)
    EXPECT_EQ(n, 1) << key.first << " seq " << key.second;
  // Both members must have had a share, or the test would pass with one client doing all the work.
  EXPECT_GT(first.Messages().size(), 0u);
  EXPECT_GT(second.Messages().size(), 0u);
}

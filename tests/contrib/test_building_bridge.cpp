// A building's broker bridged to a central one, run from the configuration
// we ship (contrib/mosquitto/building-bridge.conf, with only its ports,
// paths and addresses rewritten): readersims -> zqgate -> building mosquitto
// -> bridge over a relay that stands for the WAN -> central mosquitto -> a
// persistent subscriber. The WAN is cut for 60 s while the readers keep
// reading; once the link is back, every read arrives, in order per reader,
// none lost. The other way, a site's replay request published at the centre
// comes in to the gateway it names, once, and is not sent back out; a real
// zqgate answers it with its kept reads, which reach the centre again.
// Not here: the building broker restarted during the cut. Its queue for the
// centre comes back from disk, but the backlog then reached the centre out
// of order (seq 73 after 2457) in some runs; zqsite puts each gateway's
// reads back in seq order (its sequencer tests show that), so what such a
// backlog brings within the gap wait is no longer taken for repeats.
#include "broker.h"
#include "configured_broker.h"
#include "gate_process.h"
#include "ingest/sequencer.h"
#include "mqtt_client.h"
#include "sim_process.h"
#include "tcp_relay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kGateway = "gw-bldg-a";
constexpr const char *kGatewayPassword = "gw-secret";
constexpr const char *kLinkTopic = "zq83k-bridges/bldg-a/state";
const seconds kCut{60};

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped file with each placeholder swapped for the test's own; a
// placeholder that is no longer in the file fails the test rather than
// leaving it to run something else.
std::string Rewritten(std::string text,
                      const std::vector<std::pair<std::string, std::string>> &swaps) {
  for (const auto &[from, to] : swaps) {
    const auto at = text.find(from);
    if (at == std::string::npos)
      throw std::runtime_error("the shipped configuration no longer has \"" + from + "\"");
    for (auto p = at; p != std::string::npos; p = text.find(from, p + to.size()))
      text.replace(p, from.size(), to);
  }
  // Started as root, mosquitto would switch to its own user and lose access
  // to the test's files.
  return (geteuid() == 0 ? "user root\n" : "") + text;
}

// The building's client certificate (common name bldg-a: its user name on
// the centre), signed by the test CA.
std::pair<std::string, std::string> BuildingCertificate(const TempDir &dir, const TestPki &pki) {
  const std::string key = dir.File("bldg-a.key"), csr = dir.File("bldg-a.csr"),
                    crt = dir.File("bldg-a.crt");
  const std::vector<std::vector<std::string>> steps{
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
       "/CN=bldg-a"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", pki.caFile, "-CAkey", pki.caKeyFile,
       "-CAcreateserial", "-out", crt, "-days", "2"}};
  for (const auto &step : steps)
    if (RunProgram(step) != 0) throw std::runtime_error("openssl " + step[1] + " failed");
  return {crt, key};
}

// The centre as contrib/mosquitto/README.md describes it: bridges on a TLS
// listener that wants a client certificate and takes its name as the user
// name, each building writing its own topics only and reading the replay
// requests; the site service on a listener of its own.
std::string CentralConf(const TempDir &dir, const TestPki &pki, int bridgePort, int sitePort) {
  dir.Write("central.acl", "user bldg-a\ntopic write zq83k/#\ntopic write "
                           "zq83k-bridges/bldg-a/#\ntopic read zq83k/+/replay\n");
  std::filesystem::create_directories(dir.File("central"));
  std::string conf = geteuid() == 0 ? "user root\n" : "";
  conf += "per_listener_settings true\npersistence true\npersistence_location " +
          dir.File("central") + "/\nautosave_interval 1\nmax_queued_messages 0\n";
  conf += "listener " + std::to_string(bridgePort) + " 127.0.0.1\ncafile " + pki.caFile +
          "\ncertfile " + pki.certFile + "\nkeyfile " + pki.keyFile +
          "\nrequire_certificate true\nuse_identity_as_username true\nacl_file " +
          dir.File("central.acl") + "\n";
  conf += "listener " + std::to_string(sitePort) + " 127.0.0.1\nallow_anonymous true\n";
  return dir.Write("central.conf", conf);
}

std::string LinkState(const MqttClient &c) {
  const auto all = c.On(kLinkTopic);
  return all.empty() ? "" : all.back().payload;
}

std::size_t ReadsCount(const MqttClient &c) {
  std::size_t n = 0;
  for (const auto &m : c.Messages())
    n += m.topic.find("/reads") != std::string::npos ? 1 : 0;
  return n;
}

struct Read {
  std::string reader, epoch;
  std::uint64_t seq = 0;
  std::int64_t tsMs = 0;
  Clock::time_point arrived;
  std::vector<std::uint32_t> uids;
};

// The order a site takes the reads in: zqsite's sequencer (a gap waits
// 5 s), fed in the order they arrived, at the time they arrived.
std::vector<Read> AsASiteTakesThem(const std::vector<Read> &all, std::size_t &gaps) {
  std::vector<Read> out;
  if (all.empty()) return out;
  zqsite::Sequencer sequencer;
  std::map<std::int64_t, const Read *> bySeq;
  for (const Read &r : all)
    bySeq.emplace(static_cast<std::int64_t>(r.seq), &r);
  const auto msOf = [&](Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t - all.front().arrived).count();
  };
  const auto take = [&](std::vector<zqsite::ReadsMessage> &ready,
                        std::vector<zqsite::ReadGap> &found) {
    gaps += found.size();
    for (const zqsite::ReadsMessage &m : ready)
      out.push_back(*bySeq.at(m.seq));
  };
  for (const Read &r : all) {
    zqsite::ReadsMessage m;
    m.gw = kGateway;
    m.reader = r.reader;
    m.epoch = r.epoch;
    m.seq = static_cast<std::int64_t>(r.seq);
    m.tsMs = r.tsMs;
    std::vector<zqsite::ReadsMessage> ready;
    std::vector<zqsite::ReadGap> found;
    sequencer.Offer(std::move(m), 100, msOf(r.arrived), ready, found);
    sequencer.Expire(msOf(r.arrived), ready, found);
    take(ready, found);
  }
  std::vector<zqsite::ReadsMessage> ready;
  std::vector<zqsite::ReadGap> found;
  sequencer.Expire(msOf(all.back().arrived) + 60'000, ready, found);
  take(ready, found);
  return out;
}

std::vector<Read> Reads(const MqttClient &c) {
  std::vector<Read> out;
  for (const auto &m : c.Messages()) {
    if (m.topic.find("/reads") == std::string::npos) continue;
    const json j = json::parse(m.payload);
    Read r{j.at("reader"), j.at("epoch"), j.at("seq"), j.at("ts_ms"), m.arrived, {}};
    for (const auto &t : j.at("tags"))
      r.uids.push_back(
          static_cast<std::uint32_t>(std::stoul(t.at("uid").get<std::string>(), nullptr, 16)));
    out.push_back(std::move(r));
  }
  return out;
}

std::size_t Lines(const std::string &file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.empty() ? 0 : 1;
  return n;
}

// The two brokers: the centre, and the building's run from the shipped
// file, bridged over a relay that stands for the WAN; the bridge is up when
// a test starts. The gateway logs in to the building broker under its
// gateway ID.
class BuildingBridge : public ::testing::Test {
protected:
  void SetUp() override {
    pki_ = MakeTestPki(dir_, "IP:127.0.0.1", "central");
    const auto [buildingCrt, buildingKey] = BuildingCertificate(dir_, pki_);
    const int centralBridgePort = FreePort();
    centralSitePort_ = FreePort();
    central_ = std::make_unique<ConfiguredBroker>(
        CentralConf(dir_, pki_, centralBridgePort, centralSitePort_), centralSitePort_,
        dir_.File("central.log"));
    wan_ = std::make_unique<TcpRelay>(centralBridgePort);

    ASSERT_EQ(RunProgram({"mosquitto_passwd", "-c", "-b", dir_.File("gateways.passwd"), kGateway,
                          kGatewayPassword}),
              0);
    gatewayPasswordFile_ = dir_.Write("gw.password", std::string(kGatewayPassword) + "\n");
    chmod(gatewayPasswordFile_.c_str(), 0600);
    std::filesystem::create_directories(dir_.File("building"));
    buildingPort_ = FreePort();
    const std::string relayAddress = "127.0.0.1:" + std::to_string(wan_->port());
    const std::string buildingConf = dir_.Write(
        "building.conf",
        Rewritten(ReadText(ZQ_CONTRIB_MOSQUITTO "/building-bridge.conf"),
                  {{"listener 1883 192.0.2.10",
                    "listener " + std::to_string(buildingPort_) + " 127.0.0.1"},
                   {"/var/lib/mosquitto/", dir_.File("building") + "/"},
                   {"/etc/mosquitto/zq83k/gateways.passwd", dir_.File("gateways.passwd")},
                   {"/etc/mosquitto/zq83k/building-gateways.acl",
                    ZQ_CONTRIB_MOSQUITTO "/building-gateways.acl"},
                   {"central-1.example.net:8883", relayAddress},
                   {"central-2.example.net:8883", relayAddress},
                   {"central-3.example.net:8883", relayAddress},
                   {"/etc/mosquitto/zq83k/central-ca.crt", pki_.caFile},
                   {"/etc/mosquitto/zq83k/bldg-a.crt", buildingCrt},
                   {"/etc/mosquitto/zq83k/bldg-a.key", buildingKey}}));
    building_ =
        std::make_unique<ConfiguredBroker>(buildingConf, buildingPort_, dir_.File("building.log"));
    MqttClient link(CentralUrl(), {kLinkTopic});
    ASSERT_TRUE(link.WaitFor([&](const auto &) { return LinkState(link) == "1"; }, seconds(30)))
        << "the bridge never came up\n"
        << Logs();
  }

  std::string CentralUrl() const { return "mqtt://127.0.0.1:" + std::to_string(centralSitePort_); }
  std::string BuildingUrl() const { return "mqtt://127.0.0.1:" + std::to_string(buildingPort_); }
  static MqttClientOptions GatewayLogin() {
    return MqttClientOptions{"", false, kGateway, kGatewayPassword, ""};
  }

  // Networked readers r0.. pushing one new tag every 200 ms (readers[i]
  // from (i + 1) << 24, each UID it pushed logged to push<i>), through one
  // zqgate.
  void StartGateway(int readers) {
    std::string yaml =
        std::string("gateway_id: ") + kGateway + "\nbroker:\n  url: " + BuildingUrl() +
        "\n  username: " + kGateway + "\n  password_file: " + gatewayPasswordFile_ +
        "\nspool:\n  path: " + dir_.File("spool.db") + "\nstats_interval: 5\nreaders:\n";
    for (int i = 0; i < readers; ++i) {
      char from[9];
      std::snprintf(from, sizeof from, "%02X000000", static_cast<unsigned>(i + 1) & 0xFFu);
      sims_.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
          "--tcp", "0", "--mode", "1", "--interval-ms", "200", "--count-from", from, "--push-log",
          dir_.File("push" + std::to_string(i))}));
      yaml += "  - name: r" + std::to_string(i) +
              "\n    place: tcp:127.0.0.1:" + std::to_string(sims_.back()->tcpPort()) +
              "\n    mode: framed\n";
    }
    gate_ = std::make_unique<GateProcess>(
        ZQGATE_PATH, std::vector<std::string>{"-c", dir_.Write("zqgate.yaml", yaml)},
        dir_.File("gate.log"));
  }

  std::string Logs() const {
    return (gate_ ? "--- zqgate:\n" + gate_->Log() : "") + "--- building broker:\n" +
           (building_ ? building_->Log() : "") + "--- central broker:\n" +
           (central_ ? central_->Log() : "");
  }

  TempDir dir_;
  TestPki pki_;
  int centralSitePort_ = 0, buildingPort_ = 0;
  std::string gatewayPasswordFile_;
  std::unique_ptr<ConfiguredBroker> central_;
  std::unique_ptr<TcpRelay> wan_;
  std::unique_ptr<ConfiguredBroker> building_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
  std::unique_ptr<GateProcess> gate_;
};

} // namespace

TEST_F(BuildingBridge, SixtySecondWanCutLosesNothingAndCatchesUpInOrder) {
  constexpr int kReaders = 8;
  // What a site service on the centre sees: a persistent session at QoS 1.
  MqttClient site(CentralUrl(), {"zq83k/+/readers/+/reads", kLinkTopic},
                  MqttClientOptions{"zqtest-central-site", true, "", "", ""});
  ASSERT_TRUE(site.WaitFor([&](const auto &) { return LinkState(site) == "1"; }, seconds(10)))
      << Logs();

  StartGateway(kReaders);
  ASSERT_TRUE(site.WaitFor([&](const auto &) { return ReadsCount(site) >= 40; }, seconds(30)))
      << Logs();

  // The WAN goes. The centre notices (the bridge's will) and from then on
  // hears nothing from the building.
  const auto cutAt = Clock::now();
  wan_->Cut();
  EXPECT_TRUE(site.WaitFor([&](const auto &) { return LinkState(site) == "0"; }, seconds(15)))
      << "the centre did not see the link go\n"
      << Logs();
  const std::size_t beforeCut = ReadsCount(site);

  std::this_thread::sleep_until(cutAt + kCut);
  const std::size_t atRestore = ReadsCount(site);
  EXPECT_EQ(atRestore, beforeCut) << "reads reached the centre through a cut link";

  const auto restoredAt = Clock::now();
  const std::int64_t restoredWallMs =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  wan_->Restore();
  ASSERT_TRUE(site.WaitFor([&](const auto &) { return LinkState(site) == "1"; }, seconds(45)))
      << "the bridge did not come back\n"
      << Logs();
  const auto linkBackAfter = Clock::now() - restoredAt;
  std::this_thread::sleep_for(seconds(3));
  for (auto &sim : sims_)
    sim->stop();

  // Every UID each reader pushed reaches the centre.
  std::vector<std::size_t> pushed(kReaders);
  std::set<std::uint32_t> expected;
  for (int i = 0; i < kReaders; ++i) {
    pushed[i] = Lines(dir_.File("push" + std::to_string(i)));
    for (std::uint32_t k = 0; k < pushed[i]; ++k)
      expected.insert((static_cast<std::uint32_t>(i + 1) << 24) + k);
  }
  const auto missing = [&] {
    std::set<std::uint32_t> left = expected;
    for (const Read &r : Reads(site))
      for (const std::uint32_t uid : r.uids)
        left.erase(uid);
    return left;
  };
  const bool complete = site.WaitFor([&](const auto &) { return missing().empty(); }, seconds(60));
  const auto all = Reads(site);
  std::size_t firstMissing = 0;
  for (const std::uint32_t uid : missing()) {
    if (firstMissing++ == 0) ADD_FAILURE() << "first UID that did not arrive: " << std::hex << uid;
  }
  EXPECT_TRUE(complete) << firstMissing << " of " << expected.size() << " UIDs missing\n" << Logs();

  // In order: taking each (epoch, seq) once, as a consumer does, every
  // reader's reads come in the order the gateway numbered them, and the
  // gateway's numbers have no gap.
  std::set<std::uint64_t> seqs;
  std::set<std::string> epochs;
  std::map<std::string, std::uint64_t> lastSeq;
  std::size_t outOfOrder = 0, repeats = 0, backlog = 0;
  Clock::time_point backlogDone = restoredAt + linkBackAfter;
  for (const Read &r : all) {
    epochs.insert(r.epoch);
    if (!seqs.insert(r.seq).second) {
      ++repeats;
      continue;
    }
    if (r.seq <= lastSeq[r.reader] && outOfOrder++ < 5)
      std::cout << "from the bridge, " << r.reader << ": seq " << r.seq << " after "
                << lastSeq[r.reader] << "\n";
    lastSeq[r.reader] = std::max(lastSeq[r.reader], r.seq);
    // Read before the link came back, delivered after: the building's queue.
    if (r.arrived > restoredAt && r.tsMs < restoredWallMs) {
      ++backlog;
      backlogDone = std::max(backlogDone, r.arrived);
    }
  }
  EXPECT_EQ(epochs.size(), 1u);
  // Through a cut the bridge does not keep the order by itself: the reads in
  // flight when the WAN went can come after the backlog (mosquitto 2.0.11,
  // seen under full load: about 300 of them, a second after the rest). A
  // site takes them in order all the same: zqsite's sequencer holds a
  // gateway's later reads until the earlier ones arrive, as here.
  if (outOfOrder > 0) std::cout << "the bridge delivered " << outOfOrder << " reads out of order\n";
  std::size_t gaps = 0;
  const std::vector<Read> taken = AsASiteTakesThem(all, gaps);
  EXPECT_EQ(gaps, 0u) << "gaps a site gave up on";
  EXPECT_EQ(taken.size(), seqs.size());
  std::map<std::string, std::uint64_t> lastTaken;
  std::size_t takenOutOfOrder = 0;
  for (const Read &r : taken) {
    if (r.seq <= lastTaken[r.reader] && takenOutOfOrder++ < 5)
      ADD_FAILURE() << r.reader << ": seq " << r.seq << " taken after " << lastTaken[r.reader];
    lastTaken[r.reader] = r.seq;
  }
  EXPECT_EQ(takenOutOfOrder, 0u);
  ASSERT_FALSE(seqs.empty());
  EXPECT_EQ(*seqs.rbegin() - *seqs.begin() + 1, seqs.size()) << "the gateway's seqs have gaps";
  // About 5 reads messages a second from each reader went into the queue.
  EXPECT_GT(backlog, static_cast<std::size_t>(kReaders) * 100);

  gate_->Signal(SIGTERM);
  EXPECT_EQ(gate_->Wait(seconds(15)), 0) << gate_->Log();
  std::size_t total = 0;
  for (const std::size_t n : pushed)
    total += n;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<milliseconds>(d).count();
  };
  std::cout << "pushed " << total << " UIDs in " << seqs.size() << " reads messages (" << repeats
            << " repeats); " << backlog << " queued through the cut; bridge back "
            << ms(linkBackAfter) << " ms after the WAN, backlog delivered "
            << ms(backlogDone - restoredAt - linkBackAfter) << " ms after that\n";
  EXPECT_GT(total, 1000u);
}

// A site's replay request, published at the centre, comes in to the
// gateway it names once: the bridge sends it neither back out to the centre
// (which would send it in again) nor to the eyes of another gateway. One
// made while the WAN is down comes in once the link is back. One published
// in the building never goes out: with out as zq83k/#, the mosquitto here
// still kept what the bridge brought in from going back out, but such a
// request went to the centre and came back in.
TEST_F(BuildingBridge, ReplayRequestComesInOnceAndNeverGoesBackOut) {
  const std::string own = std::string("zq83k/") + kGateway + "/replay";
  const std::string others = "zq83k/gw-bldg-b/replay";
  MqttClient centre(CentralUrl(), {"zq83k/#", kLinkTopic});
  MqttClient gateway(BuildingUrl(), {own}, GatewayLogin());
  // The same gateway's login asking for more than its own requests: the
  // building's ACL gives it nothing else.
  MqttClient nosy(BuildingUrl(), {others, "zq83k/#"}, GatewayLogin());

  const auto cameOnce = [&](const std::string &request) {
    EXPECT_TRUE(
        gateway.WaitFor([&](const auto &) { return gateway.Count(own, request) > 0; }, seconds(45)))
        << "the request did not reach the gateway\n"
        << Logs();
    // An echo would take a round trip over the loopback relay: a few
    // seconds is many of them.
    std::this_thread::sleep_for(seconds(3));
    EXPECT_EQ(gateway.Count(own, request), 1u) << "the building saw the request again";
    EXPECT_EQ(centre.Count(own, request), 1u) << "the request went back out to the centre";
  };

  const std::string first = R"({"epoch":"00112233aabbccdd","after":41})";
  centre.Publish(others, first, false);
  centre.Publish(own, first, false);
  cameOnce(first);
  EXPECT_EQ(centre.Count(others, first), 1u) << "another gateway's request went back out";

  const std::string local = R"({"epoch":"00112233aabbccdd","after":49})";
  gateway.Publish(own, local, false);
  EXPECT_TRUE(
      gateway.WaitFor([&](const auto &) { return gateway.Count(own, local) > 0; }, seconds(20)));
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(gateway.Count(own, local), 1u) << "a request made in the building came back in";
  EXPECT_EQ(centre.Count(own, local), 0u) << "a request made in the building went out";

  wan_->Cut();
  ASSERT_TRUE(centre.WaitFor([&](const auto &) { return LinkState(centre) == "0"; }, seconds(15)))
      << "the centre did not see the link go\n"
      << Logs();
  const std::string duringCut = R"({"epoch":"00112233aabbccdd","after":57})";
  centre.Publish(own, duringCut, false);
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(gateway.Count(own, duringCut), 0u) << "came in through a cut link";
  wan_->Restore();
  cameOnce(duringCut);

  for (const auto &m : nosy.Messages())
    EXPECT_EQ(m.topic, own) << "a gateway read what is not its own: " << m.topic;
}

// End to end: a real zqgate behind the bridge answers a replay request sent
// at the centre with the reads it kept, and they reach the centre again.
// Every topic subtree the gateway publishes reaches the centre as well (the
// bridge names them one by one).
TEST_F(BuildingBridge, GatewayBehindTheBridgeAnswersReplayFromTheCentre) {
  MqttClient centre(CentralUrl(), {"zq83k/#"});
  StartGateway(2);
  ASSERT_TRUE(centre.WaitFor([&](const auto &) { return ReadsCount(centre) >= 20; }, seconds(30)))
      << Logs();
  for (auto &sim : sims_)
    sim->stop();
  // A read is kept for replays once the building broker's acknowledgement
  // is committed: wait for the gateway's stats, taken a while after the
  // readers stopped, to say that nothing waits or is in flight any more.
  const std::int64_t settledMs =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      1000;
  const std::string root = std::string("zq83k/") + kGateway;
  ASSERT_TRUE(centre.WaitFor(
      [&](const auto &) {
        for (const auto &m : centre.On(root + "/bridge/stats")) {
          const json j = json::parse(m.payload);
          if (j.at("ts_ms") >= settledMs && j.at("spool_depth") == 0 && j.at("in_flight") == 0)
            return true;
        }
        return false;
      },
      seconds(30)))
      << "the gateway's spool did not settle\n"
      << Logs();

  const auto before = Reads(centre);
  std::map<std::uint64_t, int> seen;
  for (const Read &r : before)
    ++seen[r.seq];
  ASSERT_GE(seen.size(), 20u);
  const std::string epoch = before.front().epoch;
  const std::uint64_t after =
      std::next(seen.begin(), static_cast<std::ptrdiff_t>(seen.size() / 2))->first;
  const std::uint64_t last = seen.rbegin()->first;

  centre.Publish(root + "/replay", json{{"epoch", epoch}, {"after", after}}.dump(), false);
  const auto again = [&] {
    std::map<std::uint64_t, int> n;
    for (const Read &r : Reads(centre))
      ++n[r.seq];
    return n;
  };
  const bool answered = centre.WaitFor(
      [&](const auto &) {
        const auto n = again();
        for (std::uint64_t s = after + 1; s <= last; ++s)
          if (n.count(s) == 0 || n.at(s) < seen[s] + 1) return false;
        return true;
      },
      seconds(30));
  EXPECT_TRUE(answered) << "the reads after " << after << " up to " << last
                        << " did not reach the centre again\n"
                        << Logs();
  // Exactly what was asked: nothing at or before the mark came again.
  const auto n = again();
  for (const auto &[s, count] : seen)
    if (s <= after) {
      EXPECT_EQ(n.at(s), count) << "seq " << s << " came again";
    }
  EXPECT_NE(gate_->Log().find("kept reads message(s) sent again"), std::string::npos)
      << gate_->Log();

  const auto reached = [&](const std::string &prefix) {
    for (const auto &m : centre.Messages())
      if (m.topic.rfind(prefix, 0) == 0) return true;
    return false;
  };
  const std::vector<std::string> subtrees{root + "/bridge/state",
                                          root + "/bridge/owner",
                                          root + "/bridge/stats",
                                          root + "/readers/r0/availability",
                                          root + "/readers/r0/status",
                                          root + "/readers/r0/reads",
                                          root + "/tags/",
                                          root + "/events"};
  // Retained states and events come with the first reads; this is a margin.
  centre.WaitFor(
      [&](const auto &) { return std::all_of(subtrees.begin(), subtrees.end(), reached); },
      seconds(15));
  for (const auto &prefix : subtrees)
    EXPECT_TRUE(reached(prefix)) << prefix << " did not reach the centre";

  gate_->Signal(SIGTERM);
  EXPECT_EQ(gate_->Wait(seconds(15)), 0) << gate_->Log();
}

// At start zqgate reads its own retained state and owner to refuse a second
// gateway under an ID that is online; behind a building broker the
// gateways' ACL must let it, or the check sees nothing there.
TEST_F(BuildingBridge, SecondGatewayUnderAnOnlineIdIsRefusedBehindTheBuildingBroker) {
  StartGateway(1);
  MqttClient watch(BuildingUrl(), {std::string("zq83k/") + kGateway + "/bridge/state"},
                   GatewayLogin());
  ASSERT_TRUE(
      watch.WaitOn(std::string("zq83k/") + kGateway + "/bridge/state", "online", seconds(20)))
      << "the gateway's login cannot read its own state (building-gateways.acl)\n"
      << Logs();
  const std::string yaml =
      dir_.Write("second.yaml",
                 std::string("gateway_id: ") + kGateway + "\nbroker:\n  url: " + BuildingUrl() +
                     "\n  username: " + kGateway + "\n  password_file: " + gatewayPasswordFile_ +
                     "\nspool:\n  path: " + dir_.File("second-spool.db") +
                     "\nreaders:\n  - name: r0\n    place: tcp:127.0.0.1:" +
                     std::to_string(sims_.front()->tcpPort()) + "\n    mode: framed\n");
  const Finished refused = RunToEnd(ZQGATE_PATH, {"-c", yaml});
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find(std::string("another gateway holds the ID '") + kGateway +
                                "' and is online"),
            std::string::npos)
      << refused.output;
}

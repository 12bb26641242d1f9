// A building's broker bridged to a central one, run from the configuration
// we ship (contrib/mosquitto/building-bridge.conf, with only its ports,
// paths and addresses rewritten): readersims -> zqgate -> building mosquitto
// -> bridge over a relay that stands for the WAN -> central mosquitto -> a
// persistent subscriber. The WAN is cut for 60 s while the readers keep
// reading; once the link is back, every read arrives, in order per reader,
// none lost.
// Not here: the building broker restarted during the cut. Its queue for the
// centre comes back from disk, but the backlog then reached the centre out
// of order (seq 73 after 2457) in some runs, which the centre's
// de-duplication would take for repeats: an open fault.
#include "broker.h"
#include "configured_broker.h"
#include "gate_process.h"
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

constexpr int kReaders = 8;
constexpr const char *kGateway = "gw-bldg-a";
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
// name, each building writing its own topics only; the site service on a
// listener of its own.
std::string CentralConf(const TempDir &dir, const TestPki &pki, int bridgePort, int sitePort) {
  dir.Write("central.acl",
            "user bldg-a\ntopic write zq83k/#\ntopic write zq83k-bridges/bldg-a/#\n");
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

} // namespace

TEST(BuildingBridge, SixtySecondWanCutLosesNothingAndCatchesUpInOrder) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir, "IP:127.0.0.1", "central");
  const auto [buildingCrt, buildingKey] = BuildingCertificate(dir, pki);

  const int centralBridgePort = FreePort(), centralSitePort = FreePort();
  ConfiguredBroker central(CentralConf(dir, pki, centralBridgePort, centralSitePort),
                           centralSitePort, dir.File("central.log"));
  // What a site service on the centre sees: a persistent session at QoS 1.
  const std::string centralUrl = "mqtt://127.0.0.1:" + std::to_string(centralSitePort);
  MqttClient site(centralUrl, {"zq83k/+/readers/+/reads", kLinkTopic},
                  MqttClientOptions{"zqtest-central-site", true, "", "", ""});

  TcpRelay wan(centralBridgePort);

  // The gateway logs in to the building broker under its gateway ID.
  ASSERT_EQ(RunProgram({"mosquitto_passwd", "-c", "-b", dir.File("gateways.passwd"), kGateway,
                        "gw-secret"}),
            0);
  const std::string gwPassword = dir.Write("gw.password", "gw-secret\n");
  chmod(gwPassword.c_str(), 0600);
  std::filesystem::create_directories(dir.File("building"));
  const int buildingPort = FreePort();
  const std::string relayAddress = "127.0.0.1:" + std::to_string(wan.port());
  const std::string buildingConf =
      dir.Write("building.conf",
                Rewritten(ReadText(ZQ_CONTRIB_MOSQUITTO "/building-bridge.conf"),
                          {{"listener 1883 192.0.2.10",
                            "listener " + std::to_string(buildingPort) + " 127.0.0.1"},
                           {"/var/lib/mosquitto/", dir.File("building") + "/"},
                           {"/etc/mosquitto/zq83k/gateways.passwd", dir.File("gateways.passwd")},
                           {"/etc/mosquitto/zq83k/building-gateways.acl",
                            ZQ_CONTRIB_MOSQUITTO "/building-gateways.acl"},
                           {"central-1.example.net:8883", relayAddress},
                           {"central-2.example.net:8883", relayAddress},
                           {"central-3.example.net:8883", relayAddress},
                           {"/etc/mosquitto/zq83k/central-ca.crt", pki.caFile},
                           {"/etc/mosquitto/zq83k/bldg-a.crt", buildingCrt},
                           {"/etc/mosquitto/zq83k/bldg-a.key", buildingKey}}));
  ConfiguredBroker building(buildingConf, buildingPort, dir.File("building.log"));
  const auto logs = [&] {
    return "--- building broker:\n" + building.Log() + "--- central broker:\n" + central.Log();
  };
  ASSERT_TRUE(site.WaitFor([&](const auto &) { return LinkState(site) == "1"; }, seconds(30)))
      << "the bridge never came up\n"
      << logs();

  // Networked readers pushing one new tag each time, through one gateway.
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::string yaml = std::string("gateway_id: ") + kGateway +
                     "\nbroker:\n  url: mqtt://127.0.0.1:" + std::to_string(buildingPort) +
                     "\n  username: " + kGateway + "\n  password_file: " + gwPassword +
                     "\nspool:\n  path: " + dir.File("spool.db") +
                     "\nstats_interval: 5\nreaders:\n";
  for (int i = 0; i < kReaders; ++i) {
    char from[9];
    std::snprintf(from, sizeof from, "%02X000000", i + 1);
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--tcp", "0", "--mode", "1", "--interval-ms", "200", "--count-from", from, "--push-log",
        dir.File("push" + std::to_string(i))}));
    yaml += "  - name: r" + std::to_string(i) +
            "\n    place: tcp:127.0.0.1:" + std::to_string(sims.back()->tcpPort()) +
            "\n    mode: framed\n";
  }
  GateProcess gate(ZQGATE_PATH, {"-c", dir.Write("zqgate.yaml", yaml)}, dir.File("gate.log"));
  ASSERT_TRUE(site.WaitFor([&](const auto &) { return ReadsCount(site) >= 40; }, seconds(30)))
      << gate.Log() << logs();

  // The WAN goes. The centre notices (the bridge's will) and from then on
  // hears nothing from the building.
  const auto cutAt = Clock::now();
  wan.Cut();
  EXPECT_TRUE(site.WaitFor([&](const auto &) { return LinkState(site) == "0"; }, seconds(15)))
      << "the centre did not see the link go\n"
      << logs();
  const std::size_t beforeCut = ReadsCount(site);

  std::this_thread::sleep_until(cutAt + kCut);
  const std::size_t atRestore = ReadsCount(site);
  EXPECT_EQ(atRestore, beforeCut) << "reads reached the centre through a cut link";

  const auto restoredAt = Clock::now();
  const std::int64_t restoredWallMs =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  wan.Restore();
  ASSERT_TRUE(site.WaitFor([&](const auto &) { return LinkState(site) == "1"; }, seconds(45)))
      << "the bridge did not come back\n"
      << logs();
  const auto linkBackAfter = Clock::now() - restoredAt;
  std::this_thread::sleep_for(seconds(3));
  for (auto &sim : sims)
    sim->stop();

  // Every UID each reader pushed reaches the centre.
  std::vector<std::size_t> pushed(kReaders);
  std::set<std::uint32_t> expected;
  for (int i = 0; i < kReaders; ++i) {
    pushed[i] = Lines(dir.File("push" + std::to_string(i)));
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
  EXPECT_TRUE(complete) << firstMissing << " of " << expected.size() << " UIDs missing\n"
                        << gate.Log() << logs();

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
      ADD_FAILURE() << r.reader << ": seq " << r.seq << " after " << lastSeq[r.reader];
    lastSeq[r.reader] = std::max(lastSeq[r.reader], r.seq);
    // Read before the link came back, delivered after: the building's queue.
    if (r.arrived > restoredAt && r.tsMs < restoredWallMs) {
      ++backlog;
      backlogDone = std::max(backlogDone, r.arrived);
    }
  }
  EXPECT_EQ(epochs.size(), 1u);
  EXPECT_EQ(outOfOrder, 0u);
  ASSERT_FALSE(seqs.empty());
  EXPECT_EQ(*seqs.rbegin() - *seqs.begin() + 1, seqs.size()) << "the gateway's seqs have gaps";
  // About 5 reads messages a second from each reader went into the queue.
  EXPECT_GT(backlog, static_cast<std::size_t>(kReaders) * 100);

  gate.Signal(SIGTERM);
  EXPECT_EQ(gate.Wait(seconds(15)), 0) << gate.Log();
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

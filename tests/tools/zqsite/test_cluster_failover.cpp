// zqgate and zqsite against a 3-node RabbitMQ cluster (the rabbit_cluster
// fixture), both given every node in broker.urls: under a steady stream of
// reads the node they are connected to is killed, and both carry on through
// the next one. Nothing read is lost: every seq the gateway published
// reaches zqsite, whose persistent session (a quorum queue on the cluster)
// resumes on the new node; what comes twice is what QoS 1 allows, and zqsite
// drops it by (gw, epoch, seq).
#include "broker.h"
#include "eventually.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "pushing_readers.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kNodes = 3;
constexpr int kReaders = 3;

std::string FileText(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cluster the fixture started: its MQTT URLs and node process IDs.
struct Cluster {
  std::string dir;
  std::vector<std::string> urls;
  std::vector<pid_t> pids;

  static Cluster FromEnvironment() {
    Cluster c;
    const char *dir = std::getenv("ZQ_RABBIT_CLUSTER_DIR");
    if (dir == nullptr) return c;
    c.dir = dir;
    std::ifstream ports(c.dir + "/mqtt_ports");
    for (int port = 0; ports >> port;)
      c.urls.push_back("mqtt://127.0.0.1:" + std::to_string(port));
    for (int i = 1; i <= kNodes; ++i) {
      std::ifstream pid(c.dir + "/zq" + std::to_string(i) + "/pid");
      pid_t p = -1;
      pid >> p;
      c.pids.push_back(p);
    }
    return c;
  }
  std::string YamlList() const {
    std::string list;
    for (const std::string &url : urls)
      list += (list.empty() ? "" : ", ") + ("\"" + url + "\"");
    return "[" + list + "]";
  }
};

// The last broker a log says it connected to: its place in the list
// (0-based), or -1. zqgate says "connected to URL (k of n)", zqsite
// "broker URL (k of n): connected as".
int ConnectedNode(const std::string &log) {
  int node = -1;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool gate = line.find("connected to mqtt://") != std::string::npos;
    const bool site = line.find("): connected as ") != std::string::npos;
    const auto of = line.find(" of 3)");
    if ((gate || site) && of != std::string::npos && of >= 2 && line[of - 2] == '(')
      node = line[of - 1] - '1';
  }
  return node;
}

// zqsite as a process, asked over HTTP.
class SiteProcess {
public:
  SiteProcess(const TempDir &dir, const Cluster &cluster) : dir_(dir), httpPort_(FreePort()) {
    const std::string pw = dir.Write("view.pw", "view-secret\n");
    chmod(pw.c_str(), 0600);
    const std::string config = dir.Write(
        "zqsite.yaml",
        "site_id: cluster\nbroker: { urls: " + cluster.YamlList() +
            ", base: zq83k, client_id: zqsite-cluster-test }\n"
            "http: { listen: \"127.0.0.1:" +
            std::to_string(httpPort_) + "\" }\nstorage: { url: \"sqlite://" + dir.File("site.db") +
            "\" }\nusers:\n  - { name: view, role: viewer, password_file: " + pw + " }\n");
    process_ = std::make_unique<GateProcess>(ZQSITE_PATH, std::vector<std::string>{"-c", config},
                                             dir.File("zqsite.log"));
  }
  std::string Log() const { return FileText(dir_.File("zqsite.log")); }
  // A counter of /metrics, or -1.
  std::int64_t Metric(const std::string &name) const {
    httplib::Client c("127.0.0.1", httpPort_);
    c.set_basic_auth("view", "view-secret");
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(10, 0);
    const auto r = c.Get("/metrics");
    if (!r || r->status != 200) return -1;
    std::istringstream lines(r->body);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(name + " ", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    }
    return -1;
  }
  // Reads messages taken into the site: received, less repeats and refusals.
  std::int64_t Accepted() const {
    const auto received = Metric("zqsite_messages_received_total{kind=\"reads\"}");
    const auto repeats = Metric("zqsite_repeats_dropped_total");
    const auto rejected = Metric("zqsite_messages_rejected_total");
    if (received < 0 || repeats < 0 || rejected < 0) return -1;
    return received - repeats - rejected;
  }
  GateProcess &process() { return *process_; }

private:
  const TempDir &dir_;
  int httpPort_;
  std::unique_ptr<GateProcess> process_;
};

TEST(ClusterFailover, KillingTheNodeInUseLosesNoRead) {
  const Cluster cluster = Cluster::FromEnvironment();
  if (cluster.dir.empty()) GTEST_SKIP() << "no RabbitMQ cluster (the rabbit_cluster fixture)";
  ASSERT_EQ(cluster.urls.size(), static_cast<std::size_t>(kNodes)) << cluster.dir;
  TempDir dir;

  // A witness on the last node, which stays up: every reads message the
  // cluster accepted, in a persistent session of its own.
  const std::string reads = "zq83k/gw1/readers/+/reads";
  MqttClient witness(cluster.urls[2], {reads},
                     MqttClientOptions{"zqtest-witness", true, "", "", ""});
  const std::string statsTopic = "zq83k/gw1/bridge/stats";
  MqttClient stats(cluster.urls[2], {statsTopic});

  SiteProcess site(dir, cluster);
  // Subscribed before the first read: from then on the cluster keeps the
  // session's messages.
  ASSERT_TRUE(Eventually([&] { return ConnectedNode(site.Log()) >= 0; }, seconds(30)))
      << site.Log();
  ASSERT_TRUE(Eventually([&] { return site.Accepted() == 0; }, seconds(30))) << site.Log();
  std::this_thread::sleep_for(seconds(2));

  PushingReaders readers(dir, kReaders, 50);
  const std::string gateConfig =
      dir.Write("zqgate.yaml", "broker: { urls: " + cluster.YamlList() + " }\n");
  std::vector<std::string> args{"-c", gateConfig, "--id", "gw1", "--spool", dir.File("spool.db")};
  args.insert(args.end(), {"--stats-interval", "1"});
  args.insert(args.end(), readers.GateArgs().begin(), readers.GateArgs().end());
  GateProcess gate(ZQGATE_PATH, args, dir.File("zqgate.log"));
  ASSERT_TRUE(witness.WaitFor([](const auto &all) { return all.size() > 50; }, seconds(30)))
      << gate.Log();
  ASSERT_TRUE(Eventually([&] { return site.Accepted() > 20; }, seconds(30))) << site.Log();

  // Both start with the first URL of the same list, so both are on one node:
  // killing it leaves two of three, a majority for every quorum queue.
  const int gateNode = ConnectedNode(gate.Log());
  const int siteNode = ConnectedNode(site.Log());
  ASSERT_GE(gateNode, 0) << gate.Log();
  ASSERT_EQ(gateNode, siteNode) << gate.Log() << site.Log();
  ASSERT_NE(gateNode, 2) << "the witness's node";
  ASSERT_EQ(kill(cluster.pids[static_cast<std::size_t>(gateNode)], SIGKILL), 0);

  const auto movedOn = [&](const std::string &log) {
    const int now = ConnectedNode(log);
    return now >= 0 && now != gateNode;
  };
  EXPECT_TRUE(Eventually([&] { return movedOn(gate.Log()); }, seconds(60))) << gate.Log();
  EXPECT_TRUE(Eventually([&] { return movedOn(site.Log()); }, seconds(60))) << site.Log();
  const std::size_t before = witness.Messages().size();
  EXPECT_TRUE(
      witness.WaitFor([&](const auto &all) { return all.size() > before + 50; }, seconds(30)))
      << gate.Log();
  readers.Stop();
  EXPECT_TRUE(WaitDrained(stats, statsTopic, seconds(60))) << gate.Log();

  // Every pushed UID reached the cluster ...
  std::set<std::uint32_t> got;
  AddReadUids(witness.Messages(), got);
  const auto tally = readers.Compare(got);
  EXPECT_GT(tally.pushed, 100u);
  EXPECT_EQ(tally.lost, 0u) << "lost (reader:index):" << tally.firstLost << "\n" << gate.Log();
  std::set<std::uint64_t> seqs;
  for (const auto &m : witness.Messages())
    seqs.insert(json::parse(m.payload)["seq"].get<std::uint64_t>());
  // ... as reads messages numbered 1..N without a gap ...
  ASSERT_FALSE(seqs.empty());
  EXPECT_EQ(*seqs.rbegin(), seqs.size()) << "seqs from " << *seqs.begin();
  // ... and each of them reached zqsite once.
  const auto published = static_cast<std::int64_t>(seqs.size());
  EXPECT_TRUE(Eventually([&] { return site.Accepted() == published; }, seconds(60)))
      << "zqsite took " << site.Accepted() << " of " << published << " reads messages\n"
      << site.Log();
  std::cout << "pushed " << tally.pushed << " UIDs in " << published << " reads messages; zqsite "
            << "dropped " << site.Metric("zqsite_repeats_dropped_total") << " repeat(s)\n";

  gate.Signal(SIGTERM);
  EXPECT_EQ(gate.Wait(seconds(15)), 0) << gate.Log();
  site.process().Signal(SIGTERM);
  EXPECT_EQ(site.process().Wait(seconds(20)), 0) << site.Log();
}

} // namespace

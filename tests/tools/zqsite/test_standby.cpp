// Two zqsite processes on one PostgreSQL database and one mosquitto: the
// one holding the lease ingests, the other stands by serving reads. Under a
// steady stream of moves the active one is killed (SIGKILL, no goodbye);
// the standby takes over within seconds and, once the stream has ended,
// storage holds every move exactly once: what the dead instance had not
// acknowledged comes again from the broker, what it had acknowledged but not
// committed comes again from the gateways it asks for a replay, and what it
// had committed is told apart by the de-duplication marks it committed with
// it.
#include "broker.h"
#include "eventually.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "pg_cluster.h"
#include "replaying_gateway.h"
#include "site_process.h"
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zqtool/time_text.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zqtool::NowMs;

namespace {

const std::vector<std::string> kUids = {"000000A1", "000000A2", "000000A3", "000000A4"};

// Zone, and the gateway and reader that hear it.
struct Place {
  std::string zone, gw, reader;
};
const std::vector<Place> kPlaces = {
    {"gate", "gw1", "yard"}, {"lab", "gw1", "line"}, {"office", "gw2", "desk"}};

// One of the two instances: admin/admin-secret, zones entered at once.
class Instance : public SiteProcess {
public:
  Instance(const TempDir &dir, const std::string &name, const std::string &brokerUrl,
           const std::string &dbUrl)
      : SiteProcess(dir, name, Yaml(dir, name, brokerUrl, dbUrl), "admin", "admin-secret") {}

  void StartAndAnswer() {
    Start();
    ASSERT_TRUE(Eventually([&] { return !Role().empty(); }, seconds(30))) << Log();
  }
  std::size_t TagsInZones() const {
    std::size_t n = 0;
    for (const json &z : Get("/api/zones"))
      n += z.value("count", 0U);
    return n;
  }

private:
  static std::string Yaml(const TempDir &dir, const std::string &name, const std::string &brokerUrl,
                          const std::string &dbUrl) {
    const std::string pw = dir.Write(name + ".pw", "admin-secret\n");
    chmod(pw.c_str(), 0600);
    std::string zones;
    for (const Place &p : kPlaces)
      zones += "  - { id: " + p.zone + ", name: " + p.zone + ", readers: [" + p.gw + "/" +
               p.reader + "], enter_after_s: 0, exit_after_s: 600 }\n";
    return "site_id: ha\n"
           "exit_after_s: 600\n"
           "stale_after_s: 60\n"
           "broker: { url: \"" +
           brokerUrl +
           "\", base: zq83k, client_id: zqsite-ha }\n"
           "storage: { url: \"" +
           dbUrl +
           "\" }\n"
           "users:\n"
           "  - { name: admin, role: admin, password_file: " +
           pw + " }\n" + "zones:\n" + zones;
  }
};

// Moves as the gateways publish them: each move is a tag heard twice in
// its next zone (the site enters it at once: enter_after_s 0). The
// gateways answer replay requests as zqgate does.
class Mover {
public:
  explicit Mover(const std::string &brokerUrl) : gateways_(brokerUrl, "e1") {}

  // Replay requests answered so far.
  std::size_t Replays() const { return gateways_.Replays(); }

  void Move(std::size_t tag) {
    const std::size_t next = (positions_.count(tag) ? positions_[tag] + 1 : tag) % kPlaces.size();
    positions_[tag] = next;
    const Place &p = kPlaces[next];
    expected_[kUids[tag]].push_back(p.zone);
    for (int i = 0; i < 2; ++i) {
      const std::int64_t seq = ++seq_[p.gw];
      const json reads = {
          {"gw", p.gw},       {"reader", p.reader},
          {"addr", 1},        {"epoch", gateways_.epoch()},
          {"seq", seq},       {"ts", "x"},
          {"ts_ms", NowMs()}, {"tags", json::array({{{"uid", kUids[tag]}, {"n", 1}}})}};
      gateways_.Publish(p.gw, seq, "zq83k/" + p.gw + "/readers/" + p.reader + "/reads",
                        reads.dump());
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  // Each tag's zones in the order of its moves.
  const std::map<std::string, std::vector<std::string>> &Expected() const { return expected_; }

private:
  ReplayingGateways gateways_;
  std::map<std::size_t, std::size_t> positions_;
  std::map<std::string, std::int64_t> seq_;
  std::map<std::string, std::vector<std::string>> expected_;
};

// Each tag's stored visits (zones in order of entry) and events (type:zone).
struct Stored {
  std::map<std::string, std::vector<std::string>> visits, events;
};

Stored ReadStorage(const std::string &dbUrl) {
  Stored out;
  auto storage = zqsite::OpenStorage(dbUrl);
  zqsite::VisitQuery all;
  all.toMs = NowMs() + 3600000;
  storage->Visits(all, [&](const zqsite::Visit &v) {
    out.visits[v.uid].push_back(v.zone + (v.leftMs ? "" : " (open)"));
    return true;
  });
  for (const auto &[id, text] : storage->EventsAfter(0, 100000)) {
    const json e = json::parse(text);
    if (e.contains("uid") && e["uid"].is_string())
      out.events[e["uid"]].push_back(e.value("type", "") + ":" + e.value("from", "") + ">" +
                                     e.value("zone", ""));
  }
  return out;
}

// What the moves must have left: one visit per move, each closed but the
// last; "entered" for a tag's first, "moved" from the one before for each
// after. A standby that took over on a stale picture would move tags from
// where they no longer were and leave visits open.
Stored FromMoves(const std::map<std::string, std::vector<std::string>> &moves) {
  Stored out;
  for (const auto &[uid, zones] : moves) {
    for (std::size_t i = 0; i < zones.size(); ++i) {
      out.visits[uid].push_back(zones[i] + (i + 1 == zones.size() ? " (open)" : ""));
      out.events[uid].push_back(i == 0 ? "entered:>" + zones[i]
                                       : "moved:" + zones[i - 1] + ">" + zones[i]);
    }
  }
  return out;
}

// The MQTT library acknowledges a QoS 1 message as it arrives, before the
// pass holding it is committed: without the replay, the messages the killed
// instance had received but not committed were lost in some runs (both
// reads of a move among them, and the move missing).
TEST(ZqsiteStandby, TheStandbyServesReadsRefusesWritesAndTakesOverAfterAKillLosingNothing) {
  Broker broker;
  TempDir dir;
  const std::string db = FreshPgDatabase();
  Instance first(dir, "first", broker.url(), db), second(dir, "second", broker.url(), db);
  first.StartAndAnswer();
  ASSERT_EQ(first.Role(), "active") << first.Log();
  second.StartAndAnswer();
  ASSERT_EQ(second.Role(), "standby") << second.Log();
  EXPECT_EQ(second.Metric("zqsite_role_active"), "0");
  EXPECT_EQ(first.Metric("zqsite_role_active"), "1");

  Mover mover(broker.url());
  for (std::size_t t = 0; t < kUids.size(); ++t)
    mover.Move(t);
  ASSERT_TRUE(Eventually([&] { return first.TagsInZones() == kUids.size(); }, seconds(20)))
      << first.Log();
  // The standby shows what the active one stored, within its refresh.
  EXPECT_TRUE(Eventually([&] { return second.TagsInZones() == kUids.size(); }, seconds(10)))
      << second.Log();
  const json tag = second.Get("/api/tags/" + kUids[0]);
  EXPECT_EQ(tag.value("zone", json()), kPlaces[0].zone) << tag.dump();

  // A sign-in on the active instance holds on the standby (and so after a
  // takeover).
  auto login = first.Client().Post("/api/login", R"({"user":"admin","password":"admin-secret"})",
                                   "application/json");
  ASSERT_TRUE(login && login->status == 200);
  const std::string cookie = login->get_header_value("Set-Cookie")
                                 .substr(0, login->get_header_value("Set-Cookie").find(';'));
  EXPECT_TRUE(Eventually(
      [&] {
        httplib::Client c("127.0.0.1", second.Port());
        auto r = c.Get("/api/session", {{"Cookie", cookie}});
        return r && r->status == 200;
      },
      seconds(10)));

  auto refused = second.Client().Put("/api/zones/gate", R"({"capacity":5})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("standby"), std::string::npos) << refused->body;
  auto accepted = first.Client().Put("/api/zones/gate", R"({"capacity":5})", "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << accepted->body;

  // The stream, with the active instance killed a third of the way in.
  constexpr int kMoves = 120;
  std::atomic<int> moved{0};
  std::thread stream([&] {
    for (int i = 0; i < kMoves; ++i) {
      mover.Move(static_cast<std::size_t>(i) % kUids.size());
      ++moved;
    }
  });
  while (moved < kMoves / 3)
    std::this_thread::sleep_for(milliseconds(10));
  first.Kill();
  const auto killed = std::chrono::steady_clock::now();
  const bool tookOver = Eventually([&] { return second.Role() == "active"; }, seconds(5));
  const auto took = std::chrono::steady_clock::now() - killed;
  stream.join();
  ASSERT_TRUE(tookOver) << second.Log();
  std::printf("standby active %lld ms after the kill\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  EXPECT_EQ(second.Metric("zqsite_takeovers_total"), "1");
  // One request per gateway, for the marks the killed instance committed.
  EXPECT_TRUE(Eventually([&] { return mover.Replays() == 2; }, seconds(10))) << second.Log();
  EXPECT_EQ(second.Metric("zqsite_role_active"), "1");

  const Stored expected = FromMoves(mover.Expected());
  Stored stored;
  Eventually(
      [&] {
        stored = ReadStorage(db);
        return stored.visits == expected.visits;
      },
      seconds(30));
  EXPECT_EQ(stored.visits, expected.visits) << second.Log();
  EXPECT_EQ(stored.events, expected.events) << second.Log();
  EXPECT_EQ(second.Metric("zqsite_read_gaps_total"), "0") << second.Log();
  // The write refused before goes through now.
  auto now = second.Client().Put("/api/zones/lab", R"({"capacity":5})", "application/json");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->status, 200) << now->body;
}

} // namespace

namespace {

// The lease's connection ended under a live instance (a server restart, a
// cut link): it stops ingesting at once and competes again; alone, it wins
// back the lease, which counts as a takeover.
TEST(ZqsiteStandby, ALostLeaseConnectionStopsIngestingAndCompetesAgain) {
  Broker broker;
  TempDir dir;
  const std::string db = FreshPgDatabase();
  Instance only(dir, "only", broker.url(), db);
  only.StartAndAnswer();
  ASSERT_EQ(only.Role(), "active") << only.Log();
  EXPECT_EQ(only.Metric("zqsite_takeovers_total"), "0");
  PgAdmin("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND "
          "database = (SELECT oid FROM pg_database WHERE datname = current_database())",
          db.substr(db.rfind('/') + 1));
  EXPECT_TRUE(Eventually([&] { return only.Metric("zqsite_takeovers_total") == "1"; }, seconds(10)))
      << only.Log();
  EXPECT_EQ(only.Role(), "active");
  EXPECT_NE(only.Log().find("stopped ingesting"), std::string::npos) << only.Log();
}

} // namespace

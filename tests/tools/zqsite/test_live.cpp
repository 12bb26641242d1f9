// The whole path with nothing stood in for: readersim on loopback TCP, the
// zqgate program reading it, a real mosquitto, and the zqsite program,
// asked through its HTTP API as a dashboard would. What only shows here:
// real gateway payloads (epoch, seq, addresses), a stop by SIGTERM that
// keeps the site's state, messages queued while zqsite was down counted
// once, and a zone going blind when its reader is gone.
#include "broker.h"
#include "gate_process.h"
#include "sim_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <zqtool/time_text.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace zqtest;
using nlohmann::json;
using std::chrono::seconds;

namespace {

constexpr const char *kUid = "A7D966EB";

class LiveSite {
public:
  explicit LiveSite(const Broker &broker) : httpPort_(FreePort()) {
    const std::string pw = dir.Write("view.pw", "view-secret\n");
    chmod(pw.c_str(), 0600);
    config_ = dir.Write("zqsite.yaml", "site_id: live\n"
                                       "broker: { url: \"" +
                                           broker.url() +
                                           "\", base: zq83k }\n"
                                           "http: { listen: \"127.0.0.1:" +
                                           std::to_string(httpPort_) +
                                           "\" }\n"
                                           "storage: { url: \"sqlite://" +
                                           dir.File("site.db") +
                                           "\" }\n"
                                           "users:\n"
                                           "  - { name: view, role: viewer, password_file: " +
                                           pw +
                                           " }\n"
                                           "zones:\n"
                                           "  - { id: gate, name: 大门, readers: [gw1/yard], "
                                           "kind: muster_point, enter_after_s: 1 }\n"
                                           "tags:\n"
                                           "  - { uid: A7D966EB, label: 张三, group: staff }\n");
  }

  void Start() {
    process_ = std::make_unique<GateProcess>(ZQSITE_PATH, std::vector<std::string>{"-c", config_},
                                             dir.File("zqsite.log"));
    ASSERT_TRUE(Eventually([&] {
      auto r = Client().Get("/healthz");
      return r && r->status == 200;
    })) << Log();
  }
  // SIGTERM; the exit status.
  int Stop() {
    process_->Signal(SIGTERM);
    return process_->Wait(seconds(20));
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", httpPort_);
    c.set_basic_auth("view", "view-secret");
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(10, 0);
    return c;
  }
  json Get(const std::string &path) const {
    auto r = Client().Get(path.c_str());
    if (!r || r->status != 200) return nullptr;
    return json::parse(r->body, nullptr, false);
  }
  json Zone(const std::string &id) const {
    const json zones = Get("/api/zones");
    if (zones.is_array()) {
      for (const auto &z : zones) {
        if (z.value("id", "") == id) return z;
      }
    }
    return nullptr;
  }
  std::string Log() const {
    std::ifstream in(dir.File("zqsite.log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static bool Eventually(const std::function<bool()> &pred, int limitS = 30) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(limitS);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
  }

  TempDir dir;

private:
  int httpPort_;
  std::string config_;
  std::unique_ptr<GateProcess> process_;
};

TEST(ZqsiteLive, ReadsFromReadersimThroughZqgateMakeOneVisitAcrossARestart) {
  Broker broker;
  LiveSite site(broker);
  site.Start();
  const int simPort = FreePort();
  auto sim = std::make_unique<SimProcess>(
      std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(simPort), "--mode", "1",
                               "--interval-ms", "200", "--tags", kUid});
  GateProcess gate(ZQGATE_PATH,
                   {"--broker", broker.url(), "--id", "gw1", "--spool", site.dir.File("spool.db"),
                    "--reader",
                    "tcp:127.0.0.1:" + std::to_string(simPort) + "?mode=framed&name=yard"},
                   site.dir.File("zqgate.log"));

  ASSERT_TRUE(LiveSite::Eventually([&] { return site.Zone("gate").value("count", 0) == 1; }))
      << site.Log() << gate.Log();
  json tag = site.Get(std::string("/api/tags/") + kUid);
  EXPECT_EQ(tag["zone"], "gate");
  EXPECT_EQ(tag["label"], "张三");
  // Its reader online (zqgate says so once it has reached it).
  EXPECT_TRUE(LiveSite::Eventually([&] { return !site.Zone("gate").value("blind", true); }))
      << gate.Log();

  // Down for a few seconds while the gateway goes on publishing: the broker
  // keeps those messages for zqsite's session, and the restart takes them
  // once, into the visit that is still open.
  EXPECT_EQ(site.Stop(), 0) << site.Log();
  EXPECT_NE(site.Log().find("stopping (SIGTERM)"), std::string::npos) << site.Log();
  std::this_thread::sleep_for(seconds(2));
  const std::int64_t restarted = zqtool::NowMs();
  site.Start();
  ASSERT_TRUE(LiveSite::Eventually([&] {
    const json t = site.Get(std::string("/api/tags/") + kUid);
    const auto last = zqtool::ParseTime(t.is_object() ? t.value("last_seen", "") : "");
    return last && *last >= restarted;
  })) << site.Log();
  // At the start it asked the gateway for what came after its marks, and the
  // gateway answered from the reads it keeps after sending them (repeats
  // here: a stop by SIGTERM commits everything taken; after a crash they
  // are what it had received but not stored).
  EXPECT_NE(site.Log().find("asked gw1 to send again its reads of epoch"), std::string::npos)
      << site.Log();
  EXPECT_TRUE(LiveSite::Eventually([&] {
    return gate.Log().find("kept reads message(s) sent again") != std::string::npos;
  })) << gate.Log();
  EXPECT_EQ(site.Zone("gate")["count"], 1);
  const json visits = site.Get(std::string("/api/tags/") + kUid + "/visits");
  ASSERT_TRUE(visits.is_array()) << site.Log();
  ASSERT_EQ(visits.size(), 1u) << visits.dump();
  EXPECT_EQ(visits[0]["zone"], "gate");
  EXPECT_TRUE(visits[0]["left"].is_null());

  // The reader goes away: zqgate says so, and the zone is blind rather than
  // empty (its person is still counted there).
  sim.reset();
  ASSERT_TRUE(LiveSite::Eventually([&] { return site.Zone("gate").value("blind", false); }))
      << gate.Log();
  EXPECT_EQ(site.Zone("gate")["count"], 1);
  EXPECT_EQ(site.Stop(), 0) << site.Log();
}

} // namespace

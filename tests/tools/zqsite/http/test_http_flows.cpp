// What a dashboard user does from start to end over HTTP: an alarm seen and
// acknowledged, a muster run to its report, labels that look like SQL or
// spreadsheet formulas kept exactly and shown harmlessly, and labels that
// are not UTF-8.
#include "http_fixture.h"

#include <cstdlib>

using namespace zqtest;
using nlohmann::json;

namespace {

TEST_F(ZqsiteHttp, AnAlarmIsAcknowledgedByAnOperatorWithAComment) {
  site_->Dwell("gw1", "line", {"0000BEEF"}); // a visitor in the lab
  auto view = Client("view");
  auto op = Client("op");
  const json active = json::parse(view.Get("/api/alarms?state=active")->body);
  ASSERT_EQ(active.size(), 1u) << active.dump();
  EXPECT_EQ(active[0]["kind"], "restricted");
  const std::string ack =
      "/api/alarms/" + std::to_string(active[0]["id"].get<long long>()) + "/ack";

  struct Case {
    httplib::Client *who;
    const char *body;
    int status;
  } cases[] = {
      {&view, R"({"comment":"x"})", 403},
      {&op, R"({"comment":"escorted out","by":"me"})", 400}, // unknown field
      {&op, R"({"comment":["escorted"]})", 400},
      {&op, R"({"comment":"escorted out"})", 204},
      {&op, R"({"comment":"again"})", 409},
  };
  for (const Case &c : cases) {
    const auto r = c.who->Post(ack.c_str(), c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body << ": " << r->body;
  }
  EXPECT_TRUE(json::parse(view.Get("/api/alarms?state=active")->body).empty());
  const json acked = json::parse(view.Get("/api/alarms?state=acknowledged")->body);
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0]["comment"], "escorted out");
  site_->Advance(11); // leaves the lab: acknowledged and over
  EXPECT_TRUE(json::parse(view.Get("/api/alarms?state=acknowledged")->body).empty());
  EXPECT_EQ(json::parse(view.Get("/api/alarms?state=cleared")->body).size(), 1u);
}

TEST_F(ZqsiteHttp, AMusterRunsFromStartToItsReports) {
  site_->Dwell("gw1", "line", {"A7D966EB", "0000CAFE"});
  auto op = Client("op");
  ASSERT_EQ(op.Post("/api/muster", "", "application/json")->status, 201);
  json m = json::parse(op.Get("/api/muster")->body);
  EXPECT_EQ(m["state"], "running");
  EXPECT_EQ(m["total"], 2);
  EXPECT_EQ(m["accounted"], 0);

  site_->Advance(1);
  site_->Read("gw1", "yard", {"A7D966EB"});
  m = json::parse(op.Get("/api/muster")->body);
  EXPECT_EQ(m["accounted"], 1);
  ASSERT_EQ(m["missing"].size(), 1u);
  EXPECT_EQ(m["missing"][0]["uid"], "0000CAFE");
  EXPECT_EQ(m["missing"][0]["last_zone"], "lab");
  EXPECT_TRUE(m["missing"][0]["last_seen"].is_string());

  const auto end = op.Post("/api/muster/end", "", "application/json");
  ASSERT_EQ(end->status, 200) << end->body;
  const json report = json::parse(end->body);
  const std::string at = "/api/musters/" + std::to_string(report["id"].get<long long>());
  auto view = Client("view");
  const auto stored = view.Get((at + "/report.json").c_str());
  ASSERT_EQ(stored->status, 200);
  EXPECT_EQ(json::parse(stored->body)["accounted"], 1);
  const auto csv = view.Get((at + "/report.csv").c_str());
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type").rfind("text/csv", 0), 0u);
  EXPECT_NE(csv->body.find("0000CAFE,李四,no,"), std::string::npos) << csv->body;
  EXPECT_EQ(json::parse(view.Get("/api/muster")->body)["state"], "idle");
}

TEST_F(ZqsiteHttp, HostileLabelsAreKeptAsTheyAreAndShownHarmlessly) {
  struct Case {
    const char *uid, *label, *inCsv;
  } cases[] = {
      {"0000CAFE", "Robert'); DROP TABLE visits;--", "Robert'); DROP TABLE visits;--"},
      {"00000001", "x' OR '1'='1", "x' OR '1'='1"},
      {"00000002", "=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"00000003", "<script>alert(1)</script>", "<script>alert(1)</script>"},
  };
  auto admin = Client("admin");
  std::vector<std::string> uids;
  for (const Case &c : cases) {
    const json body = {{"label", c.label}, {"group", "staff"}};
    const auto r =
        admin.Put((std::string("/api/tags/") + c.uid).c_str(), body.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    uids.push_back(c.uid);
  }
  site_->Dwell("gw1", "line", uids);
  const auto csv = admin.Get("/api/reports/visits.csv");
  ASSERT_EQ(csv->status, 200);
  for (const Case &c : cases) {
    const json tag = json::parse(admin.Get((std::string("/api/tags/") + c.uid).c_str())->body);
    EXPECT_EQ(tag["label"], c.label);
    EXPECT_EQ(tag["zone"], "lab");
    EXPECT_NE(csv->body.find(std::string(c.uid) + "," + c.inCsv + ",lab,"), std::string::npos)
        << csv->body;
  }
  EXPECT_EQ(json::parse(admin.Get("/api/zones")->body).size(), 3u) << "tables all still there";
}

// 张三 as a spreadsheet on a Chinese Windows saves it (GBK), not UTF-8.
const std::string kGbkLabel = "\xD5\xC5\xC8\xFD";

TEST_F(ZqsiteHttp, TextThatIsNotUtf8IsRefusedAtTheDoor) {
  auto admin = Client("admin");
  const auto csv = admin.Post(
      "/api/tags/import", "uid,label,group\r\n0000D00D," + kGbkLabel + ",staff\r\n", "text/csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 400) << csv->body;
  const std::string message = ErrorOf(csv)["message"];
  EXPECT_NE(message.find("line 2: byte \\xD5 is not UTF-8; save the file as UTF-8"),
            std::string::npos)
      << message;
  const auto put =
      admin.Put("/api/tags/0000D00D", R"({"label":")" + kGbkLabel + R"("})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 400) << put->body;
  EXPECT_EQ(admin.Get("/api/tags/0000D00D")->status, 404) << "nothing stored";
}

// A label stored before the door was there (an older version took such a
// file) reaches every event of its tag: the pipeline writes it with U+FFFD
// for the bad bytes and goes on, instead of stopping at the first event.
TEST_F(ZqsiteHttp, ALabelThatIsNotUtf8CannotStopThePipeline) {
  if (const char *storage = std::getenv("ZQSITE_TEST_STORAGE");
      storage != nullptr && std::string(storage) == "postgresql")
    GTEST_SKIP() << "PostgreSQL never held such text: it refuses it outright";
  site_->site().ImportTags({{"0000BEEF", 0, kGbkLabel, "staff"}}, "older version");
  auto view = Client("view");
  site_->Dwell("gw1", "line", {"0000BEEF"});
  const auto types = site_->EventTypes("0000BEEF");
  EXPECT_NE(std::find(types.begin(), types.end(), "entered"), types.end());
  const json tag = json::parse(view.Get("/api/tags/0000BEEF")->body);
  EXPECT_EQ(tag["zone"], "lab");
  EXPECT_EQ(tag["label"], "\uFFFD\uFFFD\uFFFD\uFFFD");
  // The events went out live and into storage, and later reads still count.
  bool gap = false;
  const auto live = site_->hub().After(0, std::chrono::milliseconds(0), gap);
  EXPECT_FALSE(live.empty());
  for (const auto &[id, text] : live)
    EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << text;
  site_->Dwell("gw2", "desk", {"0000BEEF"});
  EXPECT_EQ(json::parse(view.Get("/api/tags/0000BEEF")->body)["zone"], "office");
  EXPECT_EQ(site_->metrics().passErrors, 0u);
  EXPECT_EQ(site_->metrics().storageErrors, 0u);
}

} // namespace

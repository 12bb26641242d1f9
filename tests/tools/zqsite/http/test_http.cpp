// The HTTP side against a real server on loopback: credentials and roles
// on every route, sessions and CSRF, bad input, the OpenAPI document
// against the route table, and live events resumed with Last-Event-ID.
#include "http_fixture.h"

#include <set>

using namespace zqtest;
using nlohmann::json;

namespace {

TEST_F(ZqsiteHttp, NothingButHealthzAnswersWithoutCredentialsAndWrongOnesAreRefused) {
  auto anonymous = Client();
  auto wrong = Client();
  wrong.set_basic_auth("admin", "not-the-password");
  for (const auto &route : zqsite::HttpApi::Routes()) {
    if (!route.least) continue;
    if (route.path == "/api/events") continue; // a stream: below
    for (auto *c : {&anonymous, &wrong}) {
      const auto r = Call(*c, route.method, Concrete(route.path), "{}");
      ASSERT_TRUE(r) << route.path;
      EXPECT_EQ(r->status, 401) << route.method << " " << route.path;
      EXPECT_EQ(ErrorOf(r)["code"], "unauthorized");
    }
  }
  EXPECT_EQ(anonymous.Get("/api/events")->status, 401);
  const auto health = anonymous.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // No lease to compete for in the harness: always the active one.
  EXPECT_EQ(nlohmann::json::parse(health->body)["role"], "active");
  EXPECT_EQ(anonymous.Get("/nothing-here")->status, 404);
}

TEST_F(ZqsiteHttp, RolesDecideWhoMayDoWhat) {
  struct Case {
    const char *user, *method, *path, *body;
    int status;
  } cases[] = {
      {"view", "GET", "/api/zones", "", 200},
      {"view", "POST", "/api/alarms/1/ack", R"({"comment":"x"})", 403},
      {"op", "POST", "/api/alarms/1/ack", R"({"comment":"x"})", 404},
      {"view", "POST", "/api/muster", "", 403},
      {"op", "PUT", "/api/tags/0000BEEF", R"({"label":"x"})", 403},
      {"admin", "PUT", "/api/tags/0000BEEF", R"({"label":"来宾","group":"visitor"})", 200},
      {"op", "GET", "/api/audit", "", 403},
      {"admin", "GET", "/api/audit", "", 200},
      {"admin", "PUT", "/api/users/admin", R"({"role":"viewer"})", 409},
      {"admin", "PUT", "/api/users/night", R"({"role":"operator","password":"night-secret"})", 204},
      {"night", "POST", "/api/muster", "", 201},
      {"op", "POST", "/api/muster", "", 409},
      {"op", "POST", "/api/muster/end", "", 200},
      {"op", "POST", "/api/muster/end", "", 409},
      {"admin", "DELETE", "/api/users/night", "", 204},
      {"night", "GET", "/api/zones", "", 401},
  };
  for (const Case &c : cases) {
    auto client = Client(c.user);
    const auto r = Call(client, c.method, c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.user << " " << c.method << " " << c.path << ": " << r->body;
  }
}

TEST_F(ZqsiteHttp, BadInputGetsAClearErrorAndNothingChanges) {
  auto admin = Client("admin");
  struct Case {
    const char *method, *path, *body;
    int status;
    const char *says;
  } cases[] = {
      {"PUT", "/api/tags/0000BEEF", R"({"label":"x","colour":"red"})", 400,
       "unknown field 'colour'"},
      {"PUT", "/api/tags/0000BEEF", "not json", 400, "not a JSON object"},
      {"PUT", "/api/tags/0000BEEF", R"(["label"])", 400, "not a JSON object"},
      {"PUT", "/api/tags/0000BEEF", R"({"label":7})", 400, "'label'"},
      {"PUT", "/api/tags/not-hex", R"({"label":"x"})", 400, "hex UID"},
      {"PUT", "/api/tags/0000BEEF", R"({"from":"yesterday"})", 400, "'from'"},
      {"GET", "/api/tags/A7D966EB/visits?from=last%20week", "", 400, "'from'"},
      {"GET", "/api/alarms?state=burning", "", 400, "'state'"},
      {"GET", "/api/zones/nowhere/tags", "", 404, "nowhere"},
      {"GET", "/api/tags/DEADDEAD", "", 404, "DEADDEAD"},
      {"GET", "/api/reports/visits.csv?zone=nowhere", "", 404, "nowhere"},
      {"GET", "/api/events?last_event_id=abc", "", 400, "Last-Event-ID"},
      {"POST", "/api/alarms/99999999999999999999/ack", "{}", 404, "alarm"},
  };
  for (const Case &c : cases) {
    const auto r = Call(admin, c.method, c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    EXPECT_NE(ErrorOf(r)["message"].get<std::string>().find(c.says), std::string::npos) << r->body;
  }
  const auto big =
      admin.Put("/api/tags/0000BEEF", std::string(10000, ' ') + "{}", "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(ErrorOf(big)["code"], "too_large");
  EXPECT_EQ((*site_->site().Tag("0000BEEF"))["label"], "访客")
      << "nothing stored from bad requests";
  EXPECT_EQ(admin.Get("/healthz")->status, 200);
}

TEST_F(ZqsiteHttp, SessionCookieIsHttpOnlyStrictAndUnsafeMethodsNeedTheCsrfToken) {
  auto c = Client();
  const auto login =
      c.Post("/api/login", R"({"user":"op","password":"op-secret"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  const std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  const std::string csrf = json::parse(login->body)["csrf"];
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(c.Get("/api/zones", {{"Cookie", pair}})->status, 200);
  EXPECT_EQ(c.Post("/api/muster", {{"Cookie", pair}}, "", "application/json")->status, 403);
  EXPECT_EQ(
      c.Post("/api/muster", {{"Cookie", pair}, {"X-CSRF-Token", "guess"}}, "", "application/json")
          ->status,
      403);
  EXPECT_EQ(c.Post("/api/muster",
                   {{"Cookie", pair}, {"X-CSRF-Token", csrf}, {"Origin", "http://evil.example"}},
                   "", "application/json")
                ->status,
            403);
  EXPECT_EQ(
      c.Post("/api/muster", {{"Cookie", pair}, {"X-CSRF-Token", csrf}}, "", "application/json")
          ->status,
      201);
  EXPECT_EQ(
      c.Post("/api/logout", {{"Cookie", pair}, {"X-CSRF-Token", csrf}}, "", "application/json")
          ->status,
      204);
  EXPECT_EQ(c.Get("/api/zones", {{"Cookie", pair}})->status, 401);
  EXPECT_EQ(c.Post("/api/login", R"({"user":"op","password":"wrong"})", "application/json")->status,
            401);
}

TEST_F(ZqsiteHttp, OpenApiDocumentListsExactlyTheRoutes) {
  auto c = Client("view");
  const auto r = c.Get("/api/openapi.json");
  ASSERT_TRUE(r);
  const json doc = json::parse(r->body);
  std::set<std::pair<std::string, std::string>> documented, served;
  const auto routes = zqsite::HttpApi::Routes();
  for (const auto &[path, ops] : doc["paths"].items()) {
    for (const auto &[method, op] : ops.items()) {
      std::string m = method;
      for (auto &ch : m)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      documented.insert({m, path});
      const bool open = op.contains("security") && op["security"].empty();
      const auto route = std::find_if(routes.begin(), routes.end(), [&](const auto &x) {
        return x.method == m && x.path == path;
      });
      if (route == routes.end()) continue;
      EXPECT_EQ(open, !route->least.has_value()) << path;
      if (route->least) {
        EXPECT_EQ(op["x-role"], zqsite::RoleName(*route->least)) << path;
      }
    }
  }
  for (const auto &route : routes)
    served.insert({route.method, route.path});
  EXPECT_EQ(documented, served);
}

TEST_F(ZqsiteHttp, EndpointsShowWhatThePipelineKnows) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) site_->Advance(1);
    site_->Read("gw1", "line", {"A7D966EB"});
  }
  auto c = Client("view");
  const json zones = json::parse(c.Get("/api/zones")->body);
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[1], json({{"id", "lab"},
                            {"name", "实验室"},
                            {"kind", "area"},
                            {"count", 1},
                            {"capacity", 2},
                            {"blind", false}}));
  const json inLab = json::parse(c.Get("/api/zones/lab/tags")->body);
  ASSERT_EQ(inLab.size(), 1u);
  EXPECT_EQ(inLab[0]["label"], "张三");
  const json tag = json::parse(c.Get("/api/tags/a7d966eb")->body);
  EXPECT_EQ(tag["zone"], "lab");
  EXPECT_EQ(tag["since"], "2026-12-11T14:40:00.000Z");
  const json visits = json::parse(c.Get("/api/tags/A7D966EB/visits")->body);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0]["left"], nullptr);
  const auto csv = c.Get("/api/reports/visits.csv?zone=lab");
  EXPECT_EQ(csv->body,
            "uid,label,zone,entered,left\r\nA7D966EB,张三,lab,2026-12-11T14:40:00.000Z,\r\n");
  const std::string metrics = c.Get("/metrics")->body;
  for (const char *name :
       {"zqsite_messages_received_total{kind=\"reads\"}", "zqsite_repeats_dropped_total",
        "zqsite_read_gaps_total 0", "zqsite_tags_on_site 1",
        "zqsite_events_total{type=\"entered\"} 1", "zqsite_alarms{state=\"active\"}",
        "zqsite_ingest_latency_seconds_bucket"})
    EXPECT_NE(metrics.find(name), std::string::npos) << name;
  EXPECT_TRUE(json::parse(c.Get("/api/readers")->body).is_array());
}

// Reads an event stream until it has n events; returns their ids.
std::vector<std::int64_t> Stream(httplib::Client &c, const std::string &lastId, std::size_t n) {
  std::vector<std::int64_t> ids;
  std::string buffer;
  httplib::Headers headers;
  if (!lastId.empty()) headers.emplace("Last-Event-ID", lastId);
  c.Get("/api/events", headers, [&](const char *data, size_t len) {
    buffer.append(data, len);
    for (std::size_t at; (at = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, at + 2)) {
      const std::string block = buffer.substr(0, at);
      if (block.rfind("id: ", 0) == 0) ids.push_back(std::stoll(block.substr(4)));
    }
    return ids.size() < n;
  });
  if (ids.size() > n) ids.resize(n);
  return ids;
}

TEST_F(ZqsiteHttp, LiveEventsResumeWhereTheClientStopped) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) site_->Advance(1);
    site_->Read("gw1", "line", {"A7D966EB", "0000BEEF"});
  }
  // entered, entered, alarm so far
  auto c = Client("view");
  const auto first = Stream(c, "0", 2);
  ASSERT_EQ(first, (std::vector<std::int64_t>{1, 2}));
  const auto rest = Stream(c, "2", 1);
  ASSERT_EQ(rest, (std::vector<std::int64_t>{3}));
  // One that comes while the client watches.
  std::vector<std::int64_t> live;
  std::thread watcher([&] {
    auto w = Client("view");
    live = Stream(w, "3", 1);
  });
  site_->Advance(11); // both leave
  watcher.join();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], 4);
}

} // namespace

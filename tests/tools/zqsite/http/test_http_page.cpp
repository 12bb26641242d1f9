// What the dashboard needs from the HTTP side: its files without
// credentials and with the types a browser insists on, tag search, zone
// edits, the floor plan (with its own body limit and a sandboxed SVG),
// alarm history in pages, a registry import that is all or nothing, reader
// figures, and an event for each change so other pages refresh.
#include "http_fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zqtest;
using nlohmann::json;

namespace {

class ZqsitePage : public ZqsiteHttp {
protected:
  json Get(httplib::Client &c, const std::string &path) {
    const auto r = c.Get(path.c_str());
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  std::vector<std::string> Audit() {
    std::vector<std::string> out;
    for (const auto &row : site_->storage().Audit(INT64_MAX, 1000))
      out.push_back(row["action"]);
    return out;
  }
  bool HasEvent(const std::string &type) {
    const auto types = site_->EventTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
  }
  // What a restart would find (the API keeps serving the running site).
  zqsite::SavedState Saved() { return zqsite::OpenStorage(site_->config().storage.url)->Load(); }
  // Sends only the head of a request announcing a large body, and returns
  // what the server answers: it must refuse without waiting for the body.
  std::string HeadOnly(const std::string &path, std::size_t length, const std::string &type) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(api_->Port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
      close(fd);
      return "";
    }
    const std::string head = "PUT " + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Basic YWRtaW46YWRtaW4tc2VjcmV0\r\n"
                             "Content-Type: " +
                             type + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                             std::string(100, 'x');
    std::string answer;
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find("}}") != std::string::npos) break;
      }
    }
    close(fd);
    return answer;
  }
  // Keeps the tags in the lab long enough to enter it.
  void Dwell(const std::vector<std::string> &uids) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) site_->Advance(1);
      site_->Read("gw1", "line", uids);
    }
  }
};

TEST_F(ZqsitePage, PageFilesAnswerWithoutCredentialsWithTheirTypes) {
  auto anonymous = Client();
  struct Case {
    const char *path, *type, *cache;
  } cases[] = {
      {"/", "text/html", "no-cache"},
      {"/index.html", "text/html", "no-cache"},
      {"/app.js", "text/javascript", "no-cache"},
      {"/app.css", "text/css", "no-cache"},
      {"/chunk-3F2A.js", "text/javascript", "max-age=31536000"},
  };
  for (const Case &c : cases) {
    const auto r = anonymous.Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(c.type, 0), 0u)
        << c.path << ": " << r->get_header_value("Content-Type");
    EXPECT_NE(r->get_header_value("Cache-Control").find(c.cache), std::string::npos) << c.path;
  }
  const auto refused = anonymous.Get("/api/zones");
  EXPECT_EQ(refused->status, 401) << "the API still needs credentials";
  EXPECT_TRUE(refused->has_header("WWW-Authenticate")) << "a script is asked for Basic";
  // The page's fetch() must get its 401 without a challenge, or the browser
  // shows its own password dialog instead of the page's login form.
  const auto fromPage = anonymous.Get("/api/session", {{"Sec-Fetch-Mode", "cors"}});
  EXPECT_EQ(fromPage->status, 401);
  EXPECT_FALSE(fromPage->has_header("WWW-Authenticate"));
  EXPECT_EQ(anonymous.Get("/../site.db")->status, 404);
}

TEST_F(ZqsitePage, TagSearchMatchesUidPrefixOrLabelAndPagesTheRegistry) {
  auto admin = Client("admin");
  ASSERT_EQ(
      admin.Put("/api/tags/00000A01", R"({"label":"Pump 7","group":"asset"})", "application/json")
          ->status,
      200);
  auto view = Client("view");
  struct Case {
    const char *query;
    std::vector<std::string> uids;
  } cases[] = {
      {"", {"00000A01", "0000BEEF", "0000CAFE", "A7D966EB"}},
      {"?q=a7d", {"A7D966EB"}},
      {"?q=0000", {"00000A01", "0000BEEF", "0000CAFE"}},
      {"?q=%E8%AE%BF", {"0000BEEF"}}, // 访, in a label
      {"?q=pump", {"00000A01"}},      // a label, any case
      {"?q=nobody", {}},
      {"?limit=2", {"00000A01", "0000BEEF"}},
      {"?limit=2&cursor=0000BEEF", {"0000CAFE", "A7D966EB"}},
  };
  for (const Case &c : cases) {
    const json list = Get(view, std::string("/api/tags") + c.query);
    std::vector<std::string> uids;
    for (const auto &t : list)
      uids.push_back(t["uid"]);
    EXPECT_EQ(uids, c.uids) << c.query;
  }
  EXPECT_EQ(Get(view, "/api/tags?q=a7d")[0],
            json({{"uid", "A7D966EB"}, {"label", "张三"}, {"group", "staff"}}));
  for (const char *bad : {"/api/tags?limit=0", "/api/tags?limit=5000", "/api/tags?limit=x"}) {
    const auto r = view.Get(bad);
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_NE(ErrorOf(r)["message"].get<std::string>().find("'limit'"), std::string::npos);
  }
}

TEST_F(ZqsitePage, AnAdminRenamesAZoneAndSetsItsCapacity) {
  auto admin = Client("admin");
  struct Case {
    const char *user, *path, *body;
    int status;
    const char *says; // in the error, or empty
  } cases[] = {
      {"view", "/api/zones/lab", R"({"name":"x"})", 403, "admin"},
      {"op", "/api/zones/lab", R"({"name":"x"})", 403, "admin"},
      {"admin", "/api/zones/nowhere", R"({"name":"x"})", 404, "nowhere"},
      {"admin", "/api/zones/lab", R"({"readers":["gw9/x"]})", 400, "'readers'"},
      {"admin", "/api/zones/lab", R"({"capacity":0})", 400, "'capacity'"},
      {"admin", "/api/zones/lab", R"({"capacity":"ten"})", 400, "'capacity'"},
      {"admin", "/api/zones/lab", R"({"name":""})", 400, "'name'"},
      {"admin", "/api/zones/lab", R"({"name":"化学实验室","capacity":5})", 200, ""},
      {"admin", "/api/zones/gate", R"({"capacity":null})", 200, ""},
  };
  for (const Case &c : cases) {
    auto client = Client(c.user);
    const auto r = client.Put(c.path, c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.user << " " << c.path << " " << c.body << ": " << r->body;
    if (*c.says != 0) {
      EXPECT_NE(ErrorOf(r)["message"].get<std::string>().find(c.says), std::string::npos)
          << r->body;
    }
  }
  EXPECT_EQ(Get(admin, "/api/zones")[0]["capacity"], nullptr);
  // Only the name: the capacity stays.
  const auto renamed = admin.Put("/api/zones/lab", R"({"name":"化学室"})", "application/json");
  ASSERT_EQ(renamed->status, 200);
  EXPECT_EQ(json::parse(renamed->body)["capacity"], 5);
  const json lab = Get(admin, "/api/zones")[1];
  EXPECT_EQ(lab["name"], "化学室");
  EXPECT_EQ(lab["capacity"], 5);
  EXPECT_EQ(Audit(), (std::vector<std::string>{"zone.put", "zone.put", "zone.put"}));
  EXPECT_TRUE(HasEvent("zone"));
  const auto saved = Saved().zoneEdits;
  const auto kept =
      std::find_if(saved.begin(), saved.end(), [](const auto &z) { return z.id == "lab"; });
  ASSERT_NE(kept, saved.end()) << "kept for a restart";
  EXPECT_EQ(kept->name, "化学室");
  EXPECT_EQ(kept->capacity, 5);
}

TEST_F(ZqsitePage, FloorPlanShapesAreCheckedAndKept) {
  auto admin = Client("admin");
  EXPECT_EQ(Get(admin, "/api/plan"),
            json({{"image", nullptr}, {"width", 0}, {"height", 0}, {"shapes", json::array()}}));
  struct Case {
    const char *body;
    const char *says;
  } bad[] = {
      {R"({"width":800,"height":600,"shapes":[{"zone":"nowhere","points":[[0,0],[1,0],[1,1]]}]})",
       "'nowhere'"},
      {R"({"width":800,"height":600,"shapes":[{"zone":"lab","points":[[0,0],[1,0]]}]})", "'lab'"},
      {R"({"width":800,"height":600,"shapes":[{"zone":"lab","points":[[0,0],[1,"a"],[1,1]]}]})",
       "[x, y]"},
      {R"({"width":-1,"height":600,"shapes":[]})", "'width'"},
      {R"({"width":800,"height":600})", "'shapes'"},
      {R"({"width":800,"height":600,"shapes":[],"scale":2})", "'scale'"},
      {R"([1,2])", "JSON object"},
  };
  for (const Case &c : bad) {
    const auto r = admin.Put("/api/plan", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_NE(ErrorOf(r)["message"].get<std::string>().find(c.says), std::string::npos) << r->body;
  }
  const std::string good =
      R"({"width":800,"height":600,"shapes":[{"zone":"lab","points":[[10,10],[200,10],[200,150],[10,150]]}]})";
  EXPECT_EQ(Client("op").Put("/api/plan", good, "application/json")->status, 403);
  const auto put = admin.Put("/api/plan", good, "application/json");
  ASSERT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(json::parse(put->body)["shapes"][0]["zone"], "lab");
  EXPECT_EQ(Audit(), (std::vector<std::string>{"plan.put"}));
  EXPECT_TRUE(HasEvent("plan"));
  const auto saved = Saved().plan;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->shapes.size(), 1u);
  EXPECT_EQ(saved->width, 800);
}

TEST_F(ZqsitePage, PlanImageHasItsOwnBodyLimitAndAnSvgIsSandboxed) {
  auto admin = Client("admin");
  // Larger than max_body_bytes (4096 here), which still holds for JSON.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(70000, 'p');
  const auto put = admin.Put("/api/plan/image", png, "image/png");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(json::parse(put->body)["image"], "/api/plan/image");
  const auto got = Client("view").Get("/api/plan/image");
  EXPECT_EQ(got->body, png);
  EXPECT_EQ(got->get_header_value("Content-Type"), "image/png");
  const auto bigJson = admin.Put("/api/plan", std::string(70000, ' ') + "{}", "application/json");
  EXPECT_EQ(bigJson->status, 413);
  EXPECT_EQ(ErrorOf(bigJson)["code"], "too_large");

  struct Case {
    const char *user, *type;
    std::size_t bytes;
    int status;
  } cases[] = {
      {"admin", "image/gif", 100, 400},
      {"admin", "application/json", 100, 400},
      {"op", "image/png", 100, 403},
  };
  for (const Case &c : cases) {
    auto client = Client(c.user);
    const auto r = client.Put("/api/plan/image", std::string(c.bytes, 'x'), c.type);
    ASSERT_TRUE(r) << c.type;
    EXPECT_EQ(r->status, c.status) << c.user << " " << c.type << " " << c.bytes;
    EXPECT_TRUE(ErrorOf(r).contains("code"));
  }
  for (const auto &[path, length, type] :
       {std::tuple{"/api/plan/image", 10 * 1024 * 1024 + 1, "image/png"},
        std::tuple{"/api/plan", 70000, "application/json"}}) {
    const std::string answer = HeadOnly(path, static_cast<std::size_t>(length), type);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << path << ": " << answer.substr(0, 80);
    EXPECT_NE(answer.find("too_large"), std::string::npos) << path;
  }
  EXPECT_EQ(Client("view").Get("/api/plan/image")->body, png) << "refused uploads changed nothing";

  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
  ASSERT_EQ(admin.Put("/api/plan/image", svg, "image/svg+xml; charset=utf-8")->status, 200);
  const auto served = Client("view").Get("/api/plan/image");
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(served->get_header_value("Content-Security-Policy").rfind("sandbox", 0), 0u);
  EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(Audit(), (std::vector<std::string>{"plan.image", "plan.image"}));
}

TEST_F(ZqsitePage, AlarmHistoryComesInPagesNewestFirst) {
  auto admin = Client("admin");
  const std::vector<std::string> visitors = {"0000BEE1", "0000BEE2", "0000BEE3", "0000BEE4"};
  std::string csv = "uid,label,group\n";
  for (const auto &uid : visitors)
    csv += uid + ",Visitor " + uid.substr(7) + ",visitor\n";
  ASSERT_EQ(admin.Post("/api/tags/import", csv, "text/csv")->status, 200);
  Dwell(visitors);
  auto op = Client("op");
  const json active = Get(op, "/api/alarms?state=active");
  ASSERT_EQ(active.size(), 4u) << active;
  std::vector<std::int64_t> ids;
  for (const auto &a : active)
    ids.push_back(a["id"]);
  std::sort(ids.begin(), ids.end());
  for (const auto id : ids)
    ASSERT_EQ(op.Post(("/api/alarms/" + std::to_string(id) + "/ack").c_str(),
                      R"({"comment":"escorted"})", "application/json")
                  ->status,
              204);
  const auto page = [&](const std::string &query) {
    std::vector<std::int64_t> out;
    for (const auto &a : Get(op, "/api/alarms?state=acknowledged" + query))
      out.push_back(a["id"]);
    return out;
  };
  EXPECT_EQ(page("&limit=2"), (std::vector<std::int64_t>{ids[3], ids[2]}));
  EXPECT_EQ(page("&limit=2&before=" + std::to_string(ids[2])),
            (std::vector<std::int64_t>{ids[1], ids[0]}));
  EXPECT_EQ(page("&before=" + std::to_string(ids[0])), std::vector<std::int64_t>{});
  EXPECT_EQ(page("").size(), 4u);
  EXPECT_EQ(op.Get("/api/alarms?state=cleared&before=x")->status, 400);
  EXPECT_EQ(op.Get("/api/alarms?state=cleared&limit=-1")->status, 400);
  EXPECT_EQ(Get(op, "/api/alarms?state=acknowledged&limit=1")[0]["comment"], "escorted");
}

TEST_F(ZqsitePage, RegistryImportIsAllOrNothingAndNamesTheLine) {
  auto admin = Client("admin");
  struct Case {
    const char *csv;
    const char *says;
  } bad[] = {
      {"uid,label,group\n00000B01,Ann,staff\nnot-hex,Bob,staff\n", "line 3: 'not-hex'"},
      {"00000B01,Ann,staff\n00000B02,Bob\n", "line 2: needs uid,label,group"},
      {"00000B01,\"Ann,staff\n", "line 1: a quote is not closed"},
      {"00000B01,Ann,staff,someday\n", "line 1: 'someday'"},
      {"uid,label,group\n", "no rows"},
  };
  for (const Case &c : bad) {
    const auto r = admin.Post("/api/tags/import", c.csv, "text/csv");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.csv;
    EXPECT_NE(ErrorOf(r)["message"].get<std::string>().find(c.says), std::string::npos) << r->body;
  }
  EXPECT_EQ(admin.Get("/api/tags/00000B01")->status, 404) << "nothing from a refused import";
  EXPECT_EQ(Client("op").Post("/api/tags/import", "00000B01,Ann,staff\n", "text/csv")->status, 403);
  EXPECT_EQ(admin.Post("/api/tags/import", "00000B01,Ann,staff\n", "application/json")->status,
            400);
  EXPECT_EQ(Audit(), std::vector<std::string>{});

  const auto ok = admin.Post("/api/tags/import",
                             "\xEF\xBB\xBFuid,label,group,from\r\n"
                             "00000b01,\"Smith, Ann\",staff,\r\n"
                             "00000B02,\"=cmd \"\"x\"\"\",visitor,2026-12-01\r\n",
                             "text/csv");
  ASSERT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(json::parse(ok->body)["imported"], 2);
  EXPECT_EQ(Get(admin, "/api/tags/00000B01")["label"], "Smith, Ann");
  EXPECT_EQ(Get(admin, "/api/tags/00000B02")["label"], "=cmd \"x\"");
  EXPECT_EQ(Audit(), std::vector<std::string>{"tag.import"});
  EXPECT_TRUE(HasEvent("registry"));
  std::size_t kept = 0;
  for (const auto &row : Saved().registry)
    kept += row.uid == "00000B01" || row.uid == "00000B02";
  EXPECT_EQ(kept, 2u);
}

TEST_F(ZqsitePage, ReadersShowReadRateLastErrorAndStaleness) {
  site_->Publish("zq83k/gw1/bridge/state", "online", true);
  site_->Publish("zq83k/gw1/readers/line/availability", "online", true);
  site_->Publish("zq83k/gw1/readers/line/status",
                 R"({"state":"online","last_error":"checksum mismatch","reads":9})");
  site_->Publish("zq83k/gw1/readers/yard/status", "not json");
  for (int i = 0; i <= 10; ++i) {
    if (i > 0) site_->Advance(1);
    site_->Read("gw1", "line", {"A7D966EB", "0000CAFE"});
  }
  site_->Settle();
  auto view = Client("view");
  const auto reader = [&] {
    const json gws = Get(view, "/api/readers");
    for (const auto &gw : gws)
      for (const auto &r : gw["readers"])
        if (gw["gw"] == "gw1" && r["reader"] == "line") return r;
    return json();
  };
  json line = reader();
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["state"], "online");
  EXPECT_EQ(line["last_error"], "checksum mismatch");
  // 2 tags a message, one message a second, over a 10 s window.
  ASSERT_TRUE(line["reads_per_s"].is_number()) << line;
  EXPECT_NEAR(line["reads_per_s"].get<double>(), 2.0, 0.25);
  site_->Advance(31); // stale_after_s is 30: online, but silent
  line = reader();
  EXPECT_EQ(line["state"], "stale");
  EXPECT_EQ(line["reads_per_s"], 0.0);
  site_->Publish("zq83k/gw1/readers/line/availability", "offline", true);
  site_->Settle();
  EXPECT_EQ(reader()["state"], "offline");
  EXPECT_TRUE(HasEvent("reader"));
  EXPECT_GE(site_->metrics().messagesRejected.load(), 1u) << "the status that was not JSON";
}

TEST_F(ZqsitePage, UsersSayWhichComeFromTheConfigurationFile) {
  auto admin = Client("admin");
  ASSERT_EQ(admin
                .Put("/api/users/night", R"({"role":"operator","password":"night-secret"})",
                     "application/json")
                ->status,
            204);
  const json users = Get(admin, "/api/users");
  std::map<std::string, bool> fromConfig;
  for (const auto &u : users)
    fromConfig[u["name"]] = u["from_config"];
  EXPECT_EQ(fromConfig, (std::map<std::string, bool>{
                            {"admin", true}, {"night", false}, {"op", true}, {"view", true}}));
}

TEST_F(ZqsitePage, VisitsCsvFiltersByTag) {
  Dwell({"A7D966EB", "0000CAFE"});
  auto view = Client("view");
  const auto csv = view.Get("/api/reports/visits.csv?uid=a7d966eb");
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->body,
            "uid,label,zone,entered,left\r\nA7D966EB,张三,lab,2026-12-11T14:40:00.000Z,\r\n");
  EXPECT_EQ(view.Get("/api/reports/visits.csv?uid=zz")->status, 400);
}

} // namespace

namespace {

TEST_F(ZqsitePage, SessionsOutliveARestartAndEndWithLogoutOrTheirUser) {
  auth_.SetSessionSink([this](const zqsite::SessionRow &row) { site_->site().SaveSession(row); });
  ASSERT_EQ(Client("admin")
                .Put("/api/users/night", R"({"role":"operator","password":"night-secret"})",
                     "application/json")
                ->status,
            204);
  auto c = Client();
  std::map<std::string, std::string> cookie;
  for (const char *user : {"op", "night"}) {
    const auto login = c.Post(
        "/api/login", json({{"user", user}, {"password", std::string(user) + "-secret"}}).dump(),
        "application/json");
    ASSERT_EQ(login->status, 200);
    const std::string set = login->get_header_value("Set-Cookie");
    cookie[user] = set.substr(0, set.find(';'));
  }
  const auto saved = Saved().sessions;
  ASSERT_EQ(saved.size(), 2u);
  for (const auto &row : saved)
    EXPECT_EQ(cookie[row.user].find(row.tokenHash), std::string::npos) << "only a hash is stored";

  // What a restarted zqsite does with them.
  const auto restarted = [&] {
    auto auth = std::make_unique<zqsite::Auth>();
    const std::string file = site_->dir.Write("op2.pw", "op-secret\n");
    chmod(file.c_str(), 0600);
    EXPECT_EQ(auth->AddConfigUser({"op", zqsite::Role::Operator, file, 0}), "");
    const auto state = Saved();
    for (const auto &u : state.users)
      auth->AddStoredUser(u);
    for (const auto &s : state.sessions)
      auth->AddStoredSession(s);
    return auth;
  };
  auto after = restarted();
  const auto op = after->Session(cookie["op"]);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->user, "op");
  EXPECT_TRUE(after->Session(cookie["night"]));
  EXPECT_FALSE(after->Session("zqsite_session=0123456789abcdef"));

  const auto session = auth_.Session(cookie["op"]);
  ASSERT_TRUE(session);
  EXPECT_EQ(c.Post("/api/logout", {{"Cookie", cookie["op"]}, {"X-CSRF-Token", session->csrf}}, "",
                   "application/json")
                ->status,
            204);
  EXPECT_EQ(Client("admin").Delete("/api/users/night")->status, 204);
  EXPECT_TRUE(Saved().sessions.empty());
  after = restarted();
  EXPECT_FALSE(after->Session(cookie["op"]));
  EXPECT_FALSE(after->Session(cookie["night"]));
}

} // namespace

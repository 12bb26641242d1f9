// zqsite's read side at the sizes a large site reaches:
//   - GET /api/zones and one zone's tag list with 100,000 tags on site
//     (spread over 100 zones): as the handlers build them (Site::Zones,
//     Site::ZoneTags) and as a client gets them over HTTP on loopback;
//   - a tag's visits over 30 days with 10,000,000 visits in SQLite (5,000
//     tags, 2,000 visits each): through the storage query the API uses, and
//     as GET /api/tags/{uid}/visits.
// The databases are built in temporary directories (the visits in large
// transactions of prepared inserts) and removed at the end. Goals: under
// 5 ms and under 50 ms.
//   build-rel/bench/bench_site_queries [--visits N]
#include "http/auth.h"
#include "http/http_api.h"
#include "site_metrics.h"
#include "state/event_hub.h"
#include "state/site.h"
#include "storage/sqlite_storage.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace zqsite;

namespace {

constexpr int kZones = 100;
constexpr int kTagsOnSite = 100000;
constexpr std::int64_t kNow = 1797000000000;

std::string Uid(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", i);
  return buf;
}

struct LiveSite {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "zqsite-bench-live";
  SiteConfig config;
  std::unique_ptr<Storage> storage;
  EventHub hub;
  SiteMetrics metrics;
  std::unique_ptr<Site> site;

  LiveSite() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config.storage.url = "sqlite://" + (dir / "site.db").string();
    for (int z = 0; z < kZones; ++z) {
      ZoneConfig zone;
      zone.id = "z" + std::to_string(z);
      zone.name = zone.id;
      zone.readers = {"gw/r" + std::to_string(z)};
      zone.enterAfterS = 0;
      config.zones.push_back(zone);
    }
    storage = OpenStorage(config.storage.url);
    site = std::make_unique<Site>(config, *storage, hub, metrics, [] { return kNow; });
    std::thread runner([&] { site->Run({}); });
    std::int64_t seq = 0;
    for (int z = 0; z < kZones; ++z) {
      std::string tags;
      for (int i = z; i < kTagsOnSite; i += kZones)
        tags += std::string(tags.empty() ? "" : ",") + "{\"uid\":\"" + Uid(i) + "\",\"n\":1}";
      site->Post({"zq83k/gw/readers/r" + std::to_string(z) + "/reads",
                  "{\"gw\":\"gw\",\"reader\":\"r" + std::to_string(z) +
                      "\",\"seq\":" + std::to_string(++seq) + ",\"ts_ms\":" + std::to_string(kNow) +
                      ",\"tags\":[" + tags + "]}"});
    }
    site->RequestStop();
    runner.join();
  }
  ~LiveSite() {
    site.reset();
    storage.reset();
    std::filesystem::remove_all(dir);
  }
};

// The HTTP side in front of a site, with one viewer (bench / bench-secret)
// and a client that keeps its connection, as the dashboard's browser does.
struct HttpFront {
  Auth auth;
  std::unique_ptr<HttpApi> api;
  std::thread server;
  std::unique_ptr<httplib::Client> client;

  HttpFront(Site &site, EventHub &hub, const std::filesystem::path &dir) {
    const auto pw = dir / "bench.pw";
    std::ofstream(pw) << "bench-secret\n";
    std::filesystem::permissions(pw, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
    auth.AddConfigUser({"bench", Role::Viewer, pw.string(), 0});
    HttpSettings http;
    http.port = 0;
    api = std::make_unique<HttpApi>(http, site, auth, hub);
    api->Bind();
    server = std::thread([this] { api->Run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", api->Port());
    client->set_keep_alive(true);
    client->set_basic_auth("bench", "bench-secret");
    // The first request checks the password against its argon2id hash
    // (on purpose slow); later ones are checked against a keyed digest.
    client->Get("/healthz");
    client->Get("/api/session");
  }
  ~HttpFront() {
    client.reset();
    api->Stop();
    server.join();
  }
  // The body's size, or an error on the benchmark.
  std::size_t Get(benchmark::State &state, const std::string &path) {
    const auto r = client->Get(path.c_str());
    if (!r || r->status != 200) {
      state.SkipWithError(("GET " + path + " failed").c_str());
      return 0;
    }
    return r->body.size();
  }
};

LiveSite &Live() {
  static LiveSite live;
  return live;
}

void BM_Zones(benchmark::State &state) {
  Site &site = *Live().site;
  if (site.Zones()[0]["count"] != kTagsOnSite / kZones)
    state.SkipWithError("tags not in their zones");
  for (auto _ : state)
    benchmark::DoNotOptimize(site.Zones().dump());
}
BENCHMARK(BM_Zones)->Unit(benchmark::kMillisecond);

void BM_ZoneTags(benchmark::State &state) {
  Site &site = *Live().site;
  for (auto _ : state)
    benchmark::DoNotOptimize(site.ZoneTags("z42")->dump());
}
BENCHMARK(BM_ZoneTags)->Unit(benchmark::kMillisecond);

HttpFront &LiveHttp() {
  static HttpFront front(*Live().site, Live().hub, Live().dir);
  return front;
}

void BM_HttpGet(benchmark::State &state, const char *path) {
  HttpFront &http = LiveHttp();
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = http.Get(state, path);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_HttpGet, zones, "/api/zones")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HttpGet, zone_tags, "/api/zones/z42/tags")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct History {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "zqsite-bench-history";
  std::unique_ptr<Storage> storage;
  static constexpr int kTags = 5000;

  explicit History(std::int64_t visits) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    storage = OpenStorage("sqlite://" + (dir / "site.db").string());
    const std::int64_t perTag = visits / kTags;
    const std::int64_t span = 30 * kMsPerDay / perTag; // one visit after another over 30 days
    std::int64_t id = 0;
    Changes batch;
    for (std::int64_t k = 0; k < perTag; ++k) {
      for (int t = 0; t < kTags; ++t) {
        const std::int64_t entered = kNow - 30 * kMsPerDay + k * span;
        batch.visitOpens.push_back({++id, Uid(t), "z" + std::to_string(t % kZones), entered});
        batch.visitCloses.push_back({id, entered + span / 2});
      }
      if (batch.visitOpens.size() >= 200000) {
        storage->Commit(batch);
        batch = Changes{};
      }
    }
    storage->Commit(batch);
  }
  ~History() {
    storage.reset();
    std::filesystem::remove_all(dir);
  }
};

History &TenMillion();

std::int64_t g_visits = 10000000;

History &TenMillion() {
  static History history(g_visits);
  return history;
}

void BM_TagVisits30Days(benchmark::State &state) {
  History &history = TenMillion();
  int t = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    VisitQuery q{Uid(t++ % History::kTags), "", kNow - 30 * kMsPerDay, kNow + 1, 100000};
    rows = 0;
    history.storage->Visits(q, [&](const Visit &v) {
      benchmark::DoNotOptimize(v.enteredMs);
      ++rows;
      return true;
    });
  }
  state.counters["visits_per_tag"] = static_cast<double>(rows);
}
BENCHMARK(BM_TagVisits30Days)->Unit(benchmark::kMillisecond);

// The same through the API: a site on that database, asked over HTTP.
void BM_HttpTagVisits30Days(benchmark::State &state) {
  History &history = TenMillion();
  static SiteConfig config;
  static EventHub hub;
  static SiteMetrics metrics;
  static Site site(config, *history.storage, hub, metrics, [] { return kNow; });
  static HttpFront http(site, hub, history.dir);
  const std::string from =
      "?from=" + std::to_string(kNow - 30 * kMsPerDay) + "&to=" + std::to_string(kNow + 1);
  int t = 0;
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = http.Get(state, "/api/tags/" + Uid(t++ % History::kTags) + "/visits" + from);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HttpTagVisits30Days)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--visits") g_visits = std::stoll(argv[i + 1]);
  }
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--visits") {
      ++i;
      continue;
    }
    rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

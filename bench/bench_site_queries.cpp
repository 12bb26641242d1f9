// zqsite's read side at the sizes a large site reaches:
//   - GET /api/zones and one zone's tag list with 100,000 tags on site
//     (spread over 100 zones), as the handlers build them (Site::Zones,
//     Site::ZoneTags);
//   - a tag's visits over 30 days with 10,000,000 visits in SQLite (5,000
//     tags, 2,000 visits each), through the storage query the API uses.
// The database is built once in a temporary directory (a minute or two)
// and removed at the end. Goals: under 5 ms and under 50 ms.
//   build/bench/bench_site_queries [--visits N]
#include "event_hub.h"
#include "site.h"
#include "site_metrics.h"
#include "sqlite_storage.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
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

std::int64_t g_visits = 10000000;

void BM_TagVisits30Days(benchmark::State &state) {
  static History history(g_visits);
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

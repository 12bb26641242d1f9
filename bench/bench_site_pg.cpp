// zqsite's read side on PostgreSQL at the size a large site keeps: 30 days
// of visits, 50,000,000 of them (25,000 tags, 2,000 visits each, one after
// another, the last still open; 100 zones), in day partitions as zqsite
// writes them. Through the storage queries the API uses:
//   - a tag's visits over 30 days (GET /api/tags/{uid}/visits);
//   - a zone's occupants now: the visits open in it.
// The rows are generated on the server (INSERT ... SELECT generate_series),
// into the database given, which should be empty; --keep skips the fill
// when it is already done. Goal: each query under 50 ms.
//   bench_site_pg --pg postgresql://USER@127.0.0.1:PORT/DB [--visits N] [--keep]
#include "storage/pg_schema.h"
#include "storage/storage.h"

#include <benchmark/benchmark.h>
#include <pqxx/pqxx>

#include <chrono>
#include <cstdio>
#include <string>

using namespace zqsite;

namespace {

constexpr int kZones = 100;
constexpr int kTags = 25000;
constexpr std::int64_t kNow = 1797000000000;
constexpr std::int64_t kSpanMs = 30 * kMsPerDay;

std::string g_url;
std::int64_t g_visits = 50000000;
bool g_keep = false;

std::string Uid(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", i);
  return buf;
}

void Fill() {
  pqxx::connection c(g_url);
  const std::int64_t perTag = g_visits / kTags;
  const std::int64_t step = kSpanMs / perTag;
  const std::int64_t first = kNow - kSpanMs;
  {
    pqxx::work w(c);
    for (std::int64_t d = pg::PartitionDay(first); d <= pg::PartitionDay(kNow) + 1; ++d) {
      for (const char *table : pg::kDayTables)
        w.exec0(pg::CreatePartitionSql(table, d));
    }
    w.commit();
  }
  // Row i: tag i % kTags, its (i / kTags)th visit; half the step inside.
  const std::int64_t chunk = 2000000;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t from = 0; from < perTag * kTags; from += chunk) {
    pqxx::work w(c);
    w.exec_params0(
        "INSERT INTO visits(id, uid, zone, entered_ms, left_ms) "
        "SELECT i + 1, lpad(upper(to_hex((i % $1)::int)), 8, '0'), 'z' || ((i % $1) % $2), "
        "$3 + (i / $1) * $4, CASE WHEN i / $1 = $5 - 1 THEN NULL ELSE $3 + (i / $1) * $4 + $4 / 2 "
        "END FROM generate_series($6::bigint, $7::bigint) AS i",
        std::int64_t{kTags}, std::int64_t{kZones}, first, step, perTag, from,
        std::min(from + chunk, perTag * kTags) - 1);
    w.commit();
    std::fprintf(stderr, "\rfilled %lld visits",
                 static_cast<long long>(std::min(from + chunk, perTag * kTags)));
  }
  pqxx::nontransaction(c).exec("VACUUM ANALYZE visits");
  std::fprintf(stderr, " in %.0f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

Storage &Db() {
  static std::unique_ptr<Storage> storage = [] {
    auto s = OpenStorage(g_url);
    if (!g_keep) Fill();
    return s;
  }();
  return *storage;
}

void BM_PgTagVisits30Days(benchmark::State &state) {
  Storage &db = Db();
  int t = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    VisitQuery q{Uid((t += 7919) % kTags), "", kNow - kSpanMs, kNow + 1, 100000};
    rows = 0;
    db.Visits(q, [&](const Visit &v) {
      benchmark::DoNotOptimize(v.enteredMs);
      ++rows;
      return true;
    });
  }
  state.counters["visits_per_tag"] = static_cast<double>(rows);
}
BENCHMARK(BM_PgTagVisits30Days)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PgZoneOccupants(benchmark::State &state) {
  Storage &db = Db();
  int z = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    VisitQuery q{"", "z" + std::to_string(z++ % kZones), kNow, kNow + 1, 0};
    rows = 0;
    db.Visits(q, [&](const Visit &v) {
      rows += v.leftMs ? 0 : 1;
      return true;
    });
  }
  state.counters["occupants"] = static_cast<double>(rows);
}
BENCHMARK(BM_PgZoneOccupants)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pg" && i + 1 < argc)
      g_url = argv[++i];
    else if (a == "--visits" && i + 1 < argc)
      g_visits = std::stoll(argv[++i]);
    else if (a == "--keep")
      g_keep = true;
    else
      rest.push_back(argv[i]);
  }
  if (g_url.empty()) {
    std::fprintf(stderr, "bench_site_pg: --pg postgresql://... is required\n");
    return 2;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

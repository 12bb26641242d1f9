// zqsite under a whole site's reads: 5,000 tags, each heard by the 3
// readers of its zone once a second (15,000 reads/s), published as the
// gateways publish them (one reads message per reader every 100 ms, QoS 1)
// on a real mosquitto, to the zqsite program. Measured over the window:
//   - zqsite's processor time as a share of one core, and its peak memory;
//   - from a reads message's publication to its event on /api/events: a
//     few of the tags (probes) move to the next zone every second, and the
//     first message that has a probe heard in its new zone is timed to the
//     "moved" event that the SSE stream brings.
// Goals on the 2-core build machine: under 50 % of one core, p99 under
// 200 ms.
// zqsite stores in SQLite, or with --pg in PostgreSQL: a throwaway cluster
// that the benchmark starts (tests/support/pg_cluster.sh), whose processor
// time over the window is measured beside zqsite's.
//   build-rel/bench/bench_site_ingest [--seconds=30] [--tags=5000] [--pg]
#include "broker.h"
#include "gate_process.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zqtest;
using Clock = std::chrono::steady_clock;

namespace {

int g_seconds = 30;
int g_tags = 5000;
bool g_pg = false;
constexpr int kZones = 34;         // 3 readers each: 102 readers
constexpr int kReadersPerZone = 3; // every tag heard by all three
constexpr int kGateways = 6;       // 17 readers on each
constexpr int kProbes = 20;        // tags that move on every second
constexpr int kSlicesPerSecond = 10;

std::string Uid(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", 0x10000000 + i);
  return buf;
}

// Reader r of zone z: on gateway (z * 3 + r) % kGateways, named zZrR.
std::string Gateway(int z, int r) {
  return std::string("gw").append(std::to_string((z * kReadersPerZone + r) % kGateways));
}
std::string Reader(int z, int r) {
  return std::string("z").append(std::to_string(z)).append("r").append(std::to_string(r));
}

std::string SiteYaml(const std::string &brokerUrl, int httpPort, const std::string &dir,
                     const std::string &storageUrl) {
  std::string y = "site_id: bench\nlog_level: warning\nexit_after_s: 600\n"
                  "broker: { url: \"" +
                  brokerUrl +
                  "\", base: zq83k }\nhttp: { listen: \"127.0.0.1:" + std::to_string(httpPort) +
                  "\" }\nstorage: { url: \"" + storageUrl +
                  "\" }\nusers:\n  - { name: bench, role: viewer, password_file: " + dir +
                  "/bench.pw }\nzones:\n";
  for (int z = 0; z < kZones; ++z) {
    y += "  - { id: z" + std::to_string(z) + ", readers: [";
    for (int r = 0; r < kReadersPerZone; ++r)
      y += (r ? ", " : "") + Gateway(z, r) + "/" + Reader(z, r);
    // Heard by three readers of one zone: no hysteresis needed to keep a
    // tag in place, and a probe's move shows at its first read.
    y += "], enter_after_s: 0, exit_after_s: 30 }\n";
  }
  return y;
}

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct ProcessFigures {
  double cpuSeconds = 0; // user + system
  double hwmMb = 0;
};

// /proc/<pid>/stat from its third field (state) on, so that field n of
// proc(5) is at n - 3; empty once the process is gone.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {};
  std::istringstream in(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; in >> f;)
    fields.push_back(f);
  return fields;
}

// Fields first..last of proc(5) (utime 14, stime 15, cutime 16, cstime 17)
// in seconds.
double StatSeconds(const std::vector<std::string> &fields, int first, int last) {
  double ticks = 0;
  for (int n = first; n <= last && static_cast<std::size_t>(n - 3) < fields.size(); ++n)
    ticks += std::stod(fields[static_cast<std::size_t>(n - 3)]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ProcessFigures Figures(pid_t pid) {
  ProcessFigures f;
  f.cpuSeconds = StatSeconds(StatFields(pid), 14, 15);
  std::string line;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) f.hwmMb = std::stod(line.substr(6)) / 1024.0;
  }
  return f;
}

// A whole PostgreSQL cluster's processor time: the postmaster's own, that
// of its children still running, and (cutime + cstime) that of the
// children it has reaped, so a backend that ends within the window still
// counts.
double ClusterCpuSeconds(pid_t postmaster) {
  double total = StatSeconds(StatFields(postmaster), 14, 17);
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return total;
  while (const dirent *e = readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = StatFields(static_cast<pid_t>(std::stol(name)));
    if (fields.size() > 1 && fields[1] == std::to_string(postmaster)) // ppid, field 4
      total += StatSeconds(fields, 14, 15);
  }
  closedir(proc);
  return total;
}

// A throwaway PostgreSQL cluster on 127.0.0.1 (tests/support/pg_cluster.sh)
// with an empty database "bench", stopped and removed at the end.
class PgCluster {
public:
  explicit PgCluster(const TempDir &dir) : state_(dir.File("pg.url")) {
    if (Run("start") != 0) throw std::runtime_error("pg_cluster.sh could not start PostgreSQL");
    std::ifstream url(state_);
    std::getline(url, base_);
    std::ifstream folder(state_ + ".dir");
    std::string path;
    std::getline(folder, path);
    std::ifstream pidFile(path + "/data/postmaster.pid");
    pidFile >> postmaster_;
    const std::string create =
        "psql -q \"" + base_ + "/postgres\" -c 'CREATE DATABASE bench' > /dev/null";
    if (base_.empty() || postmaster_ <= 0 || std::system(create.c_str()) != 0)
      throw std::runtime_error("no database 'bench' on the throwaway cluster");
  }
  ~PgCluster() { Run("stop"); }
  PgCluster(const PgCluster &) = delete;
  PgCluster &operator=(const PgCluster &) = delete;

  std::string url() const { return base_ + "/bench"; }
  pid_t postmaster() const { return postmaster_; }

private:
  int Run(const char *action) const {
    return std::system(
        (std::string("'") + PG_CLUSTER_SCRIPT + "' " + action + " '" + state_ + "'").c_str());
  }

  std::string state_;
  std::string base_;
  pid_t postmaster_ = -1;
};

double Load1() {
  std::ifstream in("/proc/loadavg");
  double l = 0;
  in >> l;
  return l;
}

// One MQTT connection for all gateways' messages, QoS 1 as zqgate sends.
class Publisher {
public:
  explicit Publisher(int port) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new("bench-gateways", true, nullptr);
    mosquitto_max_inflight_messages_set(mosq_, 1000);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
      throw std::runtime_error("cannot connect the publisher");
  }
  ~Publisher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  void Publish(const std::string &topic, const std::string &payload) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
  }

private:
  mosquitto *mosq_ = nullptr;
};

// The live event stream, as a dashboard reads it: each "moved" of a probe,
// with when it arrived.
class EventStream {
public:
  explicit EventStream(int port) : client_("127.0.0.1", port) {
    client_.set_basic_auth("bench", "bench-secret");
    client_.set_read_timeout(5, 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        client_.Get("/api/events", [this](const char *data, std::size_t n) {
          Take(std::string(data, n));
          return !stop_.load();
        });
      }
    });
  }
  ~EventStream() {
    stop_ = true;
    client_.stop();
    thread_.join();
  }
  // (uid, zone) -> arrivals of its "moved" (or "entered").
  std::multimap<std::pair<std::string, std::string>, Clock::time_point> Moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }
  std::size_t Events() const { return events_; }

private:
  void Take(const std::string &chunk) {
    const auto now = Clock::now();
    buffer_ += chunk;
    for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      const auto at = block.find("data: ");
      if (at == std::string::npos) continue;
      const auto j = nlohmann::json::parse(block.substr(at + 6), nullptr, false);
      if (!j.is_object()) continue;
      ++events_;
      if (j.value("type", "") != "moved" && j.value("type", "") != "entered") continue;
      std::lock_guard lock(mutex_);
      moves_.emplace(std::pair{j.value("uid", ""), j.value("zone", "")}, now);
    }
  }

  httplib::Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string buffer_;
  std::mutex mutex_;
  std::multimap<std::pair<std::string, std::string>, Clock::time_point> moves_;
  std::atomic<std::size_t> events_{0};
};

void BM_SiteIngest(benchmark::State &state) {
  for (auto _ : state) {
    Broker broker;
    TempDir dir;
    std::optional<PgCluster> pg;
    if (g_pg) {
      try {
        pg.emplace(dir);
      } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
      }
    }
    const std::string pw = dir.Write("bench.pw", "bench-secret\n");
    chmod(pw.c_str(), 0600);
    const int httpPort = FreePort();
    const std::string config =
        dir.Write("zqsite.yaml", SiteYaml(broker.url(), httpPort, dir.path(),
                                          pg ? pg->url() : "sqlite://" + dir.path() + "/site.db"));
    GateProcess site(ZQSITE_PATH, {"-c", config}, dir.File("zqsite.log"));
    {
      httplib::Client c("127.0.0.1", httpPort);
      bool up = false;
      for (int i = 0; i < 200 && !up; ++i) {
        auto r = c.Get("/healthz");
        up = r && r->status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!up) {
        state.SkipWithError(("zqsite did not start: " + site.Log()).c_str());
        return;
      }
    }
    Publisher out(broker.port());
    EventStream events(httpPort);

    // Tag t lives in zone t % kZones, and each of the zone's readers hears
    // it in its own tenth of every second; probe p (the first kProbes tags)
    // is in zone (p + second) % kZones, so it moves on every second.
    std::vector<std::string> fixed(kZones * kReadersPerZone * kSlicesPerSecond);
    std::vector<int> fixedCount(fixed.size(), 0);
    const auto slot = [](int z, int r, int slice) {
      return (z * kReadersPerZone + r) * kSlicesPerSecond + slice;
    };
    const auto tagJson = [](int t) { return "{\"n\":1,\"uid\":\"" + Uid(t) + "\"}"; };
    for (int t = kProbes; t < g_tags; ++t) {
      for (int r = 0; r < kReadersPerZone; ++r) {
        const int k = slot(t % kZones, r, (t / kZones + r) % kSlicesPerSecond);
        fixed[k] += (fixed[k].empty() ? "" : ",") + tagJson(t);
        ++fixedCount[k];
      }
    }
    const auto start = Clock::now();
    const int warmupS = 10;
    const int totalS = warmupS + g_seconds;
    // One seq per gateway across its readers, as zqgate numbers them.
    std::vector<std::int64_t> seq(kGateways, 0);
    // (uid, zone) -> when a message with it in that zone first went out,
    // once per second it is there.
    std::vector<std::pair<std::pair<std::string, std::string>, Clock::time_point>> firstHeard;
    ProcessFigures before;
    double pgBefore = 0;
    Clock::time_point windowStart;
    std::int64_t reads = 0, messages = 0;
    for (int second = 0; second < totalS; ++second) {
      if (second == warmupS) {
        before = Figures(site.pid());
        if (pg) pgBefore = ClusterCpuSeconds(pg->postmaster());
        windowStart = Clock::now();
        reads = messages = 0;
      }
      for (int slice = 0; slice < kSlicesPerSecond; ++slice) {
        std::this_thread::sleep_until(start +
                                      std::chrono::milliseconds(second * 1000 + slice * 100));
        for (int z = 0; z < kZones; ++z) {
          for (int r = 0; r < kReadersPerZone; ++r) {
            std::string tags = fixed[static_cast<std::size_t>(slot(z, r, slice))];
            reads += fixedCount[static_cast<std::size_t>(slot(z, r, slice))];
            std::vector<std::string> probesHere;
            for (int p = 0; p < kProbes; ++p) {
              if ((p + second) % kZones != z || (p / kZones + r) % kSlicesPerSecond != slice)
                continue;
              if (!tags.empty()) tags += ',';
              tags += tagJson(p);
              ++reads;
              // The first of the zone's readers to hear it this second.
              if (r == 0) probesHere.push_back(Uid(p));
            }
            if (tags.empty()) continue;
            const int index = z * kReadersPerZone + r;
            const std::string payload =
                "{\"addr\":1,\"epoch\":\"bench\",\"gw\":\"" + Gateway(z, r) + "\",\"reader\":\"" +
                Reader(z, r) +
                "\",\"seq\":" + std::to_string(++seq[static_cast<std::size_t>(index % kGateways)]) +
                ",\"tags\":[" + tags + "],\"ts_ms\":" + std::to_string(WallMs()) + "}";
            const auto sent = Clock::now();
            out.Publish("zq83k/" + Gateway(z, r) + "/readers/" + Reader(z, r) + "/reads", payload);
            ++messages;
            if (second >= warmupS) {
              for (const auto &uid : probesHere)
                firstHeard.push_back({{uid, std::string("z").append(std::to_string(z))}, sent});
            }
          }
        }
      }
    }
    const auto windowEnd = Clock::now();
    const ProcessFigures after = Figures(site.pid());
    const double pgAfter = pg ? ClusterCpuSeconds(pg->postmaster()) : 0;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the last events
    const auto moves = events.Moves();
    std::vector<double> latencies;
    std::size_t lost = 0;
    for (const auto &[key, sent] : firstHeard) {
      // The first event for it in that zone at or after the message.
      auto [from, to] = moves.equal_range(key);
      std::optional<Clock::time_point> got;
      for (; from != to; ++from) {
        if (from->second >= sent && (!got || from->second < *got)) got = from->second;
      }
      if (!got) {
        ++lost;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(*got - sent).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double p) {
      return latencies.empty()
                 ? -1.0
                 : latencies[std::min(latencies.size() - 1,
                                      static_cast<std::size_t>(p * latencies.size()))];
    };
    const double window = std::chrono::duration<double>(windowEnd - windowStart).count();
    state.counters["reads_per_s"] = static_cast<double>(reads) / window;
    state.counters["msgs_per_s"] = static_cast<double>(messages) / window;
    state.counters["site_cpu_pct"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / window;
    state.counters["site_hwm_MB"] = after.hwmMb;
    if (pg) state.counters["pg_cpu_pct"] = 100.0 * (pgAfter - pgBefore) / window;
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = latencies.empty() ? -1 : latencies.back();
    state.counters["moves_timed"] = static_cast<double>(latencies.size());
    state.counters["moves_lost"] = static_cast<double>(lost);
    state.counters["load1"] = Load1();
    // What zqsite says it took, so that a drop cannot pass for speed.
    {
      httplib::Client c("127.0.0.1", httpPort);
      c.set_basic_auth("bench", "bench-secret");
      const auto metrics = c.Get("/metrics");
      const std::string text = metrics ? metrics->body : "";
      const auto value = [&](const std::string &name) {
        const auto at = text.find("\n" + name + " ");
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 2));
      };
      state.counters["site_reads_msgs"] = value("zqsite_messages_received_total{kind=\"reads\"}");
      state.counters["site_rejected"] = value("zqsite_messages_rejected_total");
      state.counters["site_repeats"] = value("zqsite_repeats_dropped_total");
      state.counters["site_tags_on_site"] = value("zqsite_tags_on_site");
    }
    site.Signal(SIGTERM);
    site.Wait(std::chrono::seconds(20));
  }
}
BENCHMARK(BM_SiteIngest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0)
      g_seconds = std::stoi(a.substr(10));
    else if (a.rfind("--tags=", 0) == 0)
      g_tags = std::stoi(a.substr(7));
    else if (a == "--pg")
      g_pg = true;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// zqgate from end to end: N networked readers (one readersim each, loopback
// TCP, framed active mode) -> zqgate -> mosquitto -> one subscriber in this
// process. Per N: reads per second that reached the subscriber, the latency
// from each push (readersim's --push-log, on the monotonic clock every
// process here shares) to the reads message that completed it, zqgate's
// processor time per 1,000 reads and as a share of one core, its peak
// resident memory, and reads missing at the end (there should be none).
//
//   build-rel/bench/bench_gateway_e2e                       # N = 1, 16, 64, 200
//   build-rel/bench/bench_gateway_e2e --benchmark_filter=/200 --seconds=30
//
// Own options (before or after Google Benchmark's): --seconds=S measured
// (default 20), --interval-ms=MS between a reader's pushes (default 100),
// --tags=K tags in range of each reader (default 5; each push reports all
// of them, so a reader makes K * 1000 / MS reads per second),
// --latency-log=PATH writes PATH.<N>: "push-ns reader latency-ms" per push.
#include "broker.h"
#include "mqtt_client.h"
#include "sim_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
  std::string latencyLog; // "push-ns reader latency-ms" per push of the window
  int seconds = 20;
  int intervalMs = 100;
  int tagsPerReader = 5;
};
Settings settings;

long long Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// utime + stime of a process, in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i)
    fields >> skip; // state .. cmajflt
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

// Busy and total ticks of the whole machine.
std::pair<long long, long long> MachineTicks() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  long long busy = 0, total = 0, v = 0;
  for (int i = 0; in >> v && i < 8; ++i) {
    total += v;
    if (i != 3 && i != 4) busy += v; // idle, iowait
  }
  return {busy, total};
}

long long StatusKb(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return -1;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

std::string UidOf(int reader, int tag) {
  char text[9];
  std::snprintf(text, sizeof text, "%04X%04X", (reader + 1) & 0xFFFF, (tag + 1) & 0xFFFF);
  return text;
}

// The processor time used so far, and when.
struct Snapshot {
  Clock::time_point at;
  long long gate = 0, sims = 0; // clock ticks
  std::pair<long long, long long> machine;
};

Snapshot Snap(pid_t gate, const std::vector<std::unique_ptr<zqtest::SimProcess>> &sims) {
  Snapshot s{Clock::now(), CpuTicks(gate), 0, MachineTicks()};
  for (const auto &sim : sims)
    s.sims += CpuTicks(sim->pid());
  return s;
}

struct Push {
  long long ns = 0;
  long long reads = 0;
};

std::vector<Push> ReadPushLog(const std::string &path) {
  std::vector<Push> pushes;
  std::ifstream in(path);
  Push p;
  while (in >> p.ns >> p.reads)
    pushes.push_back(p);
  return pushes;
}

struct Arrival {
  long long ns = 0;
  long long reads = 0;
};

// The gateway as a child process, ended with SIGTERM (SIGKILL if it hangs).
class Gate {
public:
  Gate(const std::string &config, const std::string &log)
      : pid_(zqtest::StartProgram({ZQGATE_PATH, "--config", config}, log)) {
    if (pid_ < 0) throw std::runtime_error("cannot start zqgate");
  }
  ~Gate() { Stop(); }
  Gate(const Gate &) = delete;
  Gate &operator=(const Gate &) = delete;
  pid_t pid() const { return pid_; }
  void Stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + 10s;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
  }

private:
  pid_t pid_;
};

void BM_GatewayEndToEnd(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    zqtest::TempDir dir;
    zqtest::Broker broker;
    std::vector<std::unique_ptr<zqtest::SimProcess>> sims;
    std::string config = "gateway_id: bench\nbroker:\n  url: " + broker.url() +
                         "\nspool:\n  path: " + dir.File("spool.db") + "\nreaders:\n";
    for (int i = 0; i < n; ++i) {
      std::string tags;
      for (int k = 0; k < settings.tagsPerReader; ++k) {
        if (k > 0) tags += ',';
        tags += UidOf(i, k);
      }
      sims.push_back(std::make_unique<zqtest::SimProcess>(std::vector<std::string>{
          "--tcp", "0", "--mode", "1", "--interval-ms", std::to_string(settings.intervalMs),
          "--tags", tags, "--push-log", dir.File("push-" + std::to_string(i) + ".log")}));
      config += "  - name: r" + std::to_string(i) +
                "\n    place: tcp:127.0.0.1:" + std::to_string(sims.back()->tcpPort()) +
                "\n    mode: framed\n";
    }
    zqtest::MqttClient subscriber(broker.url(), {"zq83k/bench/readers/+/reads"});
    const double load = LoadAverage();
    Gate gate(dir.Write("zqgate.yaml", config), dir.File("zqgate.log"));

    // Measured only once every reader is streaming.
    std::size_t streaming = 0;
    for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
      std::this_thread::sleep_for(500ms);
      std::unordered_set<std::string> topics;
      for (const auto &m : subscriber.Messages())
        topics.insert(m.topic);
      streaming = topics.size();
      if (streaming >= static_cast<std::size_t>(n)) break;
    }
    if (streaming < static_cast<std::size_t>(n)) {
      std::ifstream log(dir.File("zqgate.log"));
      std::string text((std::istreambuf_iterator<char>(log)), {});
      std::fprintf(stderr, "%s\n",
                   text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
      state.SkipWithError(
          ("only " + std::to_string(streaming) + " readers reached the subscriber within 60 s")
              .c_str());
      return;
    }
    std::this_thread::sleep_for(2s);
    const Snapshot start = Snap(gate.pid(), sims);
    std::this_thread::sleep_for(std::chrono::seconds(settings.seconds));
    const Snapshot end = Snap(gate.pid(), sims);

    // Readers first, so that the gateway can deliver the last pushes.
    sims.clear();
    std::size_t before = 0;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(200ms);
      const std::size_t now = subscriber.Messages().size();
      if (now == before && i >= 5) break;
      before = now;
    }
    const long long hwmKb = StatusKb(gate.pid(), "VmHWM");
    gate.Stop();

    // Every reads message by reader, duplicates (a seq seen before) left out.
    std::vector<std::vector<Arrival>> arrivals(static_cast<std::size_t>(n));
    std::unordered_set<long long> seqs;
    long long duplicates = 0;
    for (const auto &m : subscriber.Messages()) {
      const auto j = nlohmann::json::parse(m.payload, nullptr, false);
      if (j.is_discarded()) continue;
      if (!seqs.insert(j.value("seq", -1LL)).second) {
        ++duplicates;
        continue;
      }
      const int reader = std::atoi(j.value("reader", std::string("r-1")).c_str() + 1);
      if (reader < 0 || reader >= n) continue;
      long long reads = 0;
      for (const auto &t : j["tags"])
        reads += t.value("n", 0LL);
      arrivals[static_cast<std::size_t>(reader)].push_back({Nanos(m.arrived), reads});
    }

    // A push has arrived with the reads message that brings its reader's
    // count of reads up to the count after that push (order is kept per
    // reader).
    const long long from = Nanos(start.at), to = Nanos(end.at);
    std::vector<double> latencyMs;
    std::ofstream latencies;
    if (!settings.latencyLog.empty()) latencies.open(settings.latencyLog + "." + std::to_string(n));
    long long pushed = 0, received = 0, offeredInWindow = 0, receivedInWindow = 0;
    for (int i = 0; i < n; ++i) {
      const auto pushes = ReadPushLog(dir.File("push-" + std::to_string(i) + ".log"));
      const auto &got = arrivals[static_cast<std::size_t>(i)];
      for (const Arrival &a : got) {
        received += a.reads;
        if (a.ns >= from && a.ns < to) receivedInWindow += a.reads;
      }
      std::size_t next = 0;
      long long pushedHere = 0, gotHere = 0, last = 0;
      for (const Push &p : pushes) {
        pushedHere += p.reads;
        if (p.ns >= from && p.ns < to) offeredInWindow += p.reads;
        while (gotHere < pushedHere && next < got.size()) {
          gotHere += got[next].reads;
          last = got[next++].ns;
        }
        if (gotHere >= pushedHere && p.ns >= from && p.ns < to) {
          latencyMs.push_back(static_cast<double>(last - p.ns) / 1e6);
          if (latencies) latencies << p.ns << ' ' << i << ' ' << latencyMs.back() << '\n';
        }
      }
      pushed += pushedHere;
    }
    std::sort(latencyMs.begin(), latencyMs.end());
    const auto quantile = [&](double q) {
      if (latencyMs.empty()) return -1.0;
      return latencyMs[std::min(
          latencyMs.size() - 1,
          static_cast<std::size_t>(q * static_cast<double>(latencyMs.size())))];
    };
    const double seconds = std::chrono::duration<double>(end.at - start.at).count();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double gateCpuS = static_cast<double>(end.gate - start.gate) / tick;
    const double machineBusy =
        static_cast<double>(end.machine.first - start.machine.first) /
        static_cast<double>(std::max(1LL, end.machine.second - start.machine.second));

    state.counters["reads_per_s"] = static_cast<double>(receivedInWindow) / seconds;
    state.counters["offered_per_s"] = static_cast<double>(offeredInWindow) / seconds;
    state.counters["p50_ms"] = quantile(0.50);
    state.counters["p99_ms"] = quantile(0.99);
    state.counters["max_ms"] = latencyMs.empty() ? -1.0 : latencyMs.back();
    state.counters["gate_cpu_pct"] = 100.0 * gateCpuS / seconds;
    state.counters["gate_ms_per_1k"] =
        receivedInWindow > 0 ? gateCpuS * 1e6 / static_cast<double>(receivedInWindow) : -1.0;
    state.counters["gate_hwm_MB"] = static_cast<double>(hwmKb) / 1024.0;
    state.counters["sims_cpu_pct"] =
        100.0 * static_cast<double>(end.sims - start.sims) / tick / seconds;
    state.counters["machine_busy_pct"] = 100.0 * machineBusy;
    state.counters["load1"] = load;
    state.counters["missing"] = static_cast<double>(pushed - received);
    state.counters["dupes"] = static_cast<double>(duplicates);
  }
}

BENCHMARK(BM_GatewayEndToEnd)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Takes this benchmark's own options out of argv.
bool TakeOwnOptions(int &argc, char **argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](const char *name) -> const char * {
      const std::string prefix = std::string(name) + "=";
      return a.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char *v = value("--seconds")) {
      settings.seconds = std::atoi(v);
    } else if (const char *v = value("--interval-ms")) {
      settings.intervalMs = std::atoi(v);
    } else if (const char *v = value("--tags")) {
      settings.tagsPerReader = std::atoi(v);
    } else if (const char *v = value("--latency-log")) {
      settings.latencyLog = v;
    } else {
      argv[kept++] = argv[i];
      continue;
    }
  }
  argc = kept;
  return settings.seconds > 0 && settings.intervalMs > 0 && settings.tagsPerReader > 0;
}

} // namespace

int main(int argc, char **argv) {
  if (!TakeOwnOptions(argc, argv)) {
    std::fprintf(stderr, "--seconds, --interval-ms and --tags take numbers above 0\n");
    return 2;
  }
  // Debian's mosquitto is in /usr/sbin, which a user's PATH may lack.
  const char *path = std::getenv("PATH");
  setenv("PATH", (std::string("/usr/sbin:/usr/bin:") + (path != nullptr ? path : "")).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

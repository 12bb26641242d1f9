// zqsite's hot standby: two zqsite processes on one PostgreSQL database and
// a real mosquitto, under a steady stream of reads (one every 10 ms) from a
// publisher that answers replay requests as zqgate does. Each trial SIGKILLs
// the active instance and measures the time until the standby has processed
// and committed its first reads message (its ingest-latency count moves: a
// message received but held while the replays come in does not count); the
// killed one is started again as the next standby. Goal: worst under 5 s.
//   bench_site_takeover --pg postgresql://USER@127.0.0.1:PORT/DB [--trials N]
#include "broker.h"
#include "gate_process.h"
#include "mqtt_client.h"
#include "replaying_gateway.h"
#include "site_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zqtool/time_text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace zqtest;
using nlohmann::json;
using std::chrono::milliseconds;
using zqtool::NowMs;

namespace {

class Instance : public SiteProcess {
public:
  Instance(const TempDir &dir, const std::string &name, const std::string &brokerUrl,
           const std::string &dbUrl)
      : SiteProcess(dir, name,
                    "site_id: takeover\n"
                    "broker: { url: \"" +
                        brokerUrl +
                        "\", base: zq83k, client_id: zqsite-takeover }\n"
                        "storage: { url: \"" +
                        dbUrl +
                        "\" }\n"
                        "zones:\n"
                        "  - { id: gate, name: gate, readers: [gw1/yard] }\n"
                        "  - { id: lab, name: lab, readers: [gw1/line] }\n"
                        "users:\n"
                        "  - { name: view, role: viewer, password_file: " +
                        dir.File("view.pw") + " }\n",
                    "view", "view-secret") {}
  // Reads messages processed and committed since this process started; -1
  // when it does not answer.
  long long ReadsIngested() const {
    const std::string n = Metric("zqsite_ingest_latency_seconds_count");
    return n.empty() ? -1 : std::atoll(n.c_str());
  }
};

// One gateway's stream: a reads message every 10 ms, alternating between
// two readers every 50; the gateway answers replay requests as zqgate does.
class Stream {
public:
  explicit Stream(const std::string &brokerUrl)
      : gateways_(brokerUrl, "e1"), thread_([this] { Run(); }) {}
  ~Stream() {
    leaving_ = true;
    thread_.join();
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  std::size_t Replays() const { return gateways_.Replays(); }

private:
  void Run() {
    std::int64_t seq = 0;
    while (!leaving_) {
      const bool yard = (seq / 50) % 2 == 0;
      const json reads = {
          {"gw", "gw1"},      {"reader", yard ? "yard" : "line"},
          {"addr", 1},        {"epoch", gateways_.epoch()},
          {"seq", ++seq},     {"ts", "x"},
          {"ts_ms", NowMs()}, {"tags", json::array({{{"uid", "0000BEEF"}, {"n", 1}}})}};
      gateways_.Publish("gw1", seq,
                        std::string("zq83k/gw1/readers/") + (yard ? "yard" : "line") + "/reads",
                        reads.dump());
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  ReplayingGateways gateways_;
  std::atomic<bool> leaving_{false};
  std::thread thread_;
};

bool WaitRole(const Instance &i, const std::string &role, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (i.Role() == role) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

} // namespace

int main(int argc, char **argv) {
  std::string pg;
  int trials = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pg") == 0) pg = argv[i + 1];
    if (std::strcmp(argv[i], "--trials") == 0) trials = std::atoi(argv[i + 1]);
  }
  if (pg.empty() || trials < 1) {
    std::fprintf(stderr, "usage: bench_site_takeover --pg postgresql://... [--trials N]\n");
    return 2;
  }
  Broker broker;
  TempDir dir;
  chmod(dir.Write("view.pw", "view-secret\n").c_str(), 0600);
  Instance a(dir, "a", broker.url(), pg), b(dir, "b", broker.url(), pg);
  a.Start();
  if (!WaitRole(a, "active", 30)) {
    std::fprintf(stderr, "the first instance did not become active\n");
    return 1;
  }
  b.Start();
  if (!WaitRole(b, "standby", 30)) {
    std::fprintf(stderr, "the second instance did not stand by\n");
    return 1;
  }
  auto stream = std::make_unique<Stream>(broker.url());
  Instance *active = &a, *standby = &b;
  std::vector<double> seconds;
  int status = 0;
  for (int t = 0; t < trials; ++t) {
    std::this_thread::sleep_for(milliseconds(1500));
    const long long before = standby->ReadsIngested();
    active->Kill();
    const auto killed = std::chrono::steady_clock::now();
    bool ingested = false;
    while (std::chrono::steady_clock::now() - killed < std::chrono::seconds(30)) {
      if (const long long n = standby->ReadsIngested(); n > before) {
        ingested = true;
        break;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    if (!ingested) {
      std::fprintf(stderr, "trial %d: the standby ingested nothing within 30 s\n", t + 1);
      status = 1;
      break;
    }
    seconds.push_back(s);
    std::printf("trial %2d: %.3f s\n", t + 1, s);
    std::fflush(stdout);
    active->Start();
    if (!WaitRole(*active, "standby", 30)) {
      std::fprintf(stderr, "trial %d: the restarted instance did not stand by\n", t + 1);
      status = 1;
      break;
    }
    std::swap(active, standby);
  }
  const std::size_t replays = stream->Replays();
  stream.reset();
  a.Kill();
  b.Kill();
  if (!seconds.empty()) {
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds.size() % 2 == 1
                              ? seconds[seconds.size() / 2]
                              : (seconds[seconds.size() / 2 - 1] + seconds[seconds.size() / 2]) / 2;
    std::printf("SIGKILL to the standby's first ingested message, %zu trials: median %.3f s, "
                "worst %.3f s (goal: worst under 5 s); %zu replay requests answered\n",
                seconds.size(), median, seconds.back(), replays);
  }
  return status;
}

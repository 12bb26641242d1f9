// Passive polling of N networked readers (each a readersim on loopback TCP):
// through N zqlink links on N threads, and through the exports, which make
// one call at a time over one process-wide connection. Figures: polls per
// second and this process's processor time per poll.
#include "sim_process.h"
#include "zq83k.h"
#include "zqlink.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(3);

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<std::unique_ptr<zqtest::SimProcess>> StartReaders(int n) {
  std::vector<std::unique_ptr<zqtest::SimProcess>> sims;
  for (int i = 0; i < n; ++i) {
    sims.push_back(std::make_unique<zqtest::SimProcess>(
        std::vector<std::string>{"--tcp", "0", "--id", "1", "--tags", "11223344,55667788"}));
  }
  return sims;
}

void Figures(benchmark::State &state, long long polls, long long failures, double seconds,
             double cpu) {
  state.counters["polls_per_s"] = static_cast<double>(polls) / seconds;
  state.counters["cpu_us_per_poll"] = polls > 0 ? cpu * 1e6 / static_cast<double>(polls) : 0;
  state.counters["failed"] = static_cast<double>(failures);
}

void BM_LinksOnThreads(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  auto sims = StartReaders(n);
  std::vector<zq_link *> links(n, nullptr);
  for (int i = 0; i < n; ++i) {
    const std::string where = "tcp:127.0.0.1:" + std::to_string(sims[i]->tcpPort());
    if (zq_link_open(where.c_str(), &links[i]) != ZQ_OK) {
      state.SkipWithError(zq_last_error_message());
      return;
    }
  }
  for (auto _ : state) {
    std::atomic<long long> polls{0}, failures{0};
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        std::uint8_t uids[4 * 16];
        std::size_t count = 0;
        while (Clock::now() - start < kRun) {
          if (zq_search(links[i], 1, uids, 16, &count) == ZQ_OK)
            ++polls;
          else
            ++failures;
        }
      });
    }
    for (auto &t : threads)
      t.join();
    const std::chrono::duration<double> took = Clock::now() - start;
    Figures(state, polls, failures, took.count(), CpuSeconds() - cpu);
  }
  for (zq_link *l : links)
    zq_link_close(l);
}

// The exports reach one reader per address text, so several readers on the
// one loopback address cannot be told apart: one reader, one thread.
void BM_Exports(benchmark::State &state) {
  auto sims = StartReaders(1);
  ZQ_ComInitial(0, 0);
  ZQ_SetSocketPort(sims[0]->tcpPort());
  std::int32_t count = 0;
  unsigned char buf[ZQ_TAG_BUFFER_SIZE];
  for (int i = 0; i < 100 && ZQ_SearchTag("127.0.0.1", &count, buf) != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto _ : state) {
    long long polls = 0, failures = 0;
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < kRun) {
      if (ZQ_SearchTag("127.0.0.1", &count, buf) == 1)
        ++polls;
      else
        ++failures;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    Figures(state, polls, failures, took.count(), CpuSeconds() - cpu);
  }
  ZQ_ComFree();
}

} // namespace

BENCHMARK(BM_LinksOnThreads)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Exports)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

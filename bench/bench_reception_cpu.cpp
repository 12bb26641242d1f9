// Processor time spent by a reception that waits out its whole window with
// nothing arriving. A reader that never answers a passive search holds the
// caller for 7.5 s; that wait should cost the machine next to nothing.
#include "Untfunction.h"
#include "zq83k.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_SilentSearchWindow(benchmark::State &state) {
  // a pseudo-terminal whose far end never answers
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  setenv("ZQ83K_COM1", ptsname(master), 1);
  if (ZQ_ComInitial(1, 9600) != 1) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  const auto units = static_cast<std::uint32_t>(state.range(0));
  std::uint8_t buf[5024];
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    zq83k::SendToReader(0xCF, 1, 0, nullptr);
    const double c0 = CpuSeconds();
    const double w0 = WallSeconds();
    benchmark::DoNotOptimize(zq83k::ReceiveFrame(buf, sizeof buf, units));
    cpu += CpuSeconds() - c0;
    wall += WallSeconds() - w0;
  }
  ZQ_ComFree();
  close(master);
  state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
  state.counters["cpu_percent_of_wall"] = 100.0 * cpu / wall;
}

} // namespace

// 150 units: the passive search's 7.5 s window.
BENCHMARK(BM_SilentSearchWindow)->Arg(150)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

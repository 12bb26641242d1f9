// Time readersim needs to draw its random tag population (--random N). Each
// new UID is checked against those present through a hash set, so the time
// per tag should not depend on N: compare the per-tag rates at 1,000 and
// 100,000 tags.
#include "tag_population.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

void DrawPopulation(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint64_t seed = 1;
  for (auto _ : state) {
    std::mt19937_64 random(seed++);
    readersim::TagPopulation tags(size, 0.0, random, readersim::Clock::now());
    benchmark::DoNotOptimize(tags.Uids().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DrawPopulation)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

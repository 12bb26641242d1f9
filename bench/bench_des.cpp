// Blocks per second of the DES and DES3 exports against OpenSSL's libcrypto
// doing the same work per call. Every call brings its key, so the OpenSSL
// side pays DES_set_key_unchecked for each key and then enciphers or
// deciphers the one block. Keys and blocks change on every call and the
// direction alternates. After the table the run prints our rate over
// OpenSSL's for each pair.
//
// Build in Release without sanitizers for figures worth quoting.
#define OPENSSL_SUPPRESS_DEPRECATED // the DES_* interface is deprecated in OpenSSL 3
#include "zq83k.h"

#include <openssl/des.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Input {
  std::array<unsigned char, 16> key;
  std::array<unsigned char, 8> block;
};

constexpr std::size_t kInputs = 1024; // a power of two

// Not const: OpenSSL 3 declares its "const" block type without const.
std::vector<Input> &Inputs() {
  static std::vector<Input> inputs = [] {
    std::mt19937 rng(46);
    std::vector<Input> v(kInputs);
    for (Input &in : v) {
      for (unsigned char &b : in.key)
        b = static_cast<unsigned char>(rng());
      for (unsigned char &b : in.block)
        b = static_cast<unsigned char>(rng());
    }
    return v;
  }();
  return inputs;
}

const_DES_cblock *AsCblock(unsigned char *p) { return reinterpret_cast<const_DES_cblock *>(p); }

using Cipher = std::int32_t(ZQ_CALL *)(std::int32_t, const unsigned char *, const unsigned char *,
                                       unsigned char *);

template <Cipher Export> void Ours(benchmark::State &state) {
  auto &inputs = Inputs();
  std::array<unsigned char, 8> out{};
  std::size_t i = 0;
  for (auto _ : state) {
    const Input &in = inputs[i & (kInputs - 1)];
    Export(static_cast<std::int32_t>(i & 1), in.key.data(), in.block.data(), out.data());
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool Triple> void Openssl(benchmark::State &state) {
  auto &inputs = Inputs();
  DES_cblock out{};
  std::size_t i = 0;
  for (auto _ : state) {
    Input &in = inputs[i & (kInputs - 1)];
    const int direction = (i & 1) != 0 ? DES_DECRYPT : DES_ENCRYPT;
    DES_key_schedule k1;
    DES_set_key_unchecked(AsCblock(in.key.data()), &k1);
    if constexpr (Triple) {
      DES_key_schedule k2;
      DES_set_key_unchecked(AsCblock(in.key.data() + 8), &k2);
      DES_ecb3_encrypt(AsCblock(in.block.data()), &out, &k1, &k2, &k1, direction);
    } else {
      DES_ecb_encrypt(AsCblock(in.block.data()), &out, &k1, direction);
    }
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// Prints the table (in colour on a terminal only) and keeps each benchmark's items_per_second:
// the median when repetitions produce one, else the median of the runs.
class RateKeeper : public benchmark::ConsoleReporter {
public:
  RateKeeper() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (run.error_occurred || it == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") median_[name] = it->second.value;
      } else {
        samples_[name].push_back(it->second.value);
      }
    }
  }

  double Rate(const std::string &name) const {
    if (const auto m = median_.find(name); m != median_.end()) return m->second;
    const auto s = samples_.find(name);
    if (s == samples_.end() || s->second.empty()) return 0;
    std::vector<double> v = s->second;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

private:
  std::map<std::string, double> median_;
  std::map<std::string, std::vector<double>> samples_;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("DES_ours", Ours<&DES>);
  benchmark::RegisterBenchmark("DES_openssl", Openssl<false>);
  benchmark::RegisterBenchmark("DES3_ours", Ours<&DES3>);
  benchmark::RegisterBenchmark("DES3_openssl", Openssl<true>);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *cipher : {"DES", "DES3"}) {
    const double ours = reporter.Rate(std::string(cipher) + "_ours");
    const double theirs = reporter.Rate(std::string(cipher) + "_openssl");
    if (ours <= 0 || theirs <= 0) continue;
    std::printf("%-4s ours %.3g blocks/s, OpenSSL %.3g blocks/s, ratio ours/OpenSSL %.2f\n", cipher,
                ours, theirs, ours / theirs);
  }
  benchmark::Shutdown();
  return 0;
}

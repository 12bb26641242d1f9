// Processor cost per report of cutting and checking the active stream, in
// memory: one scan buffer full of reports per call, as the stream reader
// sees it when a busy reader has filled the line between two calls.
#include "Untreader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using ByteVec = std::vector<std::uint8_t>;

void Stuffed(ByteVec &wire, std::uint8_t b) {
  if (b == 0x02 || b == 0x03 || b == 0x10) wire.push_back(0x10);
  wire.push_back(b);
}

// A framed report of uids 4-byte UIDs from reader address.
ByteVec Report(std::uint16_t address, int uids, int seed) {
  ByteVec plain = {static_cast<std::uint8_t>((uids * 4 + 7) >> 8),
                   static_cast<std::uint8_t>((uids * 4 + 7) & 0xFF),
                   static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address & 0xFF),
                   0xCF,
                   0x00};
  for (int i = 0; i < uids * 4; ++i)
    plain.push_back(static_cast<std::uint8_t>(seed * 7 + i));
  std::uint8_t bcc = 0;
  for (const std::uint8_t b : plain)
    bcc ^= b;
  plain.push_back(bcc);
  ByteVec wire = {0x02};
  for (const std::uint8_t b : plain)
    Stuffed(wire, b);
  wire.push_back(0x03);
  return wire;
}

ByteVec Record(int reader, unsigned uid) {
  char text[32];
  std::snprintf(text, sizeof text, "%04X%08X", reader & 0xFFFF, uid);
  std::uint8_t x = 0;
  for (int i = 0; i < 12; ++i)
    x ^= static_cast<std::uint8_t>(text[i]);
  std::snprintf(text + 12, sizeof text - 12, "%02X00", x);
  ByteVec r = {0x02};
  for (int i = 0; i < 16; ++i)
    r.push_back(static_cast<std::uint8_t>(text[i]));
  r.push_back(0x03);
  return r;
}

// Reports appended while they fit the scan buffer; returns how many.
template <typename Make> int Fill(ByteVec &scan, Make make) {
  int reports = 0;
  for (;;) {
    const ByteVec r = make(reports);
    if (scan.size() + r.size() > static_cast<std::size_t>(zq83k::kSearchArea)) return reports;
    scan.insert(scan.end(), r.begin(), r.end());
    ++reports;
  }
}

void Run(benchmark::State &state, std::int32_t mode, const ByteVec &scan, int reports) {
  std::uint8_t out[zq83k::kMaxActiveOutput];
  zq83k::CarryOver carry{};
  std::int32_t address = 0;
  std::int32_t count = 0;
  for (auto _ : state) {
    carry.count = 0;
    const std::int32_t r = zq83k::CutStream(scan.data(), static_cast<std::int32_t>(scan.size()),
                                            mode, &address, &count, out, carry);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  if (count == 0) state.SkipWithError("no report was accepted");
  state.SetItemsProcessed(state.iterations() * reports);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(scan.size()));
  state.counters["reports_per_call"] = reports;
}

// Mode 1: reports of range(0) UIDs each from changing readers.
void BM_CutFramed(benchmark::State &state) {
  const int uids = static_cast<int>(state.range(0));
  ByteVec scan;
  const int reports =
      Fill(scan, [uids](int i) { return Report(static_cast<std::uint16_t>(1 + i % 8), uids, i); });
  Run(state, 1, scan, reports);
}

// Mode 0: 18-byte records.
void BM_CutAscii(benchmark::State &state) {
  ByteVec scan;
  const int reports =
      Fill(scan, [](int i) { return Record(1 + i % 8, 0x10000000u + static_cast<unsigned>(i)); });
  Run(state, 0, scan, reports);
}

} // namespace

BENCHMARK(BM_CutFramed)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_CutAscii);

BENCHMARK_MAIN();

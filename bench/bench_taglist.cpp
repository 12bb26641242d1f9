// Cost of one tag read in the demo's list as the list grows. A read finds its
// row through a hash index, so the cost per read should not depend on how
// many rows there are: compare the per-read times at 1,000 and 100,000 rows,
// for new tags (appends) and for repeat reads (count updates).
#include "QtForm1.h"
#include "TagList.h"
#include "UidText.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using tagscope::TagList;

// The raw text of distinct tag i, made as a tick makes it: from the 4 UID
// bytes. The UIDs are scattered so that neighbours in time are not
// neighbours in memory.
std::string Uid(std::size_t i) {
  const std::uint32_t v =
      static_cast<std::uint32_t>(i) * 2654435761U; // odd multiplier: a bijection
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24U),
                                 static_cast<std::uint8_t>(v >> 16U),
                                 static_cast<std::uint8_t>(v >> 8U), static_cast<std::uint8_t>(v)};
  return tagscope::BytesToHex(bytes, 4);
}

void Fill(TagList &list, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    list.AddTagRead(1, Uid(i), 1);
}

// Fills an empty list with n new tags; time per read.
void BM_AddTagRead_NewTags(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<TagList>();
    state.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i)
      list->AddTagRead(1, Uid(i), 1);
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_AddTagRead_NewTags)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Repeat reads scattered over a list that already holds n tags.
void BM_AddTagRead_RepeatReads(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TagList list;
  Fill(list, n);
  std::size_t k = 0;
  for (auto _ : state) {
    list.AddTagRead(1, Uid(k), 1);
    k = (k + 7919) % n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddTagRead_RepeatReads)->Arg(1000)->Arg(10000)->Arg(100000);

// Repeat reads of the 1,000 tags currently in range, in a list that holds n
// rows in all: the working set of a reader in use. Against the scattered
// reads above, this separates the list's own cost (flat in n) from cache
// misses on a large working set.
void BM_AddTagRead_RepeatReadsOfTagsInRange(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TagList list;
  Fill(list, n);
  std::size_t k = 0;
  for (auto _ : state) {
    list.AddTagRead(1, Uid(n - 1 - k), 1);
    k = (k + 7) % 1000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddTagRead_RepeatReadsOfTagsInRange)->Arg(1000)->Arg(10000)->Arg(100000);

// For scale: finding the row by walking the rows from the top, as a list
// without an index must (here with the cheaper integer test for the reader).
void BM_RowSearchByScan_Reference(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TagList list;
  Fill(list, n);
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string raw = Uid(k);
    std::size_t found = n;
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (list.row(r).readerId == 1 && list.row(r).raw == raw) {
        found = r;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    k = (k + 7919) % n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowSearchByScan_Reference)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The same through the real window with its list view on screen (offscreen
// platform): reads arrive in ticks of 1,250 (the most one active-mode call
// delivers), and the window repaints between ticks. Time per read, view
// included, while the list grows to n rows.
void BM_WindowTicks_NewTags(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kTick = 1250;
  for (auto _ : state) {
    state.PauseTiming();
    auto form = std::make_unique<QtForm1>();
    form->show();
    QApplication::processEvents();
    state.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i) {
      form->AddTagRead(1, Uid(i));
      if ((i + 1) % kTick == 0) {
        form->lst6B->viewport()->repaint();
        QApplication::processEvents();
      }
    }
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WindowTicks_NewTags)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Repeat reads in the window holding n rows, a tick of 1,250 reads per
// iteration with a repaint after it.
void BM_WindowTicks_RepeatReads(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  QtForm1 form;
  form.show();
  for (std::size_t i = 0; i < n; ++i)
    form.AddTagRead(1, Uid(i));
  QApplication::processEvents();
  std::size_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1250; ++i) {
      form.AddTagRead(1, Uid(k));
      k = (k + 7919) % n;
    }
    form.lst6B->viewport()->repaint();
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * 1250);
}
BENCHMARK(BM_WindowTicks_RepeatReads)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The two whole-list operations, for scale: a format switch and a sort.
void BM_Reformat(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TagList list;
  Fill(list, n);
  int f = 1;
  for (auto _ : state)
    list.Reformat(f = f % 4 + 1);
}
BENCHMARK(BM_Reformat)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortByCaption(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TagList list;
  Fill(list, n);
  bool descending = false;
  for (auto _ : state) {
    descending = !descending;
    list.Sort([descending](const tagscope::TagRow &a, const tagscope::TagRow &b) {
      const int c = tagscope::CompareTagRows(a, b, tagscope::kColumnUid);
      return descending ? c > 0 : c < 0;
    });
  }
}
BENCHMARK(BM_SortByCaption)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

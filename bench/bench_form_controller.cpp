// One tick of the controller at a list of n rows: 1,250 reads (the most one
// active-mode call delivers) through TForm1::AddTagRead, on a screen that
// only takes note of what it is told. A face's drawing comes on top; this
// is the part every face shares.
#include "UidText.h"
#include "untFrmMain.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tagscope::ControlId;
using tagscope::TimerId;

class NullView : public tagscope::FormView {
public:
  void SetText(ControlId, std::u16string_view) override {}
  std::u16string Text(ControlId) const override { return {}; }
  std::int32_t Value(ControlId) const override { return 0; }
  void SetValue(ControlId, std::int32_t) override {}
  void SetItems(ControlId, const std::vector<std::u16string> &) override {}
  std::int32_t SelectedIndex(ControlId) const override { return 0; }
  void SetSelectedIndex(ControlId, std::int32_t) override {}
  bool Checked(ControlId) const override { return false; }
  void SetChecked(ControlId, bool) override {}
  void SetEnabled(ControlId, bool) override {}
  void SetVisible(ControlId, bool) override {}
  void ShowNotice(tagscope::NoticeIcon, std::u16string_view) override {}
  void SetBusy(bool) override {}
  void SetPageBusy(tagscope::ControlId, bool) override {}
  bool Ask(std::u16string_view) override { return true; }
  void TagRowCountChanged(std::size_t rows) override { benchmark::DoNotOptimize(rows); }
  void TagRowsChanged(std::size_t first, std::size_t) override { benchmark::DoNotOptimize(first); }
  void TagRowsMoved(const std::vector<std::size_t> &) override {}
  void SetSortIndicator(int, bool) override {}
  void StartTimer(TimerId, int) override {}
  void StopTimer(TimerId) override {}
  void Post(std::function<void()>) override {}
};

std::string Uid(std::size_t i) {
  const std::uint32_t v = static_cast<std::uint32_t>(i) * 2654435761U; // a bijection
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24U),
                                 static_cast<std::uint8_t>(v >> 16U),
                                 static_cast<std::uint8_t>(v >> 8U), static_cast<std::uint8_t>(v)};
  return tagscope::BytesToHex(bytes, 4);
}

constexpr int kTick = 1250;

// Repeat reads scattered over n rows, one tick per iteration.
void BM_ControllerTick_RepeatReads(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  NullView view;
  tagscope::TForm1 form(view);
  std::vector<std::string> uids;
  uids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    uids.push_back(Uid(i));
    form.AddTagRead(1, uids.back());
  }
  std::size_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTick; ++i) {
      form.AddTagRead(1, uids[k]);
      k = (k + 7919) % n;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTick);
}
BENCHMARK(BM_ControllerTick_RepeatReads)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A tick of new tags appended to a list already holding n rows.
void BM_ControllerTick_NewTags(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  NullView view;
  tagscope::TForm1 form(view);
  for (std::size_t i = 0; i < n; ++i)
    form.AddTagRead(1, Uid(i));
  std::size_t next = n;
  for (auto _ : state) {
    for (int i = 0; i < kTick; ++i)
      form.AddTagRead(1, Uid(next++));
  }
  state.SetItemsProcessed(state.iterations() * kTick);
}
BENCHMARK(BM_ControllerTick_NewTags)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

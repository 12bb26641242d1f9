// One tick of the Windows Tagscope with a full list: 1,250 reads (what one
// passive poll can deliver) handed to the controller, then the window
// brought up to date, with 100,000 rows already listed. The real window and
// list view, no reader: the reads are made up. Prints the figures; run by
// ZQ_TAGSCOPE_TICK=1 tests/windows/run.
#include "WinFace.h"
#include "untFrmMain.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kReadsPerTick = 1250;
constexpr int kTicks = 20;

std::string Uid(unsigned n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

// Everything the window has to do now: messages, then painting.
void Settle(HWND window) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

double Ms(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// Median and worst of kTicks ticks, each made of reads from read(tick, i).
template <typename Read>
void Measure(const char *what, tagscope::TForm1 &form, HWND window, Read read) {
  LARGE_INTEGER frequency, from, to;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> times;
  for (int tick = 0; tick < kTicks; ++tick) {
    QueryPerformanceCounter(&from);
    for (int i = 0; i < kReadsPerTick; ++i)
      form.AddTagRead(1, read(tick, i));
    Settle(window);
    QueryPerformanceCounter(&to);
    times.push_back(Ms(from, to, frequency));
  }
  std::sort(times.begin(), times.end());
  std::printf("%s: median %.2f ms, worst %.2f ms (%zu rows after)\n", what, times[times.size() / 2],
              times.back(), form.TagRowCount());
}

} // namespace

int wmain() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  tagscope::win32::WinFace face(GetModuleHandleW(nullptr));
  if (!face.Create()) {
    std::printf("the window could not be created\n");
    return 1;
  }
  tagscope::TForm1 form(face);
  face.Attach(&form);
  face.Show(SW_SHOWNOACTIVATE);
  Settle(face.window());
  LARGE_INTEGER frequency, from, to;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&from);
  for (unsigned n = 0; n < kRows; ++n)
    form.AddTagRead(1, Uid(n * 7919U));
  Settle(face.window());
  QueryPerformanceCounter(&to);
  std::printf("%zu rows listed in %.0f ms\n", form.TagRowCount(), Ms(from, to, frequency));
  std::printf("one tick of %d reads at %zu rows, window and list view included:\n", kReadsPerTick,
              form.TagRowCount());
  // Reads of tags already listed, spread over the whole list.
  Measure("repeat reads", form, face.window(), [](int tick, int i) {
    return Uid(static_cast<unsigned>((tick * kReadsPerTick + i) * 79) % kRows * 7919U);
  });
  // Tags not seen before: rows appended.
  Measure("new tags", form, face.window(), [](int tick, int i) {
    return Uid(0x80000000U + static_cast<unsigned>(tick * kReadsPerTick + i));
  });
  face.Attach(nullptr);
  return 0;
}

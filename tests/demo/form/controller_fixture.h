// TForm1 on a RecordingView: the real controller, the real library and its
// worker thread, a recorded screen. Clicks go through TForm1::Click as a
// face forwards them.
#pragma once

#include "recording_view.h"
#include "untFrmMain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zqtest {

inline constexpr std::u16string_view kSearch = u"寻卡";
inline constexpr std::u16string_view kStop = u"停止";
inline constexpr tagscope::ControlId kModeButtons[] = {
    tagscope::ControlId::btn6B, tagscope::ControlId::btnActive0, tagscope::ControlId::btnActive1};

ShownNotice PortNotOpenNotice();

class ControllerTest : public testing::Test {
protected:
  ControllerTest();

  // Clicks and waits until the answers of the library calls issued so far
  // are in (a user sees the result a moment later).
  void Click(tagscope::ControlId id);
  // The user picks a radio button: it is marked, then its handler runs.
  void Choose(tagscope::ControlId radio);
  void Settle();
  void SetText(tagscope::ControlId id, std::u16string_view text) { view.SetText(id, text); }
  std::u16string Text(tagscope::ControlId id) const { return view.Text(id); }
  bool Enabled(tagscope::ControlId id) const { return view.control(id).enabled; }
  // A column of the list as a face shows it.
  std::vector<std::u16string> Column(int column) const;
  long long TotalReads() const;
  // Waits until the list holds rows rows, each read at least reads times.
  bool WaitForRows(std::size_t rows, long long reads = 1);
  void OpenPort(); // COM1 at 19200, expected to open

  RecordingView view; // first: the controller's worker posts into it to the end
  tagscope::TForm1 form{view};
};

} // namespace zqtest

// A screen for TForm1 without any toolkit: every control's state as the
// controller last set it, the notices it showed, what it told the tag list,
// and a small event loop on the test's thread for its timers and for the
// answers the LibraryWorker posts back.
#pragma once

#include "FormView.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zqtest {

struct ShownNotice {
  tagscope::NoticeIcon icon;
  std::u16string text;
  friend bool operator==(const ShownNotice &, const ShownNotice &) = default;
};
void PrintTo(const ShownNotice &n, std::ostream *os);

class RecordingView : public tagscope::FormView {
public:
  using Clock = std::chrono::steady_clock;

  struct Control {
    std::u16string text; // caption, edit or spin box text
    std::vector<std::u16string> items;
    std::int32_t selected = -1;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
  };
  struct Timer {
    bool running = false;
    int intervalMs = 0;
    Clock::time_point due;
  };

  // Every control of the layout, in its start state.
  RecordingView();

  Control &control(tagscope::ControlId id) { return controls_.at(id); }
  const Control &control(tagscope::ControlId id) const { return controls_.at(id); }
  std::vector<ShownNotice> TakeNotices() { return std::exchange(notices_, {}); }
  // The questions asked since the last call; each is answered with answer.
  std::vector<std::u16string> TakeQuestions() { return std::exchange(questions_, {}); }
  bool answer = true;
  const Timer &timer(tagscope::TimerId id) const { return timers_.at(id); }
  bool busy() const { return busy_; }
  bool pageBusy(tagscope::ControlId page) const {
    const auto found = pageBusy_.find(page);
    return found != pageBusy_.end() && found->second;
  }
  // Rows the list was told of, and the header's sort indicator.
  std::size_t shownRows() const { return shownRows_; }
  int sortIndicator() const { return sortColumn_; }
  bool sortIndicatorDescending() const { return sortDescending_; }
  // Calls a real face could not follow: rows it was never told of, a
  // reordering that is not a permutation of the rows shown.
  const std::vector<std::string> &faults() const { return faults_; }

  // Where timer ticks go (the controller's TimerTick).
  std::function<void(tagscope::TimerId)> onTick;

  // Runs posted work and due ticks until pred holds or limit passes;
  // returns pred().
  bool RunUntil(const std::function<bool()> &pred,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
  void RunFor(std::chrono::milliseconds d);

  void SetText(tagscope::ControlId id, std::u16string_view text) override;
  std::u16string Text(tagscope::ControlId id) const override;
  std::int32_t Value(tagscope::ControlId id) const override;
  void SetValue(tagscope::ControlId id, std::int32_t value) override;
  void SetItems(tagscope::ControlId id, const std::vector<std::u16string> &items) override;
  std::int32_t SelectedIndex(tagscope::ControlId id) const override;
  void SetSelectedIndex(tagscope::ControlId id, std::int32_t index) override;
  bool Checked(tagscope::ControlId id) const override;
  void SetChecked(tagscope::ControlId id, bool checked) override;
  void SetEnabled(tagscope::ControlId id, bool enabled) override;
  void SetVisible(tagscope::ControlId id, bool visible) override;
  void ShowNotice(tagscope::NoticeIcon icon, std::u16string_view text) override;
  bool Ask(std::u16string_view text) override {
    questions_.emplace_back(text);
    return answer;
  }
  void SetBusy(bool busy) override { busy_ = busy; }
  void SetPageBusy(tagscope::ControlId page, bool busy) override { pageBusy_[page] = busy; }
  void TagRowCountChanged(std::size_t rows) override;
  void TagRowsChanged(std::size_t first, std::size_t last) override;
  void TagRowsMoved(const std::vector<std::size_t> &newRowOf) override;
  void SetSortIndicator(int column, bool descending) override;
  void StartTimer(tagscope::TimerId id, int intervalMs) override;
  void StopTimer(tagscope::TimerId id) override;
  void Post(std::function<void()> work) override;

private:
  // One round: posted work first, then every due timer once.
  void RunOnce(Clock::time_point until);

  std::map<tagscope::ControlId, Control> controls_;
  std::map<tagscope::TimerId, Timer> timers_;
  std::vector<ShownNotice> notices_;
  std::vector<std::u16string> questions_;
  bool busy_ = false;
  std::map<tagscope::ControlId, bool> pageBusy_;
  std::size_t shownRows_ = 0;
  int sortColumn_ = -1;
  bool sortDescending_ = false;
  std::vector<std::string> faults_;

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
};

} // namespace zqtest

/*
 * Keeps the state of a screen in memory and runs the event loop a real one would have. Controls
 * start from the tagscope tables, and later calls change or query that state. Row notifications
 * are checked against the last reported row count, and broken ones are recorded as faults rather
 * than thrown. Post queues work from other threads under a mutex; RunOnce executes it, and timer
 * ticks, on the thread that calls RunUntil or RunFor.
 */
#include "recording_view.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace zqtest {

using tagscope::ControlId;
using tagscope::TimerId;

void PrintTo(const ShownNotice &n, std::ostream *os) {
  std::string text;
  for (const char16_t c : n.text) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      text += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
  }
  *os << (n.icon == tagscope::NoticeIcon::Warning ? "{warning, \"" : "{error, \"") << text << "\"}";
}

RecordingView::RecordingView() {
  for (const tagscope::ControlEntry &entry : tagscope::Controls()) {
    Control c;
    c.text = entry.text;
    c.checked = (entry.flags & tagscope::kChecked) != 0;
    c.enabled = (entry.flags & tagscope::kDisabled) == 0;
    c.visible = (entry.flags & tagscope::kHidden) == 0;
    controls_[entry.id] = c;
  }
  for (const tagscope::TimerEntry &t : tagscope::Timers())
    timers_[t.id] = {};
  // StartTimer and StopTimer look ids up with at(), which throws for one that has no entry here.
  timers_[TimerId::PollBusy] = {};
}

void RecordingView::SetText(ControlId id, std::u16string_view text) { control(id).text = text; }

std::u16string RecordingView::Text(ControlId id) const { return control(id).text; }

// As a spin box reads its text: an integer, possibly with blanks around it;
// anything else counts as 0.
std::int32_t RecordingView::Value(ControlId id) const {
  std::string text;
  // A non-ASCII character becomes '?', which stoll cannot consume, so the whole text counts as 0.
  for (const char16_t c : control(id).text)
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  if (first == std::string::npos) return 0;
  text = text.substr(first, last - first + 1);
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used);
    // stoll accepts a numeric prefix: "12a" gives 12 with used 2 of 3, and is rejected here, while
    // " 42 " was trimmed and passes.
    if (used != text.size() || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      return 0;
    return static_cast<std::int32_t>(v);
  } catch (const std::exception &) {
    return 0;
  }
}

void RecordingView::SetValue(ControlId id, std::int32_t value) {
  const std::string digits = std::to_string(value);
  control(id).text.assign(digits.begin(), digits.end());
}

void RecordingView::SetItems(ControlId id, const std::vector<std::u16string> &items) {
  control(id).items = items;
  control(id).selected = -1;
}

std::int32_t RecordingView::SelectedIndex(ControlId id) const { return control(id).selected; }

void RecordingView::SetSelectedIndex(ControlId id, std::int32_t index) {
  Control &c = control(id);
  // An index outside the items, including any index into an empty list, becomes -1, meaning no
  // selection.
  c.selected = index >= 0 && static_cast<std::size_t>(index) < c.items.size() ? index : -1;
}

bool RecordingView::Checked(ControlId id) const { return control(id).checked; }

// Radio buttons and menu items are marked one of their group at a time.
void RecordingView::SetChecked(ControlId id, bool checked) {
  const tagscope::ControlEntry *entry = tagscope::FindControl(id);
  if (checked && entry != nullptr) {
    // Clears the whole group, this control included; the assignment after the block then marks it
    // again.
    for (const tagscope::ControlEntry &other : tagscope::Controls())
      if (other.parent == entry->parent && other.kind == entry->kind)
        control(other.id).checked = false;
  }
  control(id).checked = checked;
}

void RecordingView::SetEnabled(ControlId id, bool enabled) { control(id).enabled = enabled; }
void RecordingView::SetVisible(ControlId id, bool visible) { control(id).visible = visible; }

void RecordingView::ShowNotice(tagscope::NoticeIcon icon, std::u16string_view text) {
  notices_.push_back({icon, std::u16string(text)});
}

void RecordingView::TagRowCountChanged(std::size_t rows) {
  // Dropping to 0 is the clear: 5 to 3 is a fault, 5 to 0 to 3 is not.
  if (rows != 0 && rows < shownRows_) faults_.push_back("rows shrank without a clear");
  shownRows_ = rows;
}

void RecordingView::TagRowsChanged(std::size_t first, std::size_t last) {
  // The range is inclusive, so with 3 rows shown the highest valid last is 2.
  if (first > last || last >= shownRows_)
    faults_.push_back("rows " + std::to_string(first) + ".." + std::to_string(last) +
                      " changed of " + std::to_string(shownRows_));
}

void RecordingView::TagRowsMoved(const std::vector<std::size_t> &newRowOf) {
  std::vector<std::size_t> sorted = newRowOf;
  // Sorted, a permutation must read 0, 1, 2 and so on: {2,0,1} passes, {0,0,2} fails at index 1.
  std::ranges::sort(sorted);
  bool permutation = sorted.size() == shownRows_;
  for (std::size_t i = 0; permutation && i < sorted.size(); ++i)
    permutation = sorted[i] == i;
  if (!permutation) faults_.push_back("a reordering that is not a permutation of the rows");
}

void RecordingView::SetSortIndicator(int column, bool descending) {
  sortColumn_ = column;
  sortDescending_ = descending;
}

void RecordingView::StartTimer(TimerId id, int intervalMs) {
  if (intervalMs <= 0) faults_.push_back("a timer started with no interval");
  timers_.at(id) = {true, intervalMs, Clock::now() + std::chrono::milliseconds(intervalMs)};
}

void RecordingView::StopTimer(TimerId id) { timers_.at(id).running = false; }

void RecordingView::Post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  posted_.notify_one();
}

void RecordingView::RunOnce(Clock::time_point until) {
  // Each item is moved out under the lock but run without it, so work may itself call Post without
  // deadlocking. Whatever it posts is run in this same loop.
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(mutex_);
      if (work_.empty()) break;
      work = std::move(work_.front());
      work_.pop_front();
    }
    work();
  }
  Clock::time_point next = until;
  for (auto &[id, t] : timers_) {
    if (!t.running) continue;
    if (t.due <= Clock::now()) {
      // Rescheduled before the callback, so a StartTimer made inside onTick keeps its own due
      // time. Counting from now means missed ticks are not made up.
      t.due = Clock::now() + std::chrono::milliseconds(t.intervalMs);
      if (onTick) onTick(id);
    }
    // Tested again because onTick may have stopped this timer.
    if (t.running) next = std::min(next, t.due);
  }
  std::unique_lock lock(mutex_);
  // The predicate catches work posted since the queue was drained, whose notification would
  // otherwise be missed.
  posted_.wait_until(lock, next, [this] { return !work_.empty(); });
}

bool RecordingView::RunUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  const Clock::time_point until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    // Waits are capped at 10 ms because pred may depend on state that changes without a Post to
    // wake the loop.
    RunOnce(std::min(until, Clock::now() + std::chrono::milliseconds(10)));
  }
  return true;
}

void RecordingView::RunFor(std::chrono::milliseconds d) {
  const Clock::time_point until = Clock::now() + d;
  while (Clock::now() < until)
    RunOnce(until);
}

} // namespace zqtest

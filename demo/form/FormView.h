// What a face (Qt, Win32, a test's recorder) offers Tagscope's controller:
// its controls by ID, message boxes, the busy cursor, the tag list's
// redraws, timers and a way back onto the window's thread. Texts are
// UTF-16 as the window shows them.
#pragma once

#include "FormLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tagscope {

enum class NoticeIcon { Warning, Error };

class FormView {
public:
  virtual ~FormView() = default;

  // Caption of a label, button, group box, edit box or menu item.
  virtual void SetText(ControlId id, std::u16string_view text) = 0;
  virtual std::u16string Text(ControlId id) const = 0;

  // Spin boxes: the integer written in the text; one that is not counts as
  // 0 (the controller reads Text and refuses such a text itself).
  virtual std::int32_t Value(ControlId id) const = 0;
  virtual void SetValue(ControlId id, std::int32_t value) = 0;

  // Drop-down lists. Index -1: no entry selected; setting an index past
  // either end selects none.
  virtual void SetItems(ControlId id, const std::vector<std::u16string> &items) = 0;
  virtual std::int32_t SelectedIndex(ControlId id) const = 0;
  virtual void SetSelectedIndex(ControlId id, std::int32_t index) = 0;

  // Radio buttons and menu items. Marking one item of a group unmarks the rest.
  virtual bool Checked(ControlId id) const = 0;
  virtual void SetChecked(ControlId id, bool checked) = 0;

  virtual void SetEnabled(ControlId id, bool enabled) = 0;
  virtual void SetVisible(ControlId id, bool visible) = 0;

  // A modal box captioned "提示" with a single OK button; returns when closed.
  virtual void ShowNotice(NoticeIcon icon, std::u16string_view text) = 0;
  // A modal box captioned "提示" that asks text, with the buttons Yes and
  // No (No the default); true for Yes.
  virtual bool Ask(std::u16string_view text) = 0;

  // The busy cursor over the tag list and the status line.
  virtual void SetBusy(bool busy) = 0;
  // The busy cursor over a page (its controls included).
  virtual void SetPageBusy(ControlId page, bool busy) = 0;

  // The tag list (rows are the controller's; see TForm1::TagCell). Rows
  // were appended, or all removed when rows is 0.
  virtual void TagRowCountChanged(std::size_t rows) = 0;
  // Rows first..last (inclusive) show new texts.
  virtual void TagRowsChanged(std::size_t first, std::size_t last) = 0;
  // The rows were reordered: old row i is now row newRowOf[i].
  virtual void TagRowsMoved(const std::vector<std::size_t> &newRowOf) = 0;
  // The header shows the list sorted by column, in that direction: an arrow
  // pointing up for ascending, down for descending. Column -1: no arrow.
  virtual void SetSortIndicator(int column, bool descending) = 0;

  // Timers tick into TForm1::TimerTick every intervalMs until stopped;
  // starting a running timer restarts its count from now.
  virtual void StartTimer(TimerId id, int intervalMs) = 0;
  virtual void StopTimer(TimerId id) = 0;

  // Runs work on the window's thread, later, in the order posted; callable
  // from any thread, also while the controller is being destroyed. Work
  // still queued when the controller has gone must be dropped, not run.
  virtual void Post(std::function<void()> work) = 0;
};

} // namespace tagscope

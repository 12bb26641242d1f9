// Tagscope's native Windows face: the window of FormLayout built from
// common controls, drawing what the controller TForm1 tells it and handing
// it the user's clicks, the timers' ticks and the library worker's results.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "FormView.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace tagscope {
class TForm1;
}

namespace tagscope::win32 {

class WinFace final : public FormView {
public:
  explicit WinFace(HINSTANCE instance);
  ~WinFace() override;
  WinFace(const WinFace &) = delete;
  WinFace &operator=(const WinFace &) = delete;

  // Builds the window, centred and not yet shown; false if Windows refused.
  bool Create();
  // From now on clicks, ticks and posted work go to form; with nullptr,
  // work still queued for the controller that goes away is dropped.
  void Attach(TForm1 *form);
  void Show(int how);
  HWND window() const { return window_; }
  HWND Control(ControlId id) const;
  // Keys the window takes before the control with the focus and the dialog
  // manager: Ctrl+Tab, Ctrl+PgDn (and back) turn the page, Enter in a box of
  // the parameter page is its "设置". True when the key was taken.
  bool TranslateKey(const MSG &msg);

  // FormView
  void SetText(ControlId id, std::u16string_view text) override;
  std::u16string Text(ControlId id) const override;
  std::int32_t Value(ControlId id) const override;
  void SetValue(ControlId id, std::int32_t value) override;
  void SetItems(ControlId id, const std::vector<std::u16string> &items) override;
  std::int32_t SelectedIndex(ControlId id) const override;
  void SetSelectedIndex(ControlId id, std::int32_t index) override;
  bool Checked(ControlId id) const override;
  void SetChecked(ControlId id, bool checked) override;
  void SetEnabled(ControlId id, bool enabled) override;
  void SetVisible(ControlId id, bool visible) override;
  void ShowNotice(NoticeIcon icon, std::u16string_view text) override;
  bool Ask(std::u16string_view text) override;
  void SetBusy(bool busy) override;
  void SetPageBusy(ControlId page, bool busy) override;
  void TagRowCountChanged(std::size_t rows) override;
  void TagRowsChanged(std::size_t first, std::size_t last) override;
  void TagRowsMoved(const std::vector<std::size_t> &newRowOf) override;
  void SetSortIndicator(int column, bool descending) override;
  void StartTimer(TimerId id, int intervalMs) override;
  void StopTimer(TimerId id) override;
  void Post(std::function<void()> work) override;

private:
  static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Notify(const NMHDR &header, LPARAM lp);
  void Command(int id, int code, HWND from);

  bool CreateControls();
  HWND CreateControl(const ControlEntry &entry);
  // Places every control for the window's dots per inch and makes the font.
  void Layout();
  void ShowPage(int index);
  void TurnPage(int step);
  void PlaceSpinBox(HWND box, HWND spin, const RECT &place);
  // Pixels the box lacks to show text whole (negative: to spare).
  int ValueShortfall(HWND box, std::u16string_view text) const;
  bool OverBusyControl(HWND under) const;
  void UpdateCursor();
  void RunPosted();
  // Brings the list's row count and the labels up to date, at once or at
  // the next turn of the message loop.
  void Sync();
  void ScheduleSync();
  void ShowPopupMenu(LPARAM at);

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HMENU popup_ = nullptr;
  HFONT font_ = nullptr;
  unsigned dpi_ = 96;
  TForm1 *form_ = nullptr;
  std::map<ControlId, HWND> controls_;
  bool busy_ = false;
  HWND busyPage_ = nullptr;
  struct Label {
    std::u16string text;
    bool dirty = false;
  };
  std::map<ControlId, Label> labels_; // texts set since the window was built
  std::size_t listRows_ = 0;
  bool syncPosted_ = false;

  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  bool wakePosted_ = false;
};

} // namespace tagscope::win32

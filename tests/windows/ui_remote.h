// Drives a window of another process as a user's clicks would: controls by
// their ID, the messages a click, a choice or a header click sends, and the
// structures those messages point to placed in the other process.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "FormLayout.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

using tagscope::ControlId;

// Memory in the other process for one message's structure.
class RemoteBlock {
public:
  RemoteBlock(HANDLE process, std::size_t size);
  ~RemoteBlock();
  RemoteBlock(const RemoteBlock &) = delete;
  RemoteBlock &operator=(const RemoteBlock &) = delete;
  bool Write(const void *data, std::size_t size, std::size_t offset = 0) const;
  bool Read(void *data, std::size_t size, std::size_t offset = 0) const;
  void *At(std::size_t offset = 0) const { return static_cast<char *>(address_) + offset; }
  explicit operator bool() const { return address_ != nullptr; }

private:
  HANDLE process_;
  void *address_ = nullptr;
};

class Ui {
public:
  // The window of process whose class and caption are given, waited for.
  bool Attach(DWORD processId, const wchar_t *windowClass, const std::wstring &caption,
              DWORD timeoutMs);
  ~Ui();

  HWND form() const { return form_; }
  HANDLE process() const { return process_; }
  // A control anywhere under the window, by its ID; nullptr if none.
  HWND Find(int id) const;
  HWND Find(ControlId id) const { return Find(static_cast<int>(id)); }

  std::wstring Text(HWND hwnd) const;
  std::wstring Text(ControlId id) const { return Text(Find(id)); }
  bool SetText(ControlId id, const std::wstring &text) const;
  bool Enabled(ControlId id) const { return IsWindowEnabled(Find(id)) != FALSE; }

  // A click on a button: posted, as a click does not wait for what it starts.
  void Click(ControlId id) const;
  // A click sent instead: returns once the window has handled it, or after
  // timeoutMs if what it started waits (a message box).
  void ClickAndWait(ControlId id, DWORD timeoutMs) const;
  // The choice of entry index in a drop-down list, with the notice a
  // user's choice sends.
  void Choose(ControlId id, int index) const;
  int Selected(ControlId id) const;
  int ItemCount(ControlId id) const;
  std::wstring Item(ControlId id, int index) const;
  // Entry index (from 0) of the tag list's pop-up menu, chosen with the
  // mouse's right button and the keyboard; false if the menu did not open
  // and close.
  bool ChooseFromListMenu(int index) const;
  // A click on a tab; returns once its page shows.
  void ShowTab(int index) const;
  std::wstring TabText(int index) const;

  // The tag list.
  int Rows() const;
  std::wstring Cell(int row, int column) const;
  std::wstring Header(int column) const;
  int ColumnWidth(int column) const;
  // A click on a column's header.
  void ClickHeader(int column) const;

  // A message box of the window ("#32770" of its thread), if one is open.
  HWND NoticeBox() const;
  // The text of a message box and whether it shows icon (IDI_*).
  std::wstring NoticeText(HWND box) const;
  bool NoticeShowsIcon(HWND box, LPCWSTR icon) const;
  void PressOk(HWND box) const;
  // A button of a message box by its ID (IDYES, IDNO, ...).
  void PressButton(HWND box, int id) const;

  // A key pressed in a control, as the keyboard sends it to the control with
  // the focus. With ctrl (and shift), those keys are held down meanwhile, in
  // the key state the window's thread reads; done() is waited for before
  // they are let go. False if done() did not come to hold.
  bool PressKey(ControlId id, UINT key, bool ctrl = false, bool shift = false,
                const std::function<bool()> &done = {}) const;

  // Waits until done() holds, checking every few milliseconds.
  static bool WaitFor(const std::function<bool()> &done, DWORD timeoutMs);

private:
  // A rectangle that a control's message writes for the caller.
  RECT RemoteRect(HWND hwnd, UINT message, WPARAM index) const;
  static void ClickAt(HWND hwnd, const RECT &r);

  HWND form_ = nullptr;
  DWORD thread_ = 0;
  HANDLE process_ = nullptr;
};

// UTF-16 texts for messages.
std::string Narrow(const std::wstring &text);

} // namespace ui

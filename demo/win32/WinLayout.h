// Where the Win32 face puts each control of FormLayout. Panels and group
// boxes are drawn but hold nothing: what the layout places in them is a
// child of the window or of a tab page, offset by theirs. Pages are
// windows of their own, so switching tabs shows and hides one window.
// The test driver places controls by the same rules.
#pragma once

#include "FormLayout.h"

namespace tagscope::win32 {

// The window class of the main window (the window's definition names its
// class so) and of the tab pages.
inline constexpr wchar_t kFormClass[] = L"TForm1";
inline constexpr wchar_t kPageClass[] = L"TTabSheet";

// A spin box is an edit box (the control's ID) and an up-down control
// beside it with this much added to the ID.
inline constexpr int kBuddyOffset = 5000;

// The ID Windows knows a control by.
constexpr int Win32Id(ControlId id) { return static_cast<int>(id); }

struct Placement {
  ControlId host; // None: the main window's client area; else a page
  int left, top;  // at 96 dots per inch, in the host's client area
  int width, height;
};

// The page or window whose child the control is, and its place there.
Placement PlaceOf(const ControlEntry &entry);

// Whether the control is a window of its own (menus and menu items are not).
bool IsWindowControl(const ControlEntry &entry);

// Pixels at 96 dots per inch scaled to dpi.
constexpr int Scale(int pixels, unsigned dpi) {
  const long long scaled = static_cast<long long>(pixels) * dpi;
  // Rounded half away from zero, as MulDiv does.
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

} // namespace tagscope::win32

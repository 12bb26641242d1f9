/*
 * Puts the form on screen with plain Win32 controls and carries events between them and the
 * attached controller. A layout table drives creation and placement, and a control's Win32 ID
 * leads back to its table entry, which is how messages are routed. Create has to succeed before
 * controls can be used, and until Attach supplies a controller, clicks, ticks and Enter are
 * dropped. Label texts and the row count are held here and normally reach the controls together
 * through one posted message. Work handed over by Post waits in a queue behind a mutex, which the
 * window's thread empties one piece at a time.
 */
#include "WinFace.h"

#include "WideText.h"
#include "WinDpi.h"
#include "WinLayout.h"
#include "WinText.h"
#include "untFrmMain.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace tagscope::win32 {

namespace {

// Posted to the window when work from another thread waits (see Post).
constexpr UINT kRunPosted = WM_APP + 1;
// Posted when the list's row count or a label changed (see ScheduleSync).
constexpr UINT kSync = WM_APP + 2;

// Drop-down lists open this many entries tall; the rest scroll.
constexpr int kListItemsShown = 20;
// In pixels at 96 dpi. Layout scales it, so an entry is 26 pixels high at 192 dpi.
constexpr int kComboItemHeight = 13;

const std::u16string kNoticeCaption = u"提示";

// A page is left out although it hosts controls: it is a sibling of the tab control and has to
// stay above it when CreateControls sends the containers to the bottom.
bool IsContainer(ControlKind kind) {
  return kind == ControlKind::Panel || kind == ControlKind::GroupBox ||
         kind == ControlKind::PageControl;
}

// GetWindowTextLengthW may report more than the text really has, so the string is cut to the count
// that GetWindowTextW copied. The extra element is room for the terminating null.
std::u16string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return FromWide(text);
}

// Numbers pages by their order among the Page entries of the table. The same number is the tab's
// index in the tab control, so table order is tab order. An ID that is no page gives -1.
int PageIndex(ControlId page) {
  int index = 0;
  for (const ControlEntry &entry : Controls()) {
    if (entry.kind != ControlKind::Page) continue;
    if (entry.id == page) return index;
    ++index;
  }
  return -1;
}

// Null means the box has no entry, and Layout then keeps the width from the table.
const ValueRoomEntry *RoomOf(ControlId box) {
  for (const ValueRoomEntry &room : ValueRoom())
    if (room.box == box) return &room;
  return nullptr;
}

// The lowest and highest menu item IDs, which CheckMenuRadioItem needs as the bounds of one radio
// group. Items may stand in any order in the table, but the IDs between the bounds count as
// members of the group. Without items the first bound is greater than the last.
std::pair<int, int> MenuItemRange() {
  int first = INT_MAX;
  int last = INT_MIN;
  for (const ControlEntry &entry : Controls()) {
    if (entry.kind != ControlKind::MenuItem) continue;
    first = std::min(first, Win32Id(entry.id));
    last = std::max(last, Win32Id(entry.id));
  }
  return {first, last};
}

// Null until FormProc has stored the pointer during WM_NCCREATE, so the result needs a check
// before use.
WinFace *FaceOf(HWND form) {
  return reinterpret_cast<WinFace *>(GetWindowLongPtrW(form, GWLP_USERDATA));
}

} // namespace

WinFace::WinFace(HINSTANCE instance) : instance_(instance) {}

// form_ goes first because DestroyWindow sends messages straight into Handle, and a null form_
// keeps them from reaching the controller. The popup menu is not attached to the window, so it
// needs its own destroy call. The font is deleted after the controls that draw with it are gone.
WinFace::~WinFace() {
  form_ = nullptr;
  if (window_ != nullptr) DestroyWindow(window_);
  if (popup_ != nullptr) DestroyMenu(popup_);
  if (font_ != nullptr) DeleteObject(font_);
}

// The steps depend on each other: the window has to exist before its DPI can be read, and the
// controls have to exist before Layout can place them. On failure it returns false and leaves what
// was made so far to the destructor.
bool WinFace::Create() {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProc;
  form.hInstance = instance_;
  form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Windows accepts a system colour index plus one in place of a brush. Handle answers the
  // WM_CTLCOLOR messages with the same colour, so labels and group boxes blend into the window.
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  form.lpszClassName = kFormClass;
  WNDCLASSEXW page = form;
  page.lpfnWndProc = PageProc;
  page.hIcon = nullptr;
  page.lpszClassName = kPageClass;
  if (RegisterClassExW(&form) == 0 || RegisterClassExW(&page) == 0) return false;

  // A fixed dialog frame with a caption and a close box only. Neither the
  // window nor its pages clip their children: group boxes and panels draw
  // only their frames and leave what lies inside to the window's background.
  const std::wstring caption = ToWide(kFormCaption);
  // The last argument reaches FormProc in WM_NCCREATE, which stores it and sets window_ before
  // this call returns. The size stays zero here, since the right one depends on the DPI, which is
  // read from the finished window.
  window_ = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kFormClass, caption.c_str(),
                            WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, nullptr, nullptr,
                            instance_, this);
  if (window_ == nullptr) return false;
  dpi_ = WindowDpi(window_);
  if (!CreateControls()) return false;
  Layout();

  // The client area is the layout's size; the frame goes round it. The
  // window sits at the centre of the primary screen.
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  // The rectangle starts as the client area at the origin and AdjustFrame moves its edges
  // outwards, so left and top turn negative. For example, {0, 0, 600, 400} with 3-pixel borders
  // and 26 pixels on top becomes {-3, -26, 603, 403}, a window of 606 by 429.
  RECT frame{0, 0, Scale(kClientWidth, dpi_), Scale(kClientHeight, dpi_)};
  AdjustFrame(frame, style, exStyle, dpi_);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

// A null form detaches the controller. Work still queued is then dropped, so it cannot run after
// the controller has gone. A wake message already under way finds an empty queue, and RunPosted
// just resets its flag.
void WinFace::Attach(TForm1 *form) {
  form_ = form;
  if (form != nullptr) return;
  const std::lock_guard<std::mutex> lock(postedMutex_);
  posted_.clear();
}

void WinFace::Show(int how) {
  ShowWindow(window_, how);
  UpdateWindow(window_);
}

// Menus and menu items have no window of their own and give null here, as does an ID that was not
// created. They are reached through popup_ instead.
HWND WinFace::Control(ControlId id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

// The order of the table matters. A menu has to come before its items, which are appended to
// popup_, and a host before the controls it holds, because CreateControl looks up the host's
// window.
bool WinFace::CreateControls() {
  for (const ControlEntry &entry : Controls()) {
    if (entry.kind == ControlKind::Menu) {
      popup_ = CreatePopupMenu();
      if (popup_ == nullptr) return false;
      continue;
    }
    if (entry.kind == ControlKind::MenuItem) {
      const std::wstring text = ToWide(entry.text);
      AppendMenuW(popup_, MF_STRING, static_cast<UINT_PTR>(Win32Id(entry.id)), text.c_str());
      if ((entry.flags & kChecked) != 0U) SetChecked(entry.id, true);
      continue;
    }
    HWND hwnd = CreateControl(entry);
    if (hwnd == nullptr) return false;
    controls_[entry.id] = hwnd;
  }
  // Containers lie under what they hold; tab order and painting follow.
  const auto all = Controls();
  // Each call puts its container below the ones moved before it, so walking backwards leaves the
  // first table entry at the very bottom. If an outer panel is listed before a group box inside
  // it, the group box is moved first and the panel then goes beneath it.
  for (auto entry = all.rbegin(); entry != all.rend(); ++entry) {
    if (IsContainer(entry->kind))
      SetWindowPos(Control(entry->id), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return true;
}

// Makes the window for one table entry, with zero size because Layout places it later. Null means
// failure, and CreateControls gives up on it. A spin box is two windows, the edit box returned
// here and an up-down control that is found through its ID.
HWND WinFace::CreateControl(const ControlEntry &entry) {
  const Placement place = PlaceOf(entry);
  HWND host = place.host == ControlId::None ? window_ : Control(place.host);
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  if ((entry.flags & kHidden) == 0U) style |= WS_VISIBLE;
  if ((entry.flags & kDisabled) != 0U) style |= WS_DISABLED;
  DWORD exStyle = 0;
  const wchar_t *windowClass = WC_STATICW;
  std::wstring text = ToWide(entry.text);

  switch (entry.kind) {
  case ControlKind::Panel:
    style |= SS_ETCHEDFRAME;
    text.clear();
    break;
  case ControlKind::PageControl:
    windowClass = WC_TABCONTROLW;
    style |= WS_TABSTOP;
    break;
  case ControlKind::Page: {
    // The first page shows at start.
    host = window_;
    windowClass = kPageClass;
    // Lets the dialog manager step into the page with Tab. Without this style it would treat the
    // page as a single control and skip what lies inside.
    exStyle = WS_EX_CONTROLPARENT;
    // The style is built afresh, so the hidden and disabled flags of the table have no effect on a
    // page. Which page is visible depends on the selected tab alone.
    style = WS_CHILD | WS_CLIPSIBLINGS | (PageIndex(entry.id) == 0 ? WS_VISIBLE : 0);
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = text.data();
    SendMessageW(Control(entry.parent), TCM_INSERTITEMW, static_cast<WPARAM>(PageIndex(entry.id)),
                 reinterpret_cast<LPARAM>(&tab));
    // The tab shows the title, so the page window is created without one.
    text.clear();
    break;
  }
  case ControlKind::GroupBox:
    windowClass = WC_BUTTONW;
    style |= BS_GROUPBOX;
    break;
  case ControlKind::Label:
    // SS_NOPREFIX shows an ampersand as it is instead of underlining the next character. Labels
    // that are not centred are cut off at their edge and do not wrap onto a second line.
    style |= SS_NOPREFIX | ((entry.flags & kCentred) != 0U ? SS_CENTER : SS_LEFTNOWORDWRAP);
    break;
  case ControlKind::Button:
    windowClass = WC_BUTTONW;
    style |= BS_PUSHBUTTON | WS_TABSTOP;
    break;
  case ControlKind::RadioButton:
    windowClass = WC_BUTTONW;
    style |= BS_AUTORADIOBUTTON | WS_TABSTOP;
    break;
  case ControlKind::SpinEdit:
  case ControlKind::Edit:
    windowClass = WC_EDITW;
    exStyle = WS_EX_CLIENTEDGE;
    style |= ES_AUTOHSCROLL | WS_TABSTOP;
    break;
  case ControlKind::ComboBox:
    windowClass = WC_COMBOBOXW;
    style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    break;
  case ControlKind::ListView:
    windowClass = WC_LISTVIEWW;
    exStyle = WS_EX_CLIENTEDGE;
    // Rows are the controller's; the list asks for the texts it shows.
    style |= LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP;
    text.clear();
    break;
  case ControlKind::Menu:
  case ControlKind::MenuItem: return nullptr;
  }

  // For a child window the menu parameter carries the control ID. WM_COMMAND and WM_NOTIFY bring
  // it back, and Command and Notify use it to tell the controls apart.
  HWND hwnd = CreateWindowExW(exStyle, windowClass, text.c_str(), style, 0, 0, 0, 0, host,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(Win32Id(entry.id))),
                              instance_, nullptr);
  if (hwnd == nullptr) return nullptr;

  if (entry.kind == ControlKind::RadioButton && (entry.flags & kChecked) != 0U)
    SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
  if (entry.kind == ControlKind::SpinEdit) {
    // No range: the box takes any integer, as its text decides its worth.
    // UDS_ALIGNRIGHT: the arrows sit inside the box's right edge, the box
    // narrowed to make room (see Layout).
    DWORD spinStyle = WS_CHILD | WS_CLIPSIBLINGS | UDS_SETBUDDYINT | UDS_ARROWKEYS |
                      UDS_NOTHOUSANDS | UDS_ALIGNRIGHT | (style & (WS_VISIBLE | WS_DISABLED));
    // The arrows start with the box's visibility and enabled state, and SetVisible and SetEnabled
    // keep the two alike later. Their ID is the box's plus kBuddyOffset, which is how Layout and
    // those methods find them, so no other control on the same host may use that sum as its ID.
    HWND spin = CreateWindowExW(
        0, UPDOWN_CLASSW, nullptr, spinStyle, 0, 0, 0, 0, host,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(Win32Id(entry.id) + kBuddyOffset)), instance_,
        nullptr);
    if (spin == nullptr) return nullptr;
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(hwnd), 0);
    // An up-down control starts out with a lower limit of 100 and an upper limit of 0, so its up
    // arrow would count down. The full 32-bit range replaces that.
    SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(INT_MIN), INT_MAX);
  }
  if (entry.kind == ControlKind::ListView) {
    // A mask of 0 makes the message set exactly the styles given. Double buffering keeps the list
    // from flickering while rows are redrawn.
    SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    int index = 0;
    for (const ColumnEntry &column : TagColumns()) {
      std::wstring header = ToWide(column.header);
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      c.fmt = LVCFMT_LEFT;
      c.cx = column.width;
      c.pszText = header.data();
      // Columns keep the order of the table, so a column's index is also the sub-item number that
      // Notify hands to TagCell and lst6BColumnClick. The width set here is unscaled until Layout
      // replaces it.
      SendMessageW(hwnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index++),
                   reinterpret_cast<LPARAM>(&c));
    }
  }
  return hwnd;
}

// Runs once from Create and again on each WM_DPICHANGED, and works from dpi_ and the table, so
// widening done for one DPI does not carry over to the next. The font comes first because labels
// and spin boxes are measured with it. The moves ask for no repaint, and a single invalidation at
// the end covers them.
void WinFace::Layout() {
  if (font_ != nullptr) DeleteObject(font_);
  const std::wstring face = ToWide(kFontName);
  // A negative height asks for the height of the characters themselves, while a positive one would
  // include the leading of the cell and give smaller letters.
  font_ = CreateFontW(-Scale(kFontPixels, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_SWISS, face.c_str());
  for (const auto &[id, hwnd] : controls_)
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

  // Pages fill the tab control's display area.
  RECT pages{};
  if (const ControlEntry *tabs = FindControl(ControlId::PageControl1)) {
    pages = {Scale(tabs->left, dpi_), Scale(tabs->top, dpi_), Scale(tabs->left + tabs->width, dpi_),
             Scale(tabs->top + tabs->height, dpi_)};
    MoveWindow(Control(tabs->id), pages.left, pages.top, pages.right - pages.left,
               pages.bottom - pages.top, FALSE);
    // The message turns the tab control's window rectangle into the area below its tabs. It works
    // on the control's own coordinates here, and the result is then shifted into the window's
    // coordinates, because pages are children of the window and not of the tab control.
    RECT display{0, 0, pages.right - pages.left, pages.bottom - pages.top};
    SendMessageW(Control(tabs->id), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    OffsetRect(&display, pages.left, pages.top);
    pages = display;
  }

  std::map<ControlId, int> shifted; // followers of widened boxes
  for (const ControlEntry &entry : Controls()) {
    HWND hwnd = Control(entry.id);
    if (hwnd == nullptr || entry.kind == ControlKind::PageControl) continue;
    if (entry.kind == ControlKind::Page) {
      MoveWindow(hwnd, pages.left, pages.top, pages.right - pages.left, pages.bottom - pages.top,
                 FALSE);
      continue;
    }
    // Edges are scaled, not sizes: controls that meet at 96 dpi still meet.
    const Placement p = PlaceOf(entry);
    // The map yields 0 for a control that follows no widened box. A follower has to come after its
    // box in the table, or it would be placed before the shift is known.
    const int left = Scale(p.left, dpi_) + shifted[entry.id];
    const int top = Scale(p.top, dpi_);
    int width = Scale(p.left + p.width, dpi_) - Scale(p.left, dpi_);
    const int height = Scale(p.top + p.height, dpi_) - top;
    switch (entry.kind) {
    case ControlKind::SpinEdit: {
      HWND spin = GetDlgItem(GetParent(hwnd), Win32Id(entry.id) + kBuddyOffset);
      PlaceSpinBox(hwnd, spin, {left, top, left + width, top + height});
      // A box too narrow for its widest value grows to the right, and the
      // unit beside it moves along.
      const ValueRoomEntry *room = RoomOf(entry.id);
      // The measurement needs the box as it is with its arrows in place, so the first PlaceSpinBox
      // comes before it. With a shortfall of 5, the box ends 5 pixels further right and its
      // follower starts 5 pixels later. Zero or less changes nothing.
      const int wider = room == nullptr ? 0 : ValueShortfall(hwnd, room->widest);
      if (wider > 0) {
        PlaceSpinBox(hwnd, spin, {left, top, left + width + wider, top + height});
        shifted[room->follower] += wider;
      }
      break;
    }
    case ControlKind::ComboBox: {
      // The window's height includes the opened list; the closed box is
      // as high as its selection field makes it.
      const int item = Scale(kComboItemHeight, dpi_);
      // At 96 dpi a closed height of 20 gives 20 + 13 * 20 + 2 = 282 pixels, list included.
      MoveWindow(hwnd, left, top, width, height + item * kListItemsShown + 2, FALSE);
      SendMessageW(hwnd, CB_SETITEMHEIGHT, 0, item);
      // Index -1 addresses the selection field and not the list entries. The field height is a
      // first try, corrected by measuring the closed box. For a wanted height of 20 the field gets
      // 14; if the box then measures 22, off is 2 and the field is set to 12.
      SendMessageW(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height - 6);
      RECT closed{};
      GetWindowRect(hwnd, &closed);
      const int off = (closed.bottom - closed.top) - height;
      if (off != 0) SendMessageW(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height - 6 - off);
      break;
    }
    case ControlKind::Label:
      if ((entry.flags & kSizeToText) != 0U) {
        // A fresh device context holds the system font, so the label's font has to be selected
        // before measuring, and the old one is put back before the release. The measured width
        // replaces the one from the table.
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, font_);
        const std::wstring text = ToWide(WindowText(hwnd));
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        width = extent.cx;
      }
      MoveWindow(hwnd, left, top, width, height, FALSE);
      break;
    case ControlKind::ListView: {
      MoveWindow(hwnd, left, top, width, height, FALSE);
      int index = 0;
      for (const ColumnEntry &column : TagColumns())
        SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index++),
                     Scale(column.width, dpi_));
      break;
    }
    default: MoveWindow(hwnd, left, top, width, height, FALSE); break;
    }
  }
  InvalidateRect(window_, nullptr, TRUE);
}

namespace {
// The right edge in the coordinates of the parent's client area, the same ones PlaceSpinBox gets
// its place in. The 2 tells MapWindowPoints to treat the rectangle as two points.
int RightInParent(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT *>(&r), 2);
  return r.right;
}
} // namespace

// The box takes the place; its up-down control, told its buddy again,
// narrows it and sits over its right edge. How much room it leaves to the
// right differs between versions and themes of the common controls, so the
// box is widened by whatever the two together fall short of the place.
void WinFace::PlaceSpinBox(HWND box, HWND spin, const RECT &place) {
  const int width = place.right - place.left;
  const int height = place.bottom - place.top;
  MoveWindow(box, place.left, place.top, width, height, FALSE);
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(box), 0);
  // If the place ends at 100 and the farther of the two windows at 98, shortBy is 2: the box is
  // made 2 pixels wider and the arrows are attached again to sit at the new edge. A negative value
  // narrows the box in the same way.
  const int shortBy = place.right - std::max(RightInParent(box), RightInParent(spin));
  if (shortBy == 0) return;
  MoveWindow(box, place.left, place.top, width + shortBy, height, FALSE);
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(box), 0);
}

// Tells how many pixels the box lacks to show the widest value; a negative result is spare room.
// In a client width of 42 with margins of 2 and 2, the room is 42 - 2 - 2 - 1 = 37, so a text 40
// pixels wide falls short by 3.
int WinFace::ValueShortfall(HWND box, std::u16string_view widest) const {
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, font_);
  const std::wstring text = ToWide(widest);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  RECT client{};
  GetClientRect(box, &client);
  const auto margins = static_cast<DWORD>(SendMessageW(box, EM_GETMARGINS, 0, 0));
  // One more pixel for the caret after the last digit.
  const int room = client.right - LOWORD(margins) - HIWORD(margins) - 1;
  return extent.cx - room;
}

void WinFace::TurnPage(int step) {
  HWND tabs = Control(ControlId::PageControl1);
  const auto pages = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  if (pages <= 0) return;
  const auto current = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
  // The remainder of a negative number is negative in C++, hence the second round. Going back from
  // page 0 of 2 gives -1 % 2 = -1, then -1 + 2 = 1, which is the last page.
  const int next = ((current + step) % pages + pages) % pages;
  SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(next), 0);
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so Notify does not switch the page and it has to be done
  // here.
  ShowPage(next);
  // The focus must not stay on a control of the page just hidden.
  SetFocus(tabs);
}

// Looks at a key before it reaches the focused control, and returns true when the key has been
// used. Keys for other windows, such as a message box, are left alone.
bool WinFace::TranslateKey(const MSG &msg) {
  if (msg.message != WM_KEYDOWN || form_ == nullptr || window_ == nullptr) return false;
  if (msg.hwnd != window_ && !IsChild(window_, msg.hwnd)) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  // AltGr arrives as Ctrl and Alt together on many keyboards, so Ctrl counts as a shortcut only
  // without Alt.
  if (ctrl && !alt) {
    // Before any control: a drop-down list would take Ctrl+PgDn as a
    // choice, and the dialog manager would take Ctrl+Tab as Tab.
    switch (msg.wParam) {
    case VK_TAB: TurnPage(shift ? -1 : 1); return true;
    case VK_NEXT: TurnPage(1); return true;
    case VK_PRIOR: TurnPage(-1); return true;
    default: return false;
    }
  }
  // Ctrl+Enter has already left through the default case above, so from here on Enter was pressed
  // without a modifier.
  if (msg.wParam != VK_RETURN || shift || alt) return false;
  // Enter in a box goes to the controller, unless it closes an open list.
  HWND box = msg.hwnd;
  wchar_t name[32] = {};
  GetClassNameW(GetParent(box), name, 32);
  if (_wcsicmp(name, WC_COMBOBOXW) == 0) box = GetParent(box); // a list's own edit part
  GetClassNameW(box, name, 32);
  if (_wcsicmp(name, WC_COMBOBOXW) == 0 && SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0)
    return false;
  // An ID alone is not proof, since a window inside a control may carry the same number. The entry
  // counts only if its own window is the one that has the key.
  const ControlEntry *entry = FindControl(static_cast<ControlId>(GetDlgCtrlID(box)));
  return entry != nullptr && Control(entry->id) == box && form_->EnterPressed(entry->id);
}

// The index counts as PageIndex does. An index of -1, the tab control's answer when nothing is
// selected, hides the pages.
void WinFace::ShowPage(int index) {
  for (const ControlEntry &entry : Controls()) {
    if (entry.kind == ControlKind::Page)
      ShowWindow(Control(entry.id), PageIndex(entry.id) == index ? SW_SHOW : SW_HIDE);
  }
}

// ---- FormView ----------------------------------------------------------------

void WinFace::SetText(ControlId id, std::u16string_view text) {
  // The kind decides the way: menu items and tabs are changed through their owner, labels wait for
  // Sync, and other controls are set at once.
  const ControlEntry *entry = FindControl(id);
  if (entry == nullptr) return;
  std::wstring wide = ToWide(text);
  if (entry->kind == ControlKind::MenuItem) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING;
    item.dwTypeData = wide.data();
    SetMenuItemInfoW(popup_, static_cast<UINT>(Win32Id(id)), FALSE, &item);
    return;
  }
  if (entry->kind == ControlKind::Page) {
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = wide.data();
    SendMessageW(Control(entry->parent), TCM_SETITEMW, static_cast<WPARAM>(PageIndex(id)),
                 reinterpret_cast<LPARAM>(&tab));
    return;
  }
  if (entry->kind == ControlKind::Label) {
    // Labels change with every read (the row count); the window shows the
    // last text once the reads of the moment are in.
    auto &label = labels_[id];
    if (label.text == text) return;
    label.text = text;
    label.dirty = true;
    ScheduleSync();
    return;
  }
  if (HWND hwnd = Control(id)) SetWindowTextW(hwnd, wide.c_str());
}

std::u16string WinFace::Text(ControlId id) const {
  const ControlEntry *entry = FindControl(id);
  if (entry == nullptr) return {};
  if (entry->kind == ControlKind::MenuItem) {
    wchar_t text[128] = {};
    GetMenuStringW(popup_, static_cast<UINT>(Win32Id(id)), text, 128, MF_BYCOMMAND);
    return FromWide(text);
  }
  if (entry->kind == ControlKind::Page) {
    wchar_t text[128] = {};
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = text;
    tab.cchTextMax = 128;
    SendMessageW(Control(entry->parent), TCM_GETITEMW, static_cast<WPARAM>(PageIndex(id)),
                 reinterpret_cast<LPARAM>(&tab));
    return FromWide(text);
  }
  // A label's window may still show the older text until Sync has run, so the stored text is the
  // current one.
  if (const auto label = labels_.find(id); label != labels_.end()) return label->second.text;
  HWND hwnd = Control(id);
  return hwnd == nullptr ? std::u16string() : WindowText(hwnd);
}

// Text that ParseInt32 rejects counts as 0, so the caller cannot tell it from a typed 0.
std::int32_t WinFace::Value(ControlId id) const { return ParseInt32(Text(id)).value_or(0); }

void WinFace::SetValue(ControlId id, std::int32_t value) {
  SetText(id, FromWide(std::to_wstring(value)));
}

// Emptying the box also clears its selection, so SetSelectedIndex has to come after this call.
// Drawing is switched off while the items go in, and the box is then repainted once.
void WinFace::SetItems(ControlId id, const std::vector<std::u16string> &items) {
  HWND hwnd = Control(id);
  if (hwnd == nullptr) return;
  SendMessageW(hwnd, WM_SETREDRAW, FALSE, 0);
  SendMessageW(hwnd, CB_RESETCONTENT, 0, 0);
  for (const std::u16string &item : items) {
    const std::wstring text = ToWide(item);
    SendMessageW(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendMessageW(hwnd, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd, nullptr, TRUE);
}

std::int32_t WinFace::SelectedIndex(ControlId id) const {
  HWND hwnd = Control(id);
  if (hwnd == nullptr) return -1;
  const LRESULT index = SendMessageW(hwnd, CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<std::int32_t>(index);
}

void WinFace::SetSelectedIndex(ControlId id, std::int32_t index) {
  HWND hwnd = Control(id);
  if (hwnd == nullptr) return;
  // The index is checked against the items present now, so they have to be filled in first. Index
  // 3 in a list of 3 items selects nothing.
  const LRESULT count = SendMessageW(hwnd, CB_GETCOUNT, 0, 0);
  // An index past either end selects nothing.
  const WPARAM at =
      index >= 0 && index < count ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1);
  SendMessageW(hwnd, CB_SETCURSEL, at, 0);
}

bool WinFace::Checked(ControlId id) const {
  const ControlEntry *entry = FindControl(id);
  if (entry == nullptr) return false;
  if (entry->kind == ControlKind::MenuItem)
    return (GetMenuState(popup_, static_cast<UINT>(Win32Id(id)), MF_BYCOMMAND) & MF_CHECKED) != 0U;
  HWND hwnd = Control(id);
  return hwnd != nullptr && SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Menu items form one radio group and the form's radio buttons another, whichever host they sit
// on. BM_SETCHECK raises no click notice, so marking a button here does not call the controller's
// Click.
void WinFace::SetChecked(ControlId id, bool checked) {
  const ControlEntry *entry = FindControl(id);
  if (entry == nullptr) return;
  if (entry->kind == ControlKind::MenuItem) {
    const auto [first, last] = MenuItemRange();
    if (checked)
      CheckMenuRadioItem(popup_, static_cast<UINT>(first), static_cast<UINT>(last),
                         static_cast<UINT>(Win32Id(id)), MF_BYCOMMAND);
    else
      CheckMenuItem(popup_, static_cast<UINT>(Win32Id(id)), MF_BYCOMMAND | MF_UNCHECKED);
    return;
  }
  if (entry->kind != ControlKind::RadioButton) return;
  for (const ControlEntry &other : Controls()) {
    if (other.kind != ControlKind::RadioButton) continue;
    // Switching one button on clears the others, while switching one off leaves the others as they
    // are.
    const bool mark = other.id == id ? checked : (checked ? false : Checked(other.id));
    SendMessageW(Control(other.id), BM_SETCHECK, mark ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void WinFace::SetEnabled(ControlId id, bool enabled) {
  const ControlEntry *entry = FindControl(id);
  if (entry == nullptr) return;
  if (entry->kind == ControlKind::MenuItem) {
    EnableMenuItem(popup_, static_cast<UINT>(Win32Id(id)),
                   MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    return;
  }
  HWND hwnd = Control(id);
  if (hwnd == nullptr) return;
  EnableWindow(hwnd, enabled ? TRUE : FALSE);
  // The arrows are a window of their own and would go on working beside a disabled box. They share
  // the box's parent, which may be the window or a page.
  if (entry->kind == ControlKind::SpinEdit)
    EnableWindow(GetDlgItem(GetParent(hwnd), Win32Id(id) + kBuddyOffset), enabled ? TRUE : FALSE);
}

void WinFace::SetVisible(ControlId id, bool visible) {
  const ControlEntry *entry = FindControl(id);
  // Pages are refused because the selected tab decides which one shows. SW_SHOWNA below shows a
  // control without activating it.
  if (entry == nullptr || entry->kind == ControlKind::Page) return;
  HWND hwnd = Control(id);
  if (hwnd == nullptr) return;
  ShowWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
  if (entry->kind == ControlKind::SpinEdit)
    ShowWindow(GetDlgItem(GetParent(hwnd), Win32Id(id) + kBuddyOffset),
               visible ? SW_SHOWNA : SW_HIDE);
}

// Returns once the box is closed. Meanwhile the box's own message loop keeps dispatching, so timer
// ticks and posted work can still reach the controller before this call ends.
void WinFace::ShowNotice(NoticeIcon icon, std::u16string_view text) {
  const std::wstring body = ToWide(text);
  const std::wstring caption = ToWide(kNoticeCaption);
  const UINT kind = icon == NoticeIcon::Warning ? MB_ICONWARNING : MB_ICONERROR;
  MessageBoxW(window_, body.c_str(), caption.c_str(), MB_OK | kind);
}

// No is the default button, so pressing Enter straight away does not confirm the question.
bool WinFace::Ask(std::u16string_view text) {
  const std::wstring body = ToWide(text);
  const std::wstring caption = ToWide(kNoticeCaption);
  return MessageBoxW(window_, body.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// Two states are checked: a busy page covers the page and what lies on it, while busy_ covers the
// tag list and the status line. The status line is tested by mouse position because the window
// reported under the mouse may be the one beneath it.
bool WinFace::OverBusyControl(HWND under) const {
  if (under != nullptr && busyPage_ != nullptr && (under == busyPage_ || IsChild(busyPage_, under)))
    return true;
  if (!busy_) return false;
  HWND list = Control(ControlId::lst6B);
  if (under != nullptr && (under == list || IsChild(list, under))) return true;
  // The status line lets the mouse through to what lies under it.
  POINT at{};
  GetCursorPos(&at);
  RECT tips{};
  HWND status = Control(ControlId::lbTips);
  return status != nullptr && IsWindowVisible(status) && GetWindowRect(status, &tips) &&
         PtInRect(&tips, at);
}

void WinFace::SetBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  UpdateCursor();
}

// One page is remembered at a time. Ending the busy state for a page that is not the remembered
// one leaves the other page's state as it is.
void WinFace::SetPageBusy(ControlId page, bool busy) {
  HWND hwnd = Control(page);
  if (busy)
    busyPage_ = hwnd;
  else if (busyPage_ == hwnd)
    busyPage_ = nullptr;
  UpdateCursor();
}

// Windows asks for a cursor when the mouse moves, so a change of state under a resting mouse has
// to be applied here. Nothing happens while the mouse is over another top-level window.
void WinFace::UpdateCursor() {
  POINT at{};
  GetCursorPos(&at);
  HWND under = WindowFromPoint(at);
  if (under != nullptr && GetAncestor(under, GA_ROOT) == window_)
    SetCursor(LoadCursorW(nullptr, OverBusyControl(under) ? IDC_APPSTARTING : IDC_ARROW));
}

void WinFace::TagRowCountChanged(std::size_t rows) {
  // Setting a list view's row count redraws its scroll bars, which costs
  // milliseconds: a tick's new rows are told to the list once.
  listRows_ = rows;
  // Emptying the list must not wait. If 50 rows were removed and 50 new ones added before the
  // posted Sync, it would find the count unchanged and leave the old rows on screen.
  if (rows == 0) {
    Sync();
    return;
  }
  ScheduleSync();
}

// The flag keeps further messages from being posted while one is pending, so many changes in a row
// end in a single Sync. If posting fails it stays false, and the next change tries again.
void WinFace::ScheduleSync() {
  if (!syncPosted_ && window_ != nullptr) syncPosted_ = PostMessageW(window_, kSync, 0, 0) != 0;
}

void WinFace::Sync() {
  // TagRowCountChanged may call this directly while a posted message is still on its way. That
  // later run finds the counts equal and no label dirty, and changes nothing.
  syncPosted_ = false;
  HWND list = Control(ControlId::lst6B);
  const auto shown = static_cast<std::size_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  if (listRows_ != shown) {
    // Rows are only ever appended or all removed: the rows in view stay as
    // they are unless the list was emptied.
    const LPARAM flags = listRows_ == 0 ? 0 : LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL;
    SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(listRows_), flags);
    if (listRows_ == 0) InvalidateRect(list, nullptr, TRUE);
  }
  for (auto &[id, label] : labels_) {
    if (!label.dirty) continue;
    label.dirty = false;
    const std::wstring text = ToWide(label.text);
    SetWindowTextW(Control(id), text.c_str());
  }
}

// Both ends are inclusive. With row 40 on top and 20 full rows in view, a change to rows 0 to
// 99,999 redraws rows 40 to 60, the last being the one that may be partly visible.
void WinFace::TagRowsChanged(std::size_t first, std::size_t last) {
  HWND list = Control(ControlId::lst6B);
  // Only rows in view are drawn; a change to all 100,000 redraws a page.
  const auto top = static_cast<std::size_t>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const auto page = static_cast<std::size_t>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  const std::size_t from = std::max(first, top);
  const std::size_t to = std::min(last, top + page);
  if (from <= to)
    SendMessageW(list, LVM_REDRAWITEMS, static_cast<WPARAM>(from), static_cast<LPARAM>(to));
}

// newRowOf is indexed by the old row and holds the new one. The list knows its selection by row
// number and not by content, so a selected row 2 with newRowOf[2] equal to 7 has to be deselected
// and row 7 selected. Index -1 in the first state change addresses the whole list.
void WinFace::TagRowsMoved(const std::vector<std::size_t> &newRowOf) {
  HWND list = Control(ControlId::lst6B);
  // The selection follows its row.
  const LRESULT selected =
      SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  if (selected >= 0 && static_cast<std::size_t>(selected) < newRowOf.size()) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, newRowOf[static_cast<std::size_t>(selected)],
                 reinterpret_cast<LPARAM>(&state));
  }
  InvalidateRect(list, nullptr, TRUE);
}

void WinFace::SetSortIndicator(int column, bool descending) {
  HWND header =
      reinterpret_cast<HWND>(SendMessageW(Control(ControlId::lst6B), LVM_GETHEADER, 0, 0));
  const auto columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < columns; ++i) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    // The format is read first and only its arrow bits are changed, which keeps the alignment and
    // the text flag. A column number outside the header removes the arrow everywhere.
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (i == column) item.fmt |= descending ? HDF_SORTDOWN : HDF_SORTUP;
    SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
}

void WinFace::StartTimer(TimerId id, int intervalMs) {
  // A timer of no interval never ticks.
  if (intervalMs <= 0) {
    StopTimer(id);
    return;
  }
  // Setting a timer that already runs replaces it, so the interval starts over. Without a callback
  // the ticks arrive as WM_TIMER in Handle, with the TimerId in wp.
  SetTimer(window_, static_cast<UINT_PTR>(id), static_cast<UINT>(intervalMs), nullptr);
}

void WinFace::StopTimer(TimerId id) { KillTimer(window_, static_cast<UINT_PTR>(id)); }

void WinFace::Post(std::function<void()> work) {
  const std::lock_guard<std::mutex> lock(postedMutex_);
  posted_.push_back(std::move(work));
  // While a wake message is under way, new work just joins the queue, and RunPosted posts the next
  // message itself. If posting fails the flag stays false: the work keeps its place and the next
  // Post tries again.
  if (!wakePosted_ && window_ != nullptr)
    wakePosted_ = PostMessageW(window_, kRunPosted, 0, 0) != 0;
}

// One piece of work per message, the next one's message posted first: work
// that opens a message box leaves the rest to that box's message loop, in
// the order posted.
void WinFace::RunPosted() {
  std::function<void()> work;
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    // Without a controller the queue is thrown away, since the work in it was meant for one.
    if (posted_.empty() || form_ == nullptr) {
      posted_.clear();
      wakePosted_ = false;
      return;
    }
    work = std::move(posted_.front());
    posted_.pop_front();
    wakePosted_ = !posted_.empty() && PostMessageW(window_, kRunPosted, 0, 0) != 0;
  }
  // Runs after the lock is released. The work may call Post itself, which would otherwise block on
  // the mutex this thread already holds.
  work();
}

// ---- Messages ----------------------------------------------------------------

LRESULT CALLBACK WinFace::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A few messages come before WM_NCCREATE and find no stored pointer, so they get the default
  // treatment. window_ is set here and not after CreateWindowExW, because Handle already needs it
  // for the messages sent during creation.
  if (msg == WM_NCCREATE) {
    const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WinFace *>(create->lpCreateParams)->window_ = hwnd;
  }
  WinFace *face = FaceOf(hwnd);
  if (face == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return face->Handle(msg, wp, lp);
}

// A page hands its controls' notices to the window, which handles them all.
LRESULT CALLBACK WinFace::PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND form = GetParent(hwnd);
  switch (msg) {
  case WM_COMMAND:
  case WM_NOTIFY:
  case WM_CONTEXTMENU: // as is: a default forward would name the page as the window clicked
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN: return SendMessageW(form, msg, wp, lp);
  case WM_SETCURSOR:
    if (WinFace *face = FaceOf(form); face != nullptr && LOWORD(lp) == HTCLIENT &&
                                      face->OverBusyControl(reinterpret_cast<HWND>(wp))) {
      SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
      return TRUE;
    }
    break;
  default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT WinFace::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
  // The low word is the control or menu ID and the high word the notification code. lp is the
  // control's window, or null for a menu choice.
  case WM_COMMAND: Command(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp)); return 0;
  case WM_NOTIFY: return Notify(*reinterpret_cast<const NMHDR *>(lp), lp);
  case WM_CONTEXTMENU:
    if (reinterpret_cast<HWND>(wp) == Control(ControlId::lst6B)) {
      ShowPopupMenu(lp);
      return 0;
    }
    break;
  case WM_TIMER:
    if (form_ != nullptr) form_->TimerTick(static_cast<TimerId>(wp));
    return 0;
  case kRunPosted: RunPosted(); return 0;
  case kSync: Sync(); return 0;
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN: {
    // Labels, radio buttons and group boxes on the window's face colour.
    HDC dc = reinterpret_cast<HDC>(wp);
    // The colours set here apply to the text, and the returned brush fills the rest of the
    // control. The brush belongs to the system and must not be deleted.
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  case WM_SETCURSOR:
    if (LOWORD(lp) == HTCLIENT && OverBusyControl(reinterpret_cast<HWND>(wp))) {
      SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
      return TRUE;
    }
    break;
  case WM_DPICHANGED: {
    // The new DPI has to be stored before Layout, which scales by it. The suggested rectangle is
    // already sized for that DPI, so the frame is not worked out again as in Create.
    dpi_ = HIWORD(wp);
    const auto *suggested = reinterpret_cast<const RECT *>(lp);
    SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    return 0;
  }
  case WM_DESTROY:
    for (const TimerEntry &timer : Timers())
      KillTimer(window_, static_cast<UINT_PTR>(timer.id));
    KillTimer(window_, static_cast<UINT_PTR>(TimerId::PollBusy));
    PostQuitMessage(0);
    return 0;
  case WM_NCDESTROY:
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    window_ = nullptr;
    break;
  default: break;
  }
  return DefWindowProcW(window_, msg, wp, lp);
}

void WinFace::Command(int id, int code, HWND from) {
  if (form_ == nullptr) return;
  const ControlEntry *entry = FindControl(static_cast<ControlId>(id));
  if (entry == nullptr) return;
  // BN_CLICKED is 0 as well, so the window handle and the kind of the entry are what separate a
  // menu choice from a button click. Other notices, such as a text change in an edit box, match
  // neither and are ignored.
  const bool menuChoice = from == nullptr && code == 0 && entry->kind == ControlKind::MenuItem;
  const bool buttonClick =
      from != nullptr && code == BN_CLICKED &&
      (entry->kind == ControlKind::Button || entry->kind == ControlKind::RadioButton);
  if (menuChoice || buttonClick) form_->Click(entry->id);
}

LRESULT WinFace::Notify(const NMHDR &header, LPARAM lp) {
  // Handled before form_ is looked at, so the tabs switch pages even while no controller is
  // attached.
  if (header.idFrom == static_cast<UINT_PTR>(Win32Id(ControlId::PageControl1)) &&
      header.code == TCN_SELCHANGE) {
    ShowPage(static_cast<int>(SendMessageW(header.hwndFrom, TCM_GETCURSEL, 0, 0)));
    return 0;
  }
  if (header.idFrom != static_cast<UINT_PTR>(Win32Id(ControlId::lst6B)) || form_ == nullptr)
    return 0;
  switch (header.code) {
  case LVN_GETDISPINFOW: {
    // The list stores no texts and asks for each cell as it draws it. It may still count rows the
    // controller has already dropped, so the row is checked and a stale one gives an empty text.
    // The text is cut to fit the list's buffer: with room for 260 characters, at most 259 are
    // copied, followed by the null.
    LVITEMW &item = reinterpret_cast<NMLVDISPINFOW *>(lp)->item;
    if ((item.mask & LVIF_TEXT) == 0U || item.pszText == nullptr || item.cchTextMax <= 0) break;
    std::u16string text;
    if (item.iItem >= 0 && static_cast<std::size_t>(item.iItem) < form_->TagRowCount())
      text = form_->TagCell(static_cast<std::size_t>(item.iItem), item.iSubItem);
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax) - 1);
    std::copy_n(text.begin(), n, item.pszText);
    item.pszText[n] = L'\0';
    break;
  }
  case LVN_COLUMNCLICK:
    form_->lst6BColumnClick(reinterpret_cast<const NMLISTVIEW *>(lp)->iSubItem);
    break;
  default: break;
  }
  return 0;
}

// The position comes in screen coordinates, which can be negative on a second monitor, hence the
// signed macros. The choice does not come back from TrackPopupMenu here but as WM_COMMAND to the
// window, where Command passes it on as a click.
void WinFace::ShowPopupMenu(LPARAM at) {
  POINT where{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (at == -1) {
    // From the keyboard: at the list's corner.
    RECT list{};
    GetWindowRect(Control(ControlId::lst6B), &list);
    where = {list.left, list.top};
  }
  TrackPopupMenu(popup_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, where.x, where.y, 0,
                 window_, nullptr);
}

} // namespace tagscope::win32

// The window as built: every control of the layout exists under its ID with
// the class, text, place, size and start state the layout gives it.
#include "WinDpi.h"
#include "WinLayout.h"
#include "tagscope_checks.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

using tagscope::ControlEntry;
using tagscope::ControlId;
using tagscope::ControlKind;
using tagscope::win32::Scale;

// What a kind of control must look like to Windows. The style bits under styleMask have to equal
// style; with both 0, the window class alone decides.
struct KindLook {
  ControlKind kind;
  const wchar_t *windowClass;
  DWORD styleMask; // bits of the style that say what the control is
  DWORD style;
};

// A static control or a button can be many things under one class name, so the type bits tell a
// group box from a radio button. The list view must also carry LVS_OWNERDATA, not just the report
// type.
constexpr KindLook kLooks[] = {
    {ControlKind::Panel, WC_STATICW, SS_TYPEMASK, SS_ETCHEDFRAME},
    {ControlKind::PageControl, WC_TABCONTROLW, 0, 0},
    {ControlKind::Page, tagscope::win32::kPageClass, 0, 0},
    {ControlKind::GroupBox, WC_BUTTONW, BS_TYPEMASK, BS_GROUPBOX},
    {ControlKind::Label, WC_STATICW, 0, 0}, // SS_LEFT* or SS_CENTER: checked below
    {ControlKind::Button, WC_BUTTONW, BS_TYPEMASK, BS_PUSHBUTTON},
    {ControlKind::RadioButton, WC_BUTTONW, BS_TYPEMASK, BS_AUTORADIOBUTTON},
    {ControlKind::SpinEdit, WC_EDITW, 0, 0},
    {ControlKind::ComboBox, WC_COMBOBOXW, 0x000FU, CBS_DROPDOWNLIST},
    {ControlKind::Edit, WC_EDITW, 0, 0},
    {ControlKind::ListView, WC_LISTVIEWW, LVS_TYPEMASK | LVS_OWNERDATA, LVS_REPORT | LVS_OWNERDATA},
};

// Null for a kind without a row here, which CheckControl reports as the wrong kind of control.
const KindLook *LookOf(ControlKind kind) {
  for (const KindLook &look : kLooks)
    if (look.kind == kind) return &look;
  return nullptr;
}

std::string Name(const ControlEntry &entry) { return std::string(entry.name); }

// Copies unit by unit. That is enough because wchar_t holds 16 bits on Windows, so surrogate pairs
// pass through unchanged.
std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

// GetWindowRect answers in screen coordinates. Mapping from the null window to host, with the
// rectangle taken as two points, moves both corners into the host's client area, where the
// layout's numbers apply.
RECT RectIn(HWND hwnd, HWND host) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, host, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

// Left, top and size: the edges 10, 20, 110, 45 read "10,20 100x25".
std::string Describe(const RECT &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

void CheckWindow(const ui::Ui &ui, unsigned dpi, Report &report) {
  HWND form = ui.form();
  RECT client{};
  GetClientRect(form, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height. The message
  // names the size at 96 dpi, while the comparison scales it to dpi.
  report.Check(client.right == Scale(tagscope::kClientWidth, dpi) &&
                   client.bottom == Scale(tagscope::kClientHeight, dpi),
               "the client area is 910 x 504 at 96 dpi", Describe(client));
  const auto style = static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE));
  // WS_CAPTION is made of two bits, so it is compared whole: a test for nonzero would accept a
  // window that has just a border.
  report.Check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0U &&
                   (style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) == 0U,
               "a fixed frame with a caption, no sizing, no minimize or maximize box");
  RECT frame{};
  GetWindowRect(form, &frame);
  // Compares the middle of the frame with the middle of the primary screen. Integer halves drop
  // half a pixel, hence the slack of one: a frame from 502 to 1418 on a screen 1920 wide has both
  // middles at 960, so dx is 0.
  const int dx = (frame.left + frame.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2;
  const int dy = (frame.top + frame.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2;
  report.Check(dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1, "the window is centred on the screen",
               Describe(frame));
}

// Null for a box that has no entry of its own for a widest value.
const tagscope::ValueRoomEntry *RoomOf(ControlId box) {
  for (const tagscope::ValueRoomEntry &room : tagscope::ValueRoom())
    if (room.box == box) return &room;
  return nullptr;
}

// Pixels by which a box that grew for its widest value moved its follower.
using Shifts = std::map<ControlId, int>;

void CheckGeometry(const ui::Ui &ui, const ControlEntry &entry, HWND hwnd, unsigned dpi,
                   Shifts &shifts, Report &report) {
  const tagscope::win32::Placement place = tagscope::win32::PlaceOf(entry);
  // A place without a host is measured from the window itself.
  HWND host = place.host == ControlId::None ? ui.form() : ui.Find(place.host);
  report.Check(GetParent(hwnd) == host, Name(entry) + " lies on its page or the window");
  RECT got = RectIn(hwnd, host);
  // Right and bottom are scaled as sums, not as a scaled size added to a scaled corner, so any
  // rounding happens once for each edge.
  RECT want{Scale(place.left, dpi), Scale(place.top, dpi), Scale(place.left + place.width, dpi),
            Scale(place.top + place.height, dpi)};
  // Reading the map gives 0 for a control that nothing moved. A box must come before its follower
  // in the layout's order, because the shift is noted when the box is checked.
  OffsetRect(&want, shifts[entry.id], 0);
  if (entry.kind == ControlKind::SpinEdit) {
    // The up-down buttons sit inside the box's right edge, with no gap,
    // and box and buttons fill the place (wider only for a value that
    // would not show whole).
    HWND spin = ui.Find(tagscope::win32::Win32Id(entry.id) + tagscope::win32::kBuddyOffset);
    // The checks that follow all need the up-down control, so they end here without it.
    if (!report.Check(spin != nullptr, Name(entry) + " has its up-down buttons")) return;
    wchar_t name[32] = {};
    GetClassNameW(spin, name, 32);
    report.Check(std::wcscmp(name, UPDOWN_CLASSW) == 0,
                 Name(entry) + "'s buttons are an up-down control");
    // The buddy is the edit box that the arrows change; the message returns its window handle.
    report.Check(reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)) == hwnd,
                 Name(entry) + "'s up-down control has the box as its buddy");
    const auto style = static_cast<DWORD>(GetWindowLongW(spin, GWL_STYLE));
    report.Check((style & UDS_ALIGNRIGHT) != 0U, Name(entry) + "'s buttons are aligned right");
    const RECT arrows = RectIn(spin, host);
    report.Check(arrows.left <= got.right && arrows.top >= got.top && arrows.bottom <= got.bottom,
                 Name(entry) + "'s buttons lie against the box, within its height",
                 "box " + Describe(got) + ", buttons " + Describe(arrows));
    // From here on the box and its buttons count as one rectangle.
    got.right = std::max(got.right, arrows.right);
    // A box with room for a widest value may grow to the right, and its follower must then move as
    // far. If the layout's right edge is 200 and the buttons end at 212, the follower is expected
    // 12 pixels further right and the box passes with 212. A box that is too narrow still fails,
    // as does a wider one without an entry.
    if (const tagscope::ValueRoomEntry *room = RoomOf(entry.id); room && got.right > want.right) {
      shifts[room->follower] += got.right - want.right;
      want.right = got.right;
    }
  }
  // The width of such a control comes from its text, so the right edge is taken as found; the
  // other three edges are still compared.
  if ((entry.flags & tagscope::kSizeToText) != 0U) want.right = got.right; // sized to its text
  report.Check(EqualRect(&got, &want) != FALSE, Name(entry) + " has the layout's place and size",
               "got " + Describe(got) + ", want " + Describe(want));
}

// The window's font as the face makes it, for measuring texts.
class FaceFont {
public:
  // Selects the font into a memory device context, so texts can be measured without drawing on a
  // window. The object selected before is kept for the destructor.
  explicit FaceFont(unsigned dpi) {
    const std::wstring face = Wide(tagscope::kFontName);
    // The minus sign asks for a character height of that many pixels; a positive number would mean
    // the height of the whole line cell.
    font_ = CreateFontW(-Scale(tagscope::kFontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, face.c_str());
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, font_);
  }
  // The old object goes back first, since a font should not be deleted while a device context
  // still has it selected.
  ~FaceFont() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(font_);
  }
  // A copy would delete the same font and device context a second time.
  FaceFont(const FaceFont &) = delete;
  FaceFont &operator=(const FaceFont &) = delete;
  int Width(const std::wstring &text) const {
    SIZE extent{};
    GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &extent);
    return extent.cx;
  }

private:
  HFONT font_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// The client area leaves out the border, so this is the room the control has inside its frame.
int ClientWidth(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r.right - r.left;
}

// No control cuts off what it shows: the widest value of a number box, a
// caption, the longest entry of a drop-down list. The network controls the
// layout hides never show.
void CheckValuesShowWhole(const ui::Ui &ui, const ControlEntry &entry, HWND hwnd, unsigned dpi,
                          const FaceFont &font, Report &report) {
  // Hidden controls are left out, because a text that does not show cannot be cut off.
  if ((entry.flags & tagscope::kHidden) != 0U) return;
  // A text that needs exactly the width given still counts as whole.
  const auto room = [&](int width, int needed, const std::wstring &text) {
    report.Check(needed <= width, Name(entry) + " shows \"" + ui::Narrow(text) + "\" whole",
                 std::to_string(needed) + " pixels needed, " + std::to_string(width) + " given");
  };
  switch (entry.kind) {
  case ControlKind::SpinEdit:
  case ControlKind::Edit: {
    const std::wstring start = ui.Text(hwnd);
    // The text at start is measured for every box, and the widest value as well where the layout
    // names one.
    std::vector<std::wstring> values{start};
    if (const tagscope::ValueRoomEntry *r = RoomOf(entry.id)) values.push_back(Wide(r->widest));
    // The low word is the left margin and the high word the right one, both in pixels.
    const auto margins = static_cast<DWORD>(SendMessageW(hwnd, EM_GETMARGINS, 0, 0));
    // The caret stands one pixel after the last character.
    const int width = ClientWidth(hwnd) - LOWORD(margins) - HIWORD(margins) - 1;
    for (const std::wstring &value : values)
      room(width, font.Width(value), value);
    return;
  }
  // A label sized to its text has no fixed width that could cut it off, so it is passed over.
  case ControlKind::Label:
    if ((entry.flags & tagscope::kSizeToText) == 0U)
      room(ClientWidth(hwnd), font.Width(ui.Text(hwnd)), ui.Text(hwnd));
    return;
  case ControlKind::Button:
    // The frame and the focus rectangle take a few pixels on either side.
    room(ClientWidth(hwnd) - 2 * Scale(3, dpi), font.Width(ui.Text(hwnd)), ui.Text(hwnd));
    return;
  case ControlKind::RadioButton:
    room(ClientWidth(hwnd) - Scale(13 + 4, dpi), font.Width(ui.Text(hwnd)), ui.Text(hwnd));
    return;
  case ControlKind::GroupBox:
    room(ClientWidth(hwnd) - Scale(16, dpi), font.Width(ui.Text(hwnd)), ui.Text(hwnd));
    return;
  case ControlKind::ComboBox: {
    std::wstring longest;
    // Entries are compared by pixels, not by characters, since the letters of a proportional font
    // differ in width. An empty list leaves an empty text, which needs no room.
    for (int i = 0; i < ui.ItemCount(entry.id); ++i) {
      const std::wstring item = ui.Item(entry.id, i);
      if (font.Width(item) > font.Width(longest)) longest = item;
    }
    // The drop-down arrow and the field's frame.
    room(ClientWidth(hwnd) - Scale(17 + 6, dpi), font.Width(longest), longest);
    return;
  }
  default: return;
  }
}

// The caption of a page stands on its tab, so it is read from there by index; the other kinds with
// a text are read from their own window.
void CheckText(const ui::Ui &ui, const ControlEntry &entry, HWND hwnd, int pageIndex,
               Report &report) {
  const std::wstring want = Wide(entry.text);
  std::wstring got;
  switch (entry.kind) {
  case ControlKind::Page: got = ui.TabText(pageIndex); break;
  case ControlKind::ComboBox:
  case ControlKind::ListView:
  case ControlKind::Panel:
  case ControlKind::PageControl: return; // no text of their own
  default: got = ui.Text(hwnd); break;
  }
  report.Check(got == want, Name(entry) + " reads \"" + ui::Narrow(want) + "\"",
               "got \"" + ui::Narrow(got) + "\"");
}

// Checks one control from its existence to its start state. A missing control ends here with one
// failure, as the steps after it need its handle. A page also ends early, after its class, caption
// and visibility; geometry and flags are left to the other kinds.
void CheckControl(const ui::Ui &ui, const ControlEntry &entry, int pageIndex, unsigned dpi,
                  const FaceFont &font, Shifts &shifts, Report &report) {
  HWND hwnd = ui.Find(entry.id);
  if (!report.Check(hwnd != nullptr, Name(entry) + " exists with ID " +
                                         std::to_string(tagscope::win32::Win32Id(entry.id))))
    return;
  const KindLook *look = LookOf(entry.kind);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // Class names are compared without regard to case, as Windows itself treats them.
  report.Check(look != nullptr && _wcsicmp(name, look->windowClass) == 0 &&
                   (style & look->styleMask) == look->style,
               Name(entry) + " is the right kind of control", ui::Narrow(name));
  if (entry.kind == ControlKind::Label) {
    // The layout just says centred or not, so both left types, with and without word wrap, pass
    // for a label that is not centred.
    const DWORD type = style & SS_TYPEMASK;
    const bool centred = (entry.flags & tagscope::kCentred) != 0U;
    report.Check(centred ? type == SS_CENTER : (type == SS_LEFT || type == SS_LEFTNOWORDWRAP),
                 Name(entry) + " aligns its text as the layout says");
  }
  CheckText(ui, entry, hwnd, pageIndex, report);
  if (entry.kind == ControlKind::Page) {
    // Both sides are truth values: page 0 must be visible and each later one must not.
    report.Check(((style & WS_VISIBLE) != 0U) == (pageIndex == 0),
                 Name(entry) + ": only the first page shows at start");
    return;
  }
  CheckGeometry(ui, entry, hwnd, dpi, shifts, report);
  CheckValuesShowWhole(ui, entry, hwnd, dpi, font, report);
  // Tests the control's own WS_VISIBLE bit. IsWindowVisible would also ask the parents and call
  // everything on the second page hidden at start.
  report.Check(((style & WS_VISIBLE) == 0U) == ((entry.flags & tagscope::kHidden) != 0U),
               Name(entry) + " is shown or hidden as the layout says");
  report.Check(((style & WS_DISABLED) != 0U) == ((entry.flags & tagscope::kDisabled) != 0U),
               Name(entry) + " is enabled or disabled as the layout says");
  if (entry.kind == ControlKind::RadioButton)
    report.Check((SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) ==
                     ((entry.flags & tagscope::kChecked) != 0U),
                 Name(entry) + " is selected as the layout says");
}

// What FormCreate puts in the drop-down lists.
void CheckLists(const ui::Ui &ui, Report &report) {
  // The entry at selected must be the one whose text is chosen; last is looked up at count - 1, so
  // COM255 is entry 254.
  const struct {
    ControlId id;
    const char *name;
    int count;
    int selected;
    const wchar_t *first, *chosen, *last;
  } lists[] = {
      {ControlId::cbPort, "cbPort", 255, 0, L"COM1", L"COM1", L"COM255"},
      {ControlId::cbBaud, "cbBaud", 5, 1, L"9600", L"19200", L"115200"},
      {ControlId::cbWorkMode, "cbWorkMode", 3, 2, L"ASCII主动工作模式", L"被动工作模式",
       L"被动工作模式"},
      {ControlId::cbPower, "cbPower", 64, 63, L"0", L"63", L"63"},
  };
  for (const auto &l : lists) {
    const std::string what = std::string(l.name) + " ";
    report.Check(ui.ItemCount(l.id) == l.count,
                 what + "holds " + std::to_string(l.count) + " entries",
                 std::to_string(ui.ItemCount(l.id)));
    // Index and shown text are both compared, since either could be right without the other.
    report.Check(ui.Selected(l.id) == l.selected && ui.Text(l.id) == l.chosen,
                 what + "starts on \"" + ui::Narrow(l.chosen) + "\"");
    report.Check(ui.Item(l.id, 0) == l.first && ui.Item(l.id, l.count - 1) == l.last,
                 what + "runs from \"" + ui::Narrow(l.first) + "\" to \"" + ui::Narrow(l.last) +
                     "\"");
  }
}

void CheckColumns(const ui::Ui &ui, unsigned dpi, Report &report) {
  int index = 0;
  // Columns are matched by position: the n-th layout entry against the n-th header, with its width
  // scaled to the window's dpi.
  for (const tagscope::ColumnEntry &column : tagscope::TagColumns()) {
    const std::wstring header = Wide(column.header);
    report.Check(ui.Header(index) == header && ui.ColumnWidth(index) == Scale(column.width, dpi),
                 "column " + std::to_string(index) + " is \"" + ui::Narrow(header) + "\", " +
                     std::to_string(column.width) + " pixels wide",
                 ui::Narrow(ui.Header(index)) + ", " + std::to_string(ui.ColumnWidth(index)));
    ++index;
  }
  report.Check(ui.Rows() == 0, "the tag list starts empty");
}

} // namespace

void CheckFace(const ui::Ui &ui, unsigned dpi, Report &report) {
  // Comes first because the later sizes are scaled by dpi: a window drawn at another resolution
  // explains the failures that follow.
  const unsigned drawnAt = tagscope::win32::WindowDpi(ui.form());
  report.Check(drawnAt == dpi, "the window is drawn at " + std::to_string(dpi) + " dpi",
               std::to_string(drawnAt));
  CheckWindow(ui, dpi, report);
  int pageIndex = 0;
  const FaceFont font(dpi);
  // One map for the whole loop, so what a box adds is there when its follower's turn comes.
  Shifts shifts;
  // Goes in the layout's order, which the shifts and the page count both depend on.
  for (const ControlEntry &entry : tagscope::Controls()) {
    if (!tagscope::win32::IsWindowControl(entry)) continue;
    // pageIndex is the number of pages met so far. It has a meaning for pages alone, and it is
    // raised after the call, so the first page is checked as 0.
    CheckControl(ui, entry, pageIndex, dpi, font, shifts, report);
    if (entry.kind == ControlKind::Page) ++pageIndex;
  }
  CheckLists(ui, report);
  CheckColumns(ui, dpi, report);
}

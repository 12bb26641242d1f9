/*
 * Finds another process's window, then operates its controls and reads them back through window
 * messages. Attach has to succeed first, because it stores the window, its thread and the process
 * handle that the other methods rely on. Controls are looked up by ID at each call, so no control
 * handle is cached. Messages whose structures the system does not carry across processes go
 * through a RemoteBlock: fill it, send the message, read the answer back. Posted input returns
 * before it takes effect, so several methods then poll with WaitFor.
 */
#include "ui_remote.h"

#include <commctrl.h>

#include <cstring>

namespace ui {

RemoteBlock::RemoteBlock(HANDLE process, std::size_t size) : process_(process) {
  // The block borrows the process handle, which must stay open until the destructor has run. A
  // failed allocation leaves address_ null, which callers test through operator bool.
  address_ = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

RemoteBlock::~RemoteBlock() {
  // MEM_RELEASE frees the whole reservation and requires a size of 0.
  if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

bool RemoteBlock::Write(const void *data, std::size_t size, std::size_t offset) const {
  SIZE_T done = 0;
  // The null test comes first so that At never offsets a null address. A partial copy counts as
  // failure. The offset is not checked against the block's size, so callers must stay within what
  // they allocated.
  return address_ != nullptr && WriteProcessMemory(process_, At(offset), data, size, &done) &&
         done == size;
}

bool RemoteBlock::Read(void *data, std::size_t size, std::size_t offset) const {
  SIZE_T done = 0;
  return address_ != nullptr && ReadProcessMemory(process_, At(offset), data, size, &done) &&
         done == size;
}

bool Ui::WaitFor(const std::function<bool()> &done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms. The last done() catches a condition that came true just as the time ran out.
    if (GetTickCount() - start > timeoutMs) return done();
    Sleep(20);
  }
}

bool Ui::Attach(DWORD processId, const wchar_t *windowClass, const std::wstring &caption,
                DWORD timeoutMs) {
  WaitFor(
      [&] {
        // Each poll starts afresh, so form_ ends with the result of the last look. A window that
        // exists but is still hidden when the time runs out is kept, since only form_ is tested
        // afterwards.
        form_ = FindWindowW(windowClass, caption.c_str());
        DWORD owner = 0;
        if (form_ != nullptr) thread_ = GetWindowThreadProcessId(form_, &owner);
        // The same class and caption may belong to another process's window; such a match is
        // dropped and the wait goes on.
        if (owner != processId) form_ = nullptr;
        return form_ != nullptr && IsWindowVisible(form_);
      },
      timeoutMs);
  if (form_ == nullptr) return false;
  // VM_OPERATION is needed to allocate and free remote memory, VM_READ and VM_WRITE to copy
  // answers and requests.
  process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                             PROCESS_QUERY_INFORMATION,
                         FALSE, processId);
  return process_ != nullptr;
}

Ui::~Ui() {
  if (process_ != nullptr) CloseHandle(process_);
}

namespace {

struct ControlSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchControl(HWND hwnd, LPARAM lp) {
  auto *s = reinterpret_cast<ControlSearch *>(lp);
  // TRUE continues the enumeration and FALSE ends it, so the first control with the ID wins.
  if (GetDlgCtrlID(hwnd) != s->id) return TRUE;
  s->found = hwnd;
  return FALSE;
}

// A message box is a dialog of the system's class "#32770".
BOOL CALLBACK MatchBox(HWND hwnd, LPARAM lp) {
  wchar_t name[16] = {};
  // A longer class name is cut to 15 characters and still cannot equal the six characters compared
  // with.
  GetClassNameW(hwnd, name, 16);
  if (std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
  *reinterpret_cast<HWND *>(lp) = hwnd;
  return FALSE;
}

} // namespace

HWND Ui::Find(int id) const {
  ControlSearch search{id, nullptr};
  // EnumChildWindows also visits children of children, so controls nested in pages or panels are
  // found.
  EnumChildWindows(form_, MatchControl, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring Ui::Text(HWND hwnd) const {
  if (hwnd == nullptr) return L"<no window>";
  // WM_GETTEXT is carried between processes by the system.
  wchar_t text[512] = {};
  // The 512 includes the terminator, so longer texts come back cut to 511 characters.
  SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

bool Ui::SetText(ControlId id, const std::wstring &text) const {
  HWND hwnd = Find(id);
  return hwnd != nullptr &&
         SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != FALSE;
}

void Ui::Click(ControlId id) const { PostMessageW(Find(id), BM_CLICK, 0, 0); }

void Ui::ClickAndWait(ControlId id, DWORD timeoutMs) const {
  DWORD_PTR result = 0;
  // Reaching the timeout only ends the wait here; the click is not withdrawn.
  SendMessageTimeoutW(Find(id), BM_CLICK, 0, 0, SMTO_NORMAL, timeoutMs, &result);
}

void Ui::Choose(ControlId id, int index) const {
  HWND list = Find(id);
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL does not notify the parent, so the notice is sent by hand: control ID in the low
  // word, CBN_SELCHANGE in the high word, list handle in lParam.
  SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(static_cast<int>(id), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
}

int Ui::Selected(ControlId id) const {
  // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected.
  return static_cast<int>(SendMessageW(Find(id), CB_GETCURSEL, 0, 0));
}

int Ui::ItemCount(ControlId id) const {
  return static_cast<int>(SendMessageW(Find(id), CB_GETCOUNT, 0, 0));
}

std::wstring Ui::Item(ControlId id, int index) const {
  // The system carries CB_GETLBTEXT's text between processes.
  HWND list = Find(id);
  const auto length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return L"<no item>";
  // The length leaves out the terminator that CB_GETLBTEXT writes. For a length of 5 the buffer
  // holds 6, and the resize below drops the extra one.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

namespace {

BOOL CALLBACK MatchMenu(HWND hwnd, LPARAM lp) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wcscmp(name, L"#32768") != 0 || !IsWindowVisible(hwnd)) return TRUE;
  *reinterpret_cast<HWND *>(lp) = hwnd;
  return FALSE;
}

void PostKey(HWND hwnd, UINT key) {
  PostMessageW(hwnd, WM_KEYDOWN, key, 1);
  // For a key release, bits 31 and 30 say that the key is going up and was down before; the low 1
  // is the repeat count.
  PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
}

} // namespace

bool Ui::ChooseFromListMenu(int index) const {
  // A right click on the list opens its pop-up menu (a "#32768" window of
  // the window's thread); the arrow keys walk to the entry, Enter takes it.
  HWND list = Find(ControlId::lst6B);
  const LPARAM at = MAKELPARAM(40, 40);
  PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, at);
  PostMessageW(list, WM_RBUTTONUP, 0, at);
  HWND menu = nullptr;
  const bool opened = WaitFor(
      [&] {
        EnumThreadWindows(thread_, MatchMenu, reinterpret_cast<LPARAM>(&menu));
        return menu != nullptr;
      },
      5000);
  if (!opened) return false;
  // No entry is highlighted at first, so index 0 takes one Down and index 2 takes three.
  for (int i = 0; i <= index; ++i)
    PostKey(menu, VK_DOWN);
  PostKey(menu, VK_RETURN);
  return WaitFor([&] { return !IsWindowVisible(menu); }, 5000);
}

RECT Ui::RemoteRect(HWND hwnd, UINT message, WPARAM index) const {
  // The control writes the rectangle where lParam points, in its process.
  RECT r{-1, -1, -1, -1};
  RemoteBlock block(process_, sizeof r);
  // SendMessageW returns only after the control has filled the block, so it can be read at once.
  // On failure the rectangle stays all -1.
  if (block && SendMessageW(hwnd, message, index, reinterpret_cast<LPARAM>(block.At())) != FALSE)
    block.Read(&r, sizeof r);
  return r;
}

void Ui::ClickAt(HWND hwnd, const RECT &r) {
  // Down and up at the middle of r, as the mouse's left button sends them.
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // The point is in client coordinates: a rectangle from (10, 2) to (50, 22) is clicked at (30,
  // 12).
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
}

void Ui::ShowTab(int index) const {
  HWND tabs = Find(ControlId::PageControl1);
  if (SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == index) return;
  ClickAt(tabs, RemoteRect(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index)));
  // The click is only posted, so the selection is polled until the tab control has handled it.
  WaitFor([&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == index; }, 5000);
}

std::wstring Ui::TabText(int index) const {
  constexpr std::size_t kChars = 128;
  // One block holds the structure followed by its text buffer. The structure is laid out with this
  // process's pointer size, so both processes must have the same bitness.
  RemoteBlock block(process_, sizeof(TCITEMW) + kChars * sizeof(wchar_t));
  if (!block) return L"<no memory>";
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  // The control follows this pointer itself, so it must be an address in its own process.
  item.pszText = static_cast<wchar_t *>(block.At(sizeof(TCITEMW)));
  item.cchTextMax = kChars;
  block.Write(&item, sizeof item);
  if (SendMessageW(Find(ControlId::PageControl1), TCM_GETITEMW, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(block.At())) == FALSE)
    return L"<no tab>";
  wchar_t text[kChars] = {};
  block.Read(text, sizeof text, sizeof(TCITEMW));
  text[kChars - 1] = L'\0';
  return text;
}

int Ui::Rows() const {
  return static_cast<int>(SendMessageW(Find(ControlId::lst6B), LVM_GETITEMCOUNT, 0, 0));
}

std::wstring Ui::Cell(int row, int column) const {
  constexpr std::size_t kChars = 64;
  RemoteBlock block(process_, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  if (!block) return L"<no memory>";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = static_cast<wchar_t *>(block.At(sizeof(LVITEMW)));
  item.cchTextMax = kChars;
  block.Write(&item, sizeof item);
  // This message takes the row from wParam and uses only the subitem, buffer and buffer size of
  // the structure, so no mask is set.
  const auto length = SendMessageW(Find(ControlId::lst6B), LVM_GETITEMTEXTW,
                                   static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.At()));
  wchar_t text[kChars] = {};
  block.Read(text, sizeof text, sizeof(LVITEMW));
  // The terminator goes where the returned length ends, clamped to the buffer: 5 gives index 5, 70
  // gives 63, and a negative result gives an empty text.
  text[std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(length, 0)), kChars - 1)] =
      L'\0';
  return text;
}

std::wstring Ui::Header(int column) const {
  constexpr std::size_t kChars = 64;
  RemoteBlock block(process_, sizeof(LVCOLUMNW) + kChars * sizeof(wchar_t));
  if (!block) return L"<no memory>";
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT;
  c.pszText = static_cast<wchar_t *>(block.At(sizeof(LVCOLUMNW)));
  c.cchTextMax = kChars;
  block.Write(&c, sizeof c);
  if (SendMessageW(Find(ControlId::lst6B), LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                   reinterpret_cast<LPARAM>(block.At())) == FALSE)
    return L"<no column>";
  wchar_t text[kChars] = {};
  block.Read(text, sizeof text, sizeof(LVCOLUMNW));
  text[kChars - 1] = L'\0';
  return text;
}

int Ui::ColumnWidth(int column) const {
  return static_cast<int>(
      SendMessageW(Find(ControlId::lst6B), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

void Ui::ClickHeader(int column) const {
  // The header is a window of its own inside the list, so both the rectangle and the click use its
  // client coordinates.
  auto header = reinterpret_cast<HWND>(SendMessageW(Find(ControlId::lst6B), LVM_GETHEADER, 0, 0));
  ClickAt(header, RemoteRect(header, HDM_GETITEMRECT, static_cast<WPARAM>(column)));
}

HWND Ui::NoticeBox() const {
  HWND found = nullptr;
  EnumThreadWindows(thread_, MatchBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring Ui::NoticeText(HWND box) const {
  // A message box shows its text in the static control 0xFFFF.
  return Text(GetDlgItem(box, 0xFFFF));
}

namespace {

// The share of pixels in which two pictures of w x h agree.
double Agreement(HDC a, HDC b, int w, int h) {
  int same = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      same += GetPixel(a, x, y) == GetPixel(b, x, y) ? 1 : 0;
  // Neither w nor h may be 0.
  return static_cast<double>(same) / (w * h);
}

} // namespace

bool Ui::NoticeShowsIcon(HWND box, LPCWSTR icon) const {
  // A message box's icon cannot be asked for from another process; what it
  // shows on the screen is compared with the system's icon drawn here on
  // the same background.
  HWND picture = nullptr;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    // The mask strips the other static style bits, leaving the type to compare.
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) picture = child;
  }
  if (picture == nullptr) return false;
  RECT r{};
  GetWindowRect(picture, &r);
  const int w = GetSystemMetrics(SM_CXICON);
  const int h = GetSystemMetrics(SM_CYICON);
  HDC screen = GetDC(nullptr);
  HDC shown = CreateCompatibleDC(screen);
  HDC drawn = CreateCompatibleDC(screen);
  HBITMAP shownBits = CreateCompatibleBitmap(screen, w, h);
  HBITMAP drawnBits = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ oldShown = SelectObject(shown, shownBits);
  HGDIOBJ oldDrawn = SelectObject(drawn, drawnBits);
  // The pixel just left of the icon supplies the background that shows through the icon's
  // transparent parts.
  const COLORREF back = GetPixel(screen, r.left - 1, r.top);
  // This copies from the screen, so the icon must not be covered by another window.
  BitBlt(shown, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  HBRUSH fill = CreateSolidBrush(back);
  const RECT all{0, 0, w, h};
  FillRect(drawn, &all, fill);
  DeleteObject(fill);
  DrawIconEx(drawn, 0, 0, LoadIconW(nullptr, icon), w, h, 0, nullptr, DI_NORMAL);
  const double agreement = Agreement(shown, drawn, w, h);
  // A bitmap still selected into a device context cannot be deleted, so the old ones go back
  // first.
  SelectObject(shown, oldShown);
  SelectObject(drawn, oldDrawn);
  DeleteObject(shownBits);
  DeleteObject(drawnBits);
  DeleteDC(shown);
  DeleteDC(drawn);
  ReleaseDC(nullptr, screen);
  // For a 32 x 32 icon, at least 973 of the 1024 pixels must agree.
  return agreement > 0.95;
}

void Ui::PressOk(HWND box) const { PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); }

void Ui::PressButton(HWND box, int id) const { PostMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0); }

bool Ui::PressKey(ControlId id, UINT key, bool ctrl, bool shift,
                  const std::function<bool()> &done) const {
  // Posted keys leave the key state alone; sharing the window thread's
  // input state lets this thread set the modifiers it reads.
  const DWORD self = GetCurrentThreadId();
  const bool attached = (ctrl || shift) && AttachThreadInput(self, thread_, TRUE) != FALSE;
  BYTE keys[256] = {};
  if (attached) {
    GetKeyboardState(keys);
    // 0x80 is the "down" bit. Both the general and the left-hand key are set, as a real key press
    // would do.
    if (ctrl) keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    if (shift) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    SetKeyboardState(keys);
  }
  PostKey(Find(id), key);
  // The key is only posted, so the modifiers must stay down until done() shows that it was
  // handled. Without a done() nothing is waited for and the result is true.
  const bool held = !done || WaitFor(done, 5000);
  if (attached) {
    keys[VK_CONTROL] = keys[VK_LCONTROL] = keys[VK_SHIFT] = keys[VK_LSHIFT] = 0;
    SetKeyboardState(keys);
    // Detaching comes last, as the modifiers can be released for the window's thread only while
    // the input state is shared.
    AttachThreadInput(self, thread_, FALSE);
  }
  return held;
}

std::string Narrow(const std::wstring &text) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and one UTF-16 unit may need several bytes: U+00E9 takes two.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

} // namespace ui

// Tagscope's window as data: every control with the ID a face knows it by,
// its name, kind, parent, place, size and start text. Both faces build the
// window from this one table, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tagscope {

// A control's number. The Win32 face uses it as the dialog-control ID, so
// the values are stable and stay clear of the system's own IDs.
enum class ControlId : int {
  None = 0, // the window itself, as a parent
  // Connection panel
  Panel1 = 1000,
  rbNet,
  rbSerial,
  Label1,
  SpinEdit1,
  cbPort,
  cbBaud,
  Button1,
  Button2,
  lbTips,
  PageControl1,
  TabSheet1,
  TabSheet2,
  // Tag list
  GroupBox2 = 1100,
  lst6B,
  Panel2,
  Label7,
  lbNumbers,
  Button8,
  PopupMenu1,
  HEX1,
  HEX2,
  DEC1,
  DEC2,
  // Reading modes
  GroupBox1 = 1200,
  Label15,
  edt6BBegin,
  Label2,
  Edit1,
  Label18,
  edt6BInterval,
  Label19,
  btn6B,
  GroupBox3,
  btnActive0,
  GroupBox4,
  btnActive1,
  // Parameter page
  lbTipset = 1300,
  Label3,
  edtReaderID,
  Button4,
  Label4,
  cbWorkMode,
  Button5,
  Label5,
  cbPower,
  Button6,
  Label6,
  edtInterval,
  Button7,
  Button3,
};

enum class ControlKind {
  Panel,       // raised frame
  PageControl, // tabs; its pages follow it in the table
  Page,        // placed by its page control; the text is the tab's caption
  GroupBox,    // the text is the caption, empty for none
  Label,
  Button,
  RadioButton,
  SpinEdit, // integer box without range; the text is the start value
  ComboBox, // fixed list, filled by FormCreate
  Edit,
  ListView, // report view of the tag list, columns below
  Menu,     // pop-up menu of the control that is its parent
  MenuItem, // radio item of its menu; tag is the item's number
};

// Start state of a control, as bits.
enum ControlFlag : unsigned {
  kHidden = 1U << 0,
  kDisabled = 1U << 1,
  kChecked = 1U << 2,    // radio button or menu item marked at start
  kCentred = 1U << 3,    // label text centred in its box
  kSizeToText = 1U << 4, // label sized to its text rather than fixed
};

struct ControlEntry {
  ControlId id;
  std::string_view name; // as the window's definition names it; the Qt objectName
  ControlKind kind;
  ControlId parent;
  // Pixels, relative to the parent's client area. Zero for pages and menus.
  int left, top, width, height;
  std::u16string_view text;
  unsigned flags = 0;
  int tag = 0;
};

// Every control, parents before their children.
std::span<const ControlEntry> Controls();
// The entry of id; nullptr for an ID not in the table.
const ControlEntry *FindControl(ControlId id);

// The widest value a number box must show whole. Where the layout's width
// is too small for it in a face's font, the face widens the box to the
// right and moves the follower (the unit beside it, or None) along.
struct ValueRoomEntry {
  ControlId box;
  std::u16string_view widest;
  ControlId follower;
};
std::span<const ValueRoomEntry> ValueRoom();

// The window.
inline constexpr std::string_view kFormName = "Form1";
inline constexpr std::u16string_view kFormCaption = u"2.4G有源电子标签读卡演示程序--岚拓科技";
inline constexpr int kClientWidth = 910;
inline constexpr int kClientHeight = 504;
inline constexpr std::u16string_view kFontName = u"MS Sans Serif";
inline constexpr int kFontPixels = 11; // 8 point at 96 dots per inch
// The caption of the three search buttons while they are idle (the layout
// sets it, the window puts it back when a search stops).
inline constexpr std::u16string_view kSearchCaption = u"寻卡";

// Columns of lst6B, in display order (see TagColumn).
struct ColumnEntry {
  std::u16string_view header;
  int width;
};
std::span<const ColumnEntry> TagColumns();

// The window's three timers, all off at start.
enum class TimerId : int {
  Timer6B = 1,
  tmrActive0,
  tmrActive1,
  // Not the window's own: shows the busy cursor once a passive poll has
  // taken longer than a reader that answers ever takes.
  PollBusy,
};
struct TimerEntry {
  TimerId id;
  std::string_view name;
  int intervalMs; // as the window's definition gives it
};
std::span<const TimerEntry> Timers();

} // namespace tagscope

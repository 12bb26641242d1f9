/*
 * Holds the window's description as constant tables and hands them out as read-only spans. The
 * control table is the centre: the value-room table refers to its rows by ControlId, and
 * FindControl looks one row up the same way. Nothing here creates a widget or changes at run time,
 * so callers may read the tables in any order and as often as they like.
 */
#include "FormLayout.h"

#include <algorithm>
#include <array>

namespace tagscope {

namespace {

using enum ControlId;
using K = ControlKind;

// Shared by the four buttons of the parameter page that sit beside an input box.
constexpr std::u16string_view kSet = u"设置";

// Flags and tag may be left off a row and are then 0, meaning visible, enabled and unmarked. A row
// must follow its parent's row, since a window built from top to bottom needs the parent first.
// Places add up through the parents: Button8 at 504, 8 in Panel2 at 2, 336 lies at 506, 344 in
// GroupBox2. The network controls start hidden because they share their space with the serial
// ones, and rbSerial is the one checked. Panel1's 97 pixels and PageControl1's 407 fill the client
// height of 504, so a change to one height affects the other. The menu tags 1 to 4 equal the
// UidFormat values.
constexpr std::array kControls = std::to_array<ControlEntry>({
    // Connection panel
    {Panel1, "Panel1", K::Panel, None, 0, 0, 910, 97, u""},
    {rbNet, "rbNet", K::RadioButton, Panel1, 40, 24, 57, 17, u"网口", kHidden},
    {rbSerial, "rbSerial", K::RadioButton, Panel1, 41, 38, 57, 17, u"串口", kChecked},
    {Label1, "Label1", K::Label, Panel1, 114, 22, 60, 13, u"网络端口：", kHidden},
    {SpinEdit1, "SpinEdit1", K::SpinEdit, Panel1, 200, 17, 89, 22, u"6000", kHidden | kDisabled},
    {cbPort, "cbPort", K::ComboBox, Panel1, 110, 36, 83, 21, u""},
    {cbBaud, "cbBaud", K::ComboBox, Panel1, 198, 36, 99, 21, u""},
    {Button1, "Button1", K::Button, Panel1, 325, 28, 84, 32, u"开端口"},
    {Button2, "Button2", K::Button, Panel1, 421, 27, 84, 32, u"关端口"},
    {lbTips, "lbTips", K::Label, Panel1, 40, 72, 761, 13, u""},
    {PageControl1, "PageControl1", K::PageControl, None, 0, 97, 910, 407, u""},
    {TabSheet1, "TabSheet1", K::Page, PageControl1, 0, 0, 0, 0, u"ZQ480有源卡"},
    {TabSheet2, "TabSheet2", K::Page, PageControl1, 0, 0, 0, 0, u"参数设置"},
    // Tag list
    {GroupBox2, "GroupBox2", K::GroupBox, TabSheet1, 0, 0, 593, 379, u""},
    {lst6B, "lst6B", K::ListView, GroupBox2, 2, 15, 589, 321, u""},
    {Panel2, "Panel2", K::Panel, GroupBox2, 2, 336, 589, 41, u""},
    {Label7, "Label7", K::Label, Panel2, 16, 16, 65, 13, u"标签数量："},
    {lbNumbers, "lbNumbers", K::Label, Panel2, 88, 17, 65, 13, u"0", kCentred},
    {Button8, "Button8", K::Button, Panel2, 504, 8, 75, 25, u"清屏"},
    {PopupMenu1, "PopupMenu1", K::Menu, lst6B, 0, 0, 0, 0, u""},
    {HEX1, "HEX1", K::MenuItem, PopupMenu1, 0, 0, 0, 0, u"HEX正序", kChecked, 1},
    {HEX2, "HEX2", K::MenuItem, PopupMenu1, 0, 0, 0, 0, u"HEX倒序", 0, 2},
    {DEC1, "DEC1", K::MenuItem, PopupMenu1, 0, 0, 0, 0, u"DEC正序", 0, 3},
    {DEC2, "DEC2", K::MenuItem, PopupMenu1, 0, 0, 0, 0, u"DEC倒序", 0, 4},
    // Reading modes
    {GroupBox1, "GroupBox1", K::GroupBox, TabSheet1, 608, 8, 289, 145,
     u"被动工作模式(默认)：先要设置工作模式为被动"},
    {Label15, "Label15", K::Label, GroupBox1, 13, 28, 63, 13, u"读写器ID："},
    {edt6BBegin, "edt6BBegin", K::SpinEdit, GroupBox1, 80, 24, 73, 22, u"1"},
    {Label2, "Label2", K::Label, GroupBox1, 56, 51, 22, 13, u"IP：", kHidden},
    {Edit1, "Edit1", K::Edit, GroupBox1, 80, 48, 73, 21, u"192.168.1.200", kHidden | kDisabled},
    {Label18, "Label18", K::Label, GroupBox1, 38, 75, 41, 13, u"间隔："},
    {edt6BInterval, "edt6BInterval", K::SpinEdit, GroupBox1, 80, 72, 49, 22, u"1200"},
    {Label19, "Label19", K::Label, GroupBox1, 132, 76, 13, 13, u"ms", kSizeToText},
    {btn6B, "btn6B", K::Button, GroupBox1, 72, 104, 105, 33, kSearchCaption},
    {GroupBox3, "GroupBox3", K::GroupBox, TabSheet1, 608, 155, 289, 110,
     u"ASCII主动工作模式：先要设置工作模式为主动"},
    {btnActive0, "btnActive0", K::Button, GroupBox3, 75, 53, 105, 33, kSearchCaption},
    {GroupBox4, "GroupBox4", K::GroupBox, TabSheet1, 608, 272, 289, 100,
     u"VRIM协议主动工作模式：先要设置工作模式为主动"},
    {btnActive1, "btnActive1", K::Button, GroupBox4, 88, 48, 105, 33, kSearchCaption},
    // Parameter page
    {lbTipset, "lbTipset", K::Label, TabSheet2, 208, 8, 281, 13, u""},
    {Label3, "Label3", K::Label, TabSheet2, 161, 56, 63, 13, u"读写器ID"},
    {edtReaderID, "edtReaderID", K::SpinEdit, TabSheet2, 236, 51, 237, 22, u"0"},
    {Button4, "Button4", K::Button, TabSheet2, 488, 45, 75, 25, kSet},
    {Label4, "Label4", K::Label, TabSheet2, 160, 89, 64, 13, u"工作模式"},
    {cbWorkMode, "cbWorkMode", K::ComboBox, TabSheet2, 237, 84, 237, 21, u""},
    {Button5, "Button5", K::Button, TabSheet2, 488, 77, 75, 25, kSet},
    {Label5, "Label5", K::Label, TabSheet2, 160, 117, 64, 13, u"功率设置"},
    {cbPower, "cbPower", K::ComboBox, TabSheet2, 237, 116, 237, 21, u""},
    {Button6, "Button6", K::Button, TabSheet2, 488, 109, 75, 25, kSet},
    {Label6, "Label6", K::Label, TabSheet2, 136, 149, 88, 13, u"主动寻卡间隔"},
    {edtInterval, "edtInterval", K::SpinEdit, TabSheet2, 236, 145, 237, 22, u"0"},
    {Button7, "Button7", K::Button, TabSheet2, 488, 141, 75, 25, kSet},
    {Button3, "Button3", K::Button, TabSheet2, 344, 200, 75, 25, u"获取参数"},
});

// Reader IDs go up to 65535, polling intervals of seconds are common.
constexpr std::array<ValueRoomEntry, 5> kValueRoom{{{SpinEdit1, u"65535", None},
                                                    {edt6BBegin, u"65535", None},
                                                    {edt6BInterval, u"12000", Label19},
                                                    {edtReaderID, u"65535", None},
                                                    {edtInterval, u"255", None}}};

// The position in this array is the column number, so the order has to match TagColumn: UID 0,
// count 1, reader 2. The widths add up to 450 of the list's 589 pixels, which leaves room for a
// scroll bar.
constexpr std::array<ColumnEntry, 3> kColumns{{{u"UID", 300}, {u"次数", 50}, {u"读写器ID", 100}}};

// Intervals are in milliseconds. PollBusy has no row because it is not one of the window's own
// timers.
constexpr std::array<TimerEntry, 3> kTimers{{{TimerId::Timer6B, "Timer6B", 100},
                                             {TimerId::tmrActive0, "tmrActive0", 1},
                                             {TimerId::tmrActive1, "tmrActive1", 1}}};

} // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// the caller owns nothing.
std::span<const ControlEntry> Controls() { return kControls; }

// A linear search by the id field. ControlId::None has no row, so asking for the parent of a
// top-level control gives nullptr and the caller must check for it.
const ControlEntry *FindControl(ControlId id) {
  const auto *found = std::ranges::find(kControls, id, &ControlEntry::id);
  // The pointer leads into the table itself; it must not be freed and it never goes stale.
  return found == kControls.end() ? nullptr : found;
}

std::span<const ColumnEntry> TagColumns() { return kColumns; }

std::span<const TimerEntry> Timers() { return kTimers; }

// A follower is named where something stands close to the right of the box: edt6BInterval ends at
// 80 + 49 = 129 and Label19 starts at 132, so widening the box by more than 3 pixels would cover
// the unit.
std::span<const ValueRoomEntry> ValueRoom() { return kValueRoom; }

} // namespace tagscope

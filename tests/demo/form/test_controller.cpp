// TForm1 without any toolkit and without a reader: start state, the
// port-open guard, opening and closing, the network choice, the mode
// buttons, and the tag list's formats, sorting, count and clearing.
#include "controller_fixture.h"
#include "line_speed.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;
using tagscope::ControlId;
using tagscope::NoticeIcon;
using tagscope::TimerId;
using zqtest::kModeButtons;
using zqtest::kSearch;
using zqtest::kStop;
using zqtest::PortNotOpenNotice;
using zqtest::ShownNotice;
using Controller = zqtest::ControllerTest;

constexpr ControlId kGuarded[] = {ControlId::btn6B,   ControlId::btnActive0, ControlId::btnActive1,
                                  ControlId::Button3, ControlId::Button4,    ControlId::Button5,
                                  ControlId::Button6, ControlId::Button7};

TEST_F(Controller, StartsWithItsListsFilledAndItsStateAsDeclared) {
  const struct {
    ControlId list;
    std::size_t count;
    std::u16string first, last;
    std::int32_t selected;
  } lists[] = {
      {ControlId::cbPort, 255, u"COM1", u"COM255", 0},
      {ControlId::cbBaud, 5, u"9600", u"115200", 1},
      {ControlId::cbWorkMode, 3, u"ASCII主动工作模式", u"被动工作模式", 2},
      {ControlId::cbPower, 64, u"0", u"63", 63},
  };
  for (const auto &l : lists) {
    const auto &c = view.control(l.list);
    ASSERT_EQ(c.items.size(), l.count) << static_cast<int>(l.list);
    EXPECT_EQ(c.items.front(), l.first);
    EXPECT_EQ(c.items.back(), l.last);
    EXPECT_EQ(c.selected, l.selected);
  }
  EXPECT_EQ(view.control(ControlId::cbBaud).items[1], u"19200");
  EXPECT_EQ(view.control(ControlId::cbWorkMode).items[1], u"VRIM协议主动工作模式");

  EXPECT_EQ(form.pollReaderID, 0);
  EXPECT_EQ(form.startReaderID, 0);
  EXPECT_EQ(form.uidFormat, 1);
  EXPECT_FALSE(form.isPortOpen);
  EXPECT_TRUE(form.sortDescending);
  EXPECT_EQ(form.sortColumn, 0);
  for (const TimerId t : {TimerId::Timer6B, TimerId::tmrActive0, TimerId::tmrActive1}) {
    EXPECT_FALSE(form.TimerEnabled(t));
    EXPECT_FALSE(view.timer(t).running);
  }
  EXPECT_EQ(form.TimerInterval(TimerId::Timer6B), 100);
  EXPECT_EQ(form.TimerInterval(TimerId::tmrActive0), 1);
  EXPECT_EQ(view.sortIndicator(), -1);
  EXPECT_EQ(Text(ControlId::lbNumbers), u"0");
  EXPECT_EQ(form.worker().issued(), 0U); // nothing is read from a reader at start
}

// A face forwards every click by ID: a control it can click that has no
// handler would be a dead button.
TEST_F(Controller, EveryButtonRadioButtonAndMenuItemHasAHandler) {
  zqtest::ComOverride com1(1, "/nonexistent/ttyZQ");
  for (const tagscope::ControlEntry &c : tagscope::Controls()) {
    const bool clickable = c.kind == tagscope::ControlKind::Button ||
                           c.kind == tagscope::ControlKind::RadioButton ||
                           c.kind == tagscope::ControlKind::MenuItem;
    EXPECT_EQ(form.Click(c.id), clickable) << c.name;
    Settle();
  }
  EXPECT_FALSE(form.Click(ControlId::None));
}

TEST_F(Controller, GuardRefusesEveryReaderActionUntilAPortIsOpen) {
  for (const ControlId b : kGuarded) {
    Click(b);
    EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{PortNotOpenNotice()})
        << static_cast<int>(b);
  }
  EXPECT_EQ(form.worker().issued(), 0U);
  for (const ControlId b : kModeButtons)
    EXPECT_EQ(Text(b), kSearch);
  EXPECT_FALSE(form.TimerEnabled(TimerId::Timer6B) || form.TimerEnabled(TimerId::tmrActive0) ||
               form.TimerEnabled(TimerId::tmrActive1));
  EXPECT_EQ(Text(ControlId::lbTipset), u"");

  // Neither the clear button, the format menu nor the transport choice
  // needs a port.
  for (const ControlId b : {ControlId::Button8, ControlId::DEC2, ControlId::rbSerial})
    Click(b);
  form.lst6BColumnClick(1);
  EXPECT_TRUE(view.TakeNotices().empty());
}

TEST_F(Controller, OpenAndCloseShowInTheStatusLineAndSetTheGuard) {
  zqtest::PtyPeer reader;
  const struct {
    const char *device; // for COM1; nullptr: close instead
    std::u16string_view status;
    bool open;
  } steps[] = {
      {reader.path().c_str(), u"串口打开成功", true},
      {reader.path().c_str(), u"串口打开成功", true}, // again over the port it holds
      {"/nonexistent/ttyZQ", u"串口打开失败：没有这个串口",
       false}, // closes the guard after a success
      {reader.path().c_str(), u"串口打开成功", true},
      {nullptr, u"串口已经关闭", false},
  };
  for (const auto &s : steps) {
    if (s.device != nullptr) {
      zqtest::ComOverride com1(1, s.device);
      Click(ControlId::Button1);
    } else {
      Click(ControlId::Button2);
    }
    EXPECT_EQ(Text(ControlId::lbTips), s.status) << (s.device ? s.device : "close");
    EXPECT_EQ(form.isPortOpen, s.open);
    Click(ControlId::Button5); // a guarded action; no reader answers it
    const std::vector<ShownNotice> notices = view.TakeNotices();
    EXPECT_EQ(!notices.empty() && notices.front() == PortNotOpenNotice(), !s.open);
  }
}

TEST_F(Controller, OpensTheSelectedComPortAtTheSelectedBaudRate) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com255(255, reader.path());
  view.SetSelectedIndex(ControlId::cbPort, 254);
  view.SetSelectedIndex(ControlId::cbBaud, 4);
  OpenPort();
  EXPECT_EQ(zqtest::OutputSpeed(reader.path()), std::optional<speed_t>(B115200));
  Click(ControlId::Button2);
}

TEST_F(Controller, TransportChoiceSwapsTheEnabledBoxes) {
  const ControlId netBoxes[] = {ControlId::SpinEdit1, ControlId::Edit1};
  const ControlId serialBoxes[] = {ControlId::cbPort, ControlId::cbBaud, ControlId::edt6BBegin};
  for (const ControlId radio : {ControlId::rbNet, ControlId::rbSerial, ControlId::rbNet}) {
    Choose(radio);
    const bool net = radio == ControlId::rbNet;
    for (const ControlId b : netBoxes)
      EXPECT_EQ(Enabled(b), net) << static_cast<int>(b);
    for (const ControlId b : serialBoxes)
      EXPECT_EQ(Enabled(b), !net) << static_cast<int>(b);
    EXPECT_FALSE(view.control(ControlId::rbNet).visible); // only the program could choose it
  }
  Click(ControlId::Button1);
  EXPECT_EQ(Text(ControlId::lbTips), u"网口端口成功");
  Click(ControlId::Button2);
  EXPECT_EQ(Text(ControlId::lbTips), u"串口已经关闭");
}

TEST_F(Controller, OneModeRunsAtATimeAndClosingThePortDoesNotStopIt) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com1(1, reader.path());
  OpenPort();
  for (const ControlId mode : kModeButtons) {
    Click(mode);
    EXPECT_EQ(Text(mode), kStop);
    for (const ControlId other : kModeButtons)
      EXPECT_EQ(Enabled(other), other == mode) << static_cast<int>(mode);

    Click(ControlId::Button2);
    Click(mode); // refused by the guard: the mode goes on
    EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{PortNotOpenNotice()});
    EXPECT_EQ(Text(mode), kStop);
    view.RunFor(150ms); // its ticks fail quietly
    EXPECT_TRUE(view.TakeNotices().empty());
    EXPECT_EQ(form.TagRowCount(), 0U);

    Click(ControlId::Button1);
    Click(mode);
    EXPECT_EQ(Text(mode), kSearch);
    for (const ControlId other : kModeButtons)
      EXPECT_TRUE(Enabled(other));
  }
  Settle();
  Click(ControlId::Button2);
}

TEST_F(Controller, PollingIntervalThatIsNotAPositiveIntegerNeverTicks) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com1(1, reader.path());
  OpenPort();
  reader.read(); // the parameters read after the open
  for (const std::u16string_view interval : {u"0", u"-5"}) {
    SetText(ControlId::edt6BInterval, interval);
    Click(ControlId::btn6B);
    EXPECT_EQ(Text(ControlId::btn6B), kStop);
    EXPECT_TRUE(form.TimerEnabled(TimerId::Timer6B));
    EXPECT_FALSE(view.timer(TimerId::Timer6B).running);
    EXPECT_TRUE(reader.read(20ms, 200ms).empty());
    Click(ControlId::btn6B);
    EXPECT_EQ(Text(ControlId::btn6B), kSearch);
  }
  SetText(ControlId::edt6BInterval, u"1200");
  Click(ControlId::btn6B);
  EXPECT_EQ(view.timer(TimerId::Timer6B).intervalMs, 1200);
  EXPECT_EQ(form.TimerInterval(TimerId::Timer6B), 1200);
  Click(ControlId::btn6B);
  Click(ControlId::Button2);
}

// A failed open says what the user can do something about.
TEST_F(Controller, FailedOpenSaysWhy) {
  zqtest::PtyPeer held;
  const int holder = open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0); // as another program holding it does
  char locked[] = "/tmp/zq-tagscope-lockedXXXXXX";
  const int file = mkstemp(locked);
  ASSERT_GE(file, 0);
  close(file);
  chmod(locked, 0);
  const struct {
    std::string device;
    std::u16string_view status;
  } cases[] = {
      {"/nonexistent/ttyZQ", u"串口打开失败：没有这个串口"},
      {held.path(), u"串口打开失败：串口正被其他程序占用"},
      {locked, u"串口打开失败：没有使用这个串口的权限"},
  };
  for (const auto &c : cases) {
    if (c.device == locked && geteuid() == 0) continue; // permissions do not hold back root
    zqtest::ComOverride com1(1, c.device);
    Click(ControlId::Button1);
    EXPECT_EQ(Text(ControlId::lbTips), c.status) << c.device;
    EXPECT_FALSE(form.isPortOpen);
  }
  std::remove(locked);
  close(holder);
}

// A text that is not an integer would be taken as 0 and written or polled
// as such: every number box refuses it before anything is sent.
TEST_F(Controller, NumberBoxesRefuseTextThatIsNotAnIntegerOrOutOfRange) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com1(1, reader.path());
  OpenPort();
  const std::u16string idRange = u"读写器ID超出范围，只能是0～65535！";
  const struct {
    ControlId box;
    std::u16string_view text;
    ControlId button;
    std::u16string refusal;
  } cases[] = {
      {ControlId::edt6BBegin, u"12x", ControlId::btn6B, u"读写器ID必须是整数！"},
      {ControlId::edt6BBegin, u"", ControlId::btn6B, u"读写器ID必须是整数！"},
      {ControlId::edt6BBegin, u"70000", ControlId::btn6B, idRange},
      {ControlId::edt6BBegin, u"-1", ControlId::btn6B, idRange},
      {ControlId::edt6BInterval, u"1.5", ControlId::btn6B, u"间隔必须是整数！"},
      {ControlId::edt6BInterval, u"99999999999", ControlId::btn6B, u"间隔必须是整数！"},
      {ControlId::edtReaderID, u"12x", ControlId::Button4, u"读写器ID必须是整数！"},
      {ControlId::edtReaderID, u"0x10", ControlId::Button4, u"读写器ID必须是整数！"},
      {ControlId::edtInterval, u"ten", ControlId::Button7, u"主动寻卡间隔必须是整数！"},
  };
  Settle();
  for (const auto &c : cases) {
    SetText(c.box, c.text);
    const auto issued = form.worker().issued();
    Click(c.button);
    EXPECT_EQ(view.TakeNotices(), (std::vector<ShownNotice>{{NoticeIcon::Warning, c.refusal}}))
        << static_cast<int>(c.box) << " " << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(form.worker().issued(), issued) << "sent";
    EXPECT_TRUE(view.TakeQuestions().empty());
    EXPECT_EQ(Text(ControlId::btn6B), kSearch);
    EXPECT_FALSE(form.TimerEnabled(TimerId::Timer6B));
    SetText(c.box, u"1");
  }
  Click(ControlId::Button2);

  // The network's TCP port, before anything is opened.
  Choose(ControlId::rbNet);
  SetText(ControlId::SpinEdit1, u"6000x");
  const auto issued = form.worker().issued();
  Click(ControlId::Button1);
  EXPECT_EQ(view.TakeNotices(),
            (std::vector<ShownNotice>{{NoticeIcon::Warning, u"网络端口必须是整数！"}}));
  EXPECT_EQ(form.worker().issued(), issued);
  EXPECT_EQ(Text(ControlId::lbTips), u"串口已经关闭");
}

// The reader-ID box is read at every tick: a wrong text there skips the
// poll and says why in the status line, and "停止" takes the words away.
TEST_F(Controller, WrongReaderIdWhilePollingSkipsThePollsUntilStopped) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com1(1, reader.path());
  OpenPort();
  reader.read(); // the parameters read after the open
  SetText(ControlId::edt6BInterval, u"200");
  Click(ControlId::btn6B);
  SetText(ControlId::edt6BBegin, u"x1");
  EXPECT_TRUE(view.RunUntil([&] { return Text(ControlId::lbTips) == u"读写器ID必须是整数！"; }));
  EXPECT_TRUE(reader.read(20ms, 300ms).empty());
  EXPECT_TRUE(view.TakeNotices().empty()); // no box per tick
  Click(ControlId::btn6B);
  EXPECT_EQ(Text(ControlId::lbTips), u"串口打开成功");
  EXPECT_EQ(Text(ControlId::btn6B), kSearch);
  Click(ControlId::Button2);
}

// Enter in a box: the parameter page's boxes give their "设置" a click (the
// guard answers it here), the others are left to the face.
TEST_F(Controller, EnterInAParameterBoxClicksItsSetButton) {
  const struct {
    ControlId box;
    bool taken;
  } boxes[] = {{ControlId::edtReaderID, true}, {ControlId::cbWorkMode, true},
               {ControlId::cbPower, true},     {ControlId::edtInterval, true},
               {ControlId::edt6BBegin, false}, {ControlId::edt6BInterval, false},
               {ControlId::SpinEdit1, false},  {ControlId::cbPort, false}};
  for (const auto &b : boxes) {
    EXPECT_EQ(form.EnterPressed(b.box), b.taken) << static_cast<int>(b.box);
    EXPECT_EQ(view.TakeNotices(),
              b.taken ? std::vector<ShownNotice>{PortNotOpenNotice()} : std::vector<ShownNotice>{})
        << static_cast<int>(b.box);
  }
}

TEST_F(Controller, PortHintNamesTheDeviceThatComNOpens) {
  zqtest::ComOverride com7(7, "/dev/pts/77");
  zqtest::ComOverride com2(2, "");
  const struct {
    std::int32_t index;
    std::u16string hint;
  } cases[] = {{6, u"COM7 → /dev/pts/77 (ZQ83K_COM7)"}, {1, u"COM2 → /dev/ttyS1"}};
  for (const auto &c : cases) {
    view.SetSelectedIndex(ControlId::cbPort, c.index);
    EXPECT_EQ(form.PortHint(), c.hint);
  }
}

// ---- Tag list ----------------------------------------------------------------

TEST_F(Controller, FormatMenuRewritesCaptionsWithoutMovingRows) {
  form.AddTagRead(1, "0A1B2C3D");
  form.AddTagRead(1, "80000000");
  form.AddTagRead(1, "0A1B2C3D");
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"3D2C1B0A", u"00000080"}));
  const struct {
    ControlId item;
    int format;
    std::vector<std::u16string> captions;
  } steps[] = {{ControlId::HEX2, 2, {u"0A1B2C3D", u"80000000"}},
               {ControlId::DEC1, 3, {u"1026300682", u"0000000128"}},
               {ControlId::DEC2, 4, {u"0169552957", u"2147483648"}},
               {ControlId::HEX1, 1, {u"3D2C1B0A", u"00000080"}}};
  for (const auto &s : steps) {
    Click(s.item);
    EXPECT_EQ(form.uidFormat, s.format);
    EXPECT_EQ(Column(0), s.captions) << s.format;
    for (const ControlId i : {ControlId::HEX1, ControlId::HEX2, ControlId::DEC1, ControlId::DEC2})
      EXPECT_EQ(view.control(i).checked, i == s.item) << s.format;
    EXPECT_EQ(Column(1), (std::vector<std::u16string>{u"2", u"1"}));
  }
  EXPECT_TRUE(view.faults().empty()) << view.faults().front();
}

TEST_F(Controller, HeaderClicksSortAscendingFirstThenReverseAndShowIt) {
  Click(ControlId::HEX2);
  const char *uids[] = {"0000000b", "0000000A", "0000000C", "0000000A"};
  for (int i = 0; i < 4; ++i)
    form.AddTagRead(10 - i, uids[i]);
  for (int i = 0; i < 9; ++i)
    form.AddTagRead(8, "0000000C");
  // Counts now 1, 1, 10, 1; reader IDs 10, 9, 8, 7.
  const struct {
    int column;
    bool descending;
    int shownColumn;
    std::vector<std::u16string> shown;
  } clicks[] = {
      {0, false, 0, {u"0000000A", u"0000000A", u"0000000b", u"0000000C"}},
      {0, true, 0, {u"0000000C", u"0000000b", u"0000000A", u"0000000A"}},
      {1, false, 1, {u"1", u"1", u"1", u"10"}},
      {2, false, 2, {u"7", u"8", u"9", u"10"}},
      {2, true, 2, {u"10", u"9", u"8", u"7"}},
  };
  for (const auto &c : clicks) {
    form.lst6BColumnClick(c.column);
    EXPECT_EQ(form.sortColumn, c.column);
    EXPECT_EQ(form.sortDescending, c.descending);
    EXPECT_EQ(view.sortIndicator(), c.column);
    EXPECT_EQ(view.sortIndicatorDescending(), c.descending);
    EXPECT_EQ(Column(c.shownColumn), c.shown) << c.column;
  }
  // Rows read after a sort stand at the end; reformatting does not re-sort.
  form.AddTagRead(99, "00000001");
  Click(ControlId::DEC2);
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"10", u"9", u"8", u"7", u"99"}));
  EXPECT_EQ(Text(ControlId::lbNumbers), u"5");
  EXPECT_TRUE(view.faults().empty()) << view.faults().front();
}

// Reads never move rows: once one breaks the order the arrow shows, the
// arrow goes, until the next header click sorts again.
TEST_F(Controller, SortArrowGoesWhenAReadBreaksTheShownOrder) {
  const struct {
    const char *what;
    int column;              // clicked once: ascending
    std::vector<int> before; // reader IDs of "00000001" reads before the click
    int read;                // then a read by this reader
    bool kept;
  } cases[] = {
      {"new row after the last", 2, {1, 2}, 3, true},
      {"new row before the last", 2, {1, 5}, 3, false},
      {"count of the last row grows", 1, {1, 2}, 2, true},
      {"count of a row before others grows", 1, {1, 2}, 1, false},
      {"same caption, new reader", 0, {1, 2}, 3, true},
  };
  for (const auto &c : cases) {
    Click(ControlId::Button8);
    for (const int reader : c.before)
      form.AddTagRead(reader, "00000001");
    form.sortColumn = -1; // the next click starts ascending
    form.lst6BColumnClick(c.column);
    ASSERT_EQ(view.sortIndicator(), c.column) << c.what;
    form.AddTagRead(c.read, "00000001");
    EXPECT_EQ(view.sortIndicator(), c.kept ? c.column : -1) << c.what;
  }
  // A new format can reorder the captions of a list sorted by them.
  Click(ControlId::Button8);
  form.AddTagRead(1, "01000000");
  form.AddTagRead(1, "00000002");
  form.sortColumn = -1;
  form.lst6BColumnClick(0); // HEX正序: 00000001, 02000000
  Click(ControlId::HEX2);   // now 01000000, 00000002: out of order
  EXPECT_EQ(view.sortIndicator(), -1);
  EXPECT_TRUE(view.faults().empty()) << view.faults().front();
}

TEST_F(Controller, CountLabelCountsRowsAndClearStartsOverKeepingFormatAndOrder) {
  Click(ControlId::DEC1);
  const struct {
    std::int32_t reader;
    std::u16string_view count;
  } reads[] = {{1, u"1"}, {2, u"2"}, {1, u"2"}};
  for (const auto &r : reads) {
    form.AddTagRead(r.reader, "00000001");
    EXPECT_EQ(Text(ControlId::lbNumbers), r.count);
    EXPECT_EQ(view.shownRows(), form.TagRowCount());
  }
  form.lst6BColumnClick(2);

  Click(ControlId::Button8);
  EXPECT_EQ(Text(ControlId::lbNumbers), u"0");
  EXPECT_EQ(view.shownRows(), 0U);
  form.AddTagRead(1, "00000001");
  EXPECT_EQ(Column(0), std::vector<std::u16string>{u"0016777216"}); // format kept
  EXPECT_EQ(Column(1), std::vector<std::u16string>{u"1"});
  form.AddTagRead(5, "00000001");
  form.lst6BColumnClick(2); // reader ID ascending was last: now descending
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"5", u"1"}));
  EXPECT_TRUE(view.faults().empty()) << view.faults().front();
}

TEST_F(Controller, CellsShowTheReadersBytesOneCharacterEach) {
  Click(ControlId::HEX2);
  form.AddTagRead(-7, std::string("\xE9\x01Z", 3));
  EXPECT_EQ(form.TagCell(0, 0), (std::u16string{u'\u00E9', u'\u0001', u'Z'}));
  EXPECT_EQ(form.TagCell(0, 1), u"1");
  EXPECT_EQ(form.TagCell(0, 2), u"-7");
  EXPECT_EQ(form.TagCell(1, 0), u""); // past the end: empty, never a fault
  EXPECT_EQ(form.TagCell(0, 3), u"");
}

} // namespace

// TForm1 against readersim on a pseudo-terminal, without any toolkit: the
// three reading modes, the busy cursor, failed polls, and the parameter
// page's round trip, refusals and errors.
#include "controller_fixture.h"
#include "pty_peer.h"
#include "sim_on_com1.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tagscope::ControlId;
using tagscope::NoticeIcon;
using zqtest::kModeButtons;
using zqtest::kSearch;
using zqtest::kStop;
using zqtest::ShownNotice;
using zqtest::SimOnCom1;

class ControllerWithReader : public zqtest::ControllerTest {
protected:
  void ExpectOnlyEnabled(ControlId running) {
    for (const ControlId b : kModeButtons)
      EXPECT_EQ(Enabled(b), b == running) << static_cast<int>(b);
  }
  void ExpectNoNotice() { EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{}); }
};

TEST_F(ControllerWithReader, PassivePollsGoToTheBoxButReadsAreListedUnderTheIdAtStart) {
  SimOnCom1 line({"--id", "8", "--mode", "2", "--tags", "0A1B2C3D,80000000,00000001"});
  OpenPort();
  SetText(ControlId::edt6BInterval, u"100");
  SetText(ControlId::edt6BBegin, u"7");
  Click(ControlId::btn6B);
  EXPECT_EQ(form.startReaderID, 7);
  // Before the first tick: reader 7 does not exist, reader 8 does.
  SetText(ControlId::edt6BBegin, u"8");
  EXPECT_EQ(Text(ControlId::btn6B), kStop);
  ExpectOnlyEnabled(ControlId::btn6B);

  ASSERT_TRUE(WaitForRows(3, 2));
  EXPECT_EQ(form.pollReaderID, 8);
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"3D2C1B0A", u"00000080", u"01000000"}));
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"7", u"7", u"7"}));
  EXPECT_EQ(Text(ControlId::lbNumbers), u"3");

  Click(ControlId::btn6B);
  EXPECT_EQ(Text(ControlId::btn6B), kSearch);
  const long long stopped = TotalReads();
  view.RunFor(300ms);
  EXPECT_EQ(TotalReads(), stopped);

  Click(ControlId::btn6B); // started again: now under reader 8
  ASSERT_TRUE(WaitForRows(6));
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"7", u"7", u"7", u"8", u"8", u"8"}));
  Click(ControlId::btn6B);
  ExpectNoNotice();
  EXPECT_TRUE(view.faults().empty()) << view.faults().front();
}

struct ActiveCase {
  const char *mode;
  ControlId button;
  const char *readerId;
};

class ActiveModes : public ControllerWithReader, public testing::WithParamInterface<ActiveCase> {};

TEST_P(ActiveModes, ListTheReportsUnderTheReportingReaderAndStopWhenClicked) {
  const ActiveCase &c = GetParam();
  SimOnCom1 line({"--id", c.readerId, "--mode", c.mode, "--interval-ms", "50", "--tags",
                  "0A1B2C3D,80000000,FFFFFFFF"});
  OpenPort();
  Click(c.button);
  EXPECT_EQ(Text(c.button), kStop);
  ExpectOnlyEnabled(c.button);

  ASSERT_TRUE(WaitForRows(3, 3));
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"3D2C1B0A", u"00000080", u"FFFFFFFF"}));
  const std::string id = c.readerId;
  const std::u16string id16(id.begin(), id.end());
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{id16, id16, id16}));
  Click(c.button);
  EXPECT_EQ(Text(c.button), kSearch);
  for (const ControlId b : kModeButtons)
    EXPECT_TRUE(Enabled(b));
  Settle();
  const long long stopped = TotalReads();
  view.RunFor(200ms);
  EXPECT_EQ(TotalReads(), stopped);
  EXPECT_TRUE(view.faults().empty()) << view.faults().front();
}

INSTANTIATE_TEST_SUITE_P(AsciiAndProtocol, ActiveModes,
                         testing::Values(ActiveCase{"0", ControlId::btnActive0, "5"},
                                         ActiveCase{"1", ControlId::btnActive1, "9"}));

TEST_F(ControllerWithReader, ClosingThePortLeavesTheModeRunningButAddsNothing) {
  SimOnCom1 line({"--id", "3", "--mode", "1", "--interval-ms", "50", "--tags", "00000001"});
  OpenPort();
  Click(ControlId::btnActive1);
  ASSERT_TRUE(WaitForRows(1));
  Click(ControlId::Button2);
  Settle();
  const long long closed = TotalReads();
  view.RunFor(300ms);
  EXPECT_EQ(TotalReads(), closed);
  EXPECT_EQ(Text(ControlId::btnActive1), kStop);
  ExpectOnlyEnabled(ControlId::btnActive1);
  OpenPort();
  Click(ControlId::btnActive1);
  EXPECT_EQ(Text(ControlId::btnActive1), kSearch);
}

// A reader that refuses one poll in two: the reason shows in the status
// line, and goes once a poll succeeds again, polling stops or the port
// closes.
TEST_F(ControllerWithReader, FailedPollSaysWhyInTheStatusLineUntilItNoLongerHolds) {
  SimOnCom1 line({"--id", "1", "--fault-refuse", "0.5", "--seed", "3"});
  const std::u16string_view refused = u"寻卡失败：读写器拒绝了寻卡命令";
  OpenPort();
  SetText(ControlId::edt6BInterval, u"20");
  Click(ControlId::btn6B);
  EXPECT_TRUE(view.RunUntil([&] { return Text(ControlId::lbTips) == refused; }));
  EXPECT_TRUE(view.RunUntil([&] { return Text(ControlId::lbTips) == u"串口打开成功"; }));
  EXPECT_TRUE(view.RunUntil([&] { return Text(ControlId::lbTips) == refused; }));
  Click(ControlId::btn6B);
  EXPECT_EQ(Text(ControlId::lbTips), u"串口打开成功");

  // Polls go on after a close, and fail: the status line keeps saying why.
  Click(ControlId::btn6B);
  EXPECT_TRUE(view.RunUntil([&] { return Text(ControlId::lbTips) == refused; }));
  Click(ControlId::Button2);
  EXPECT_EQ(Text(ControlId::lbTips), u"串口已经关闭");
  view.RunFor(300ms);
  EXPECT_EQ(Text(ControlId::lbTips), u"串口已经关闭");
  EXPECT_EQ(Text(ControlId::btn6B), kStop);
  ExpectNoNotice();
}

// The library waits up to 7.5 s for a reader that never answers: the busy
// cursor shows meanwhile and goes at once when polling stops.
TEST_F(ControllerWithReader, BusyCursorShowsWhileASilentReaderIsPolled) {
  zqtest::PtyPeer silent;
  zqtest::ComOverride com1(1, silent.path());
  OpenPort();
  SetText(ControlId::edt6BInterval, u"100");
  form.btn6BClick();
  const auto waiting = [&] { return form.worker().answered() < form.worker().issued(); };
  ASSERT_TRUE(view.RunUntil(waiting));
  EXPECT_FALSE(view.busy()); // not at once: a reader that answers is quicker
  ASSERT_TRUE(view.RunUntil([&] { return view.busy(); }));
  EXPECT_TRUE(waiting());
  form.btn6BClick();
  EXPECT_FALSE(view.busy());
  EXPECT_EQ(Text(ControlId::btn6B), kSearch);
  // The poll ends in the library, and its failure no longer counts.
  ASSERT_TRUE(view.RunUntil([&] { return !waiting(); }, 10s));
  EXPECT_EQ(Text(ControlId::lbTips), u"串口打开成功");
  ExpectNoNotice();
}

// ---- Parameter page ----------------------------------------------------------

class ParameterPage : public ControllerWithReader {
protected:
  void GetAndExpect(std::int32_t id, std::int32_t mode, std::int32_t interval, std::int32_t power) {
    Click(ControlId::Button3);
    ExpectNoNotice();
    EXPECT_EQ(view.Value(ControlId::edtReaderID), id);
    EXPECT_EQ(view.SelectedIndex(ControlId::cbWorkMode), mode);
    EXPECT_EQ(view.Value(ControlId::edtInterval), interval);
    EXPECT_EQ(view.SelectedIndex(ControlId::cbPower), power);
  }
};

TEST_F(ParameterPage, GetShowsTheReadersValuesAndEachSetWritesOneBack) {
  SimOnCom1 line({"--id", "4660", "--mode", "2", "--interval", "10", "--power", "40"});
  OpenPort();
  GetAndExpect(4660, 2, 10, 40);
  EXPECT_EQ(Text(ControlId::lbTipset), u"获取参数成功");

  // Every write goes to address 0, whatever the ID box holds: there is no
  // reader 99 on the line.
  SetText(ControlId::edtReaderID, u"99");
  const struct {
    ControlId button;
    std::function<void()> choose;
    std::u16string_view success;
  } writes[] = {
      {ControlId::Button5, [&] { view.SetSelectedIndex(ControlId::cbWorkMode, 0); },
       u"设置工作模式成功"},
      {ControlId::Button6, [&] { view.SetSelectedIndex(ControlId::cbPower, 0); }, u"设置功率成功"},
      {ControlId::Button7, [&] { SetText(ControlId::edtInterval, u"25"); }, u"设置间隔成功"},
      {ControlId::Button4, [&] { SetText(ControlId::edtReaderID, u"77"); }, u"设置ID成功"},
  };
  for (const auto &w : writes) {
    w.choose();
    Click(w.button);
    ExpectNoNotice();
    EXPECT_EQ(Text(ControlId::lbTipset), w.success) << static_cast<int>(w.button);
  }

  view.SetSelectedIndex(ControlId::cbWorkMode, 2);
  view.SetSelectedIndex(ControlId::cbPower, 63);
  SetText(ControlId::edtInterval, u"1");
  SetText(ControlId::edtReaderID, u"1");
  GetAndExpect(77, 0, 25, 0);
  EXPECT_EQ(Text(ControlId::lbTipset), u"获取参数成功");
  EXPECT_TRUE(view.TakeQuestions().empty());
}

TEST_F(ParameterPage, RefusedOrUnansweredCallsShowTheirErrorBoxesAndChangeNothing) {
  const ShownNotice getFailed{NoticeIcon::Error, u"获取参数失败！"};
  const ShownNotice setFailed{NoticeIcon::Error, u"设置参数失败！"};
  const struct {
    std::vector<std::string> args;
    std::vector<ControlId> failingSets;
  } cases[] = {
      // A new reader ID counts as written on any reply, refused or not.
      {{"--id", "4660", "--fault-refuse", "1"},
       {ControlId::Button5, ControlId::Button6, ControlId::Button7}},
      {{"--id", "4660", "--fault-drop", "1"},
       {ControlId::Button4, ControlId::Button5, ControlId::Button6, ControlId::Button7}},
      // A reader whose ID is 0 cannot be read back.
      {{"--id", "0"}, {}},
  };
  for (const auto &c : cases) {
    SimOnCom1 line(c.args);
    OpenPort();
    EXPECT_EQ(Text(ControlId::lbTipset), u"获取参数失败"); // quietly, after the open
    ExpectNoNotice();
    Click(ControlId::Button3);
    EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{getFailed}) << c.args.back();
    EXPECT_EQ(view.Value(ControlId::edtReaderID), 0);
    EXPECT_EQ(view.SelectedIndex(ControlId::cbWorkMode), 2);
    for (const ControlId b : c.failingSets) {
      Click(b);
      EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{setFailed})
          << c.args.back() << " " << static_cast<int>(b);
    }
    // Asked once whether to write values the reader did not give.
    EXPECT_EQ(view.TakeQuestions().size(), c.failingSets.empty() ? 0U : 1U);
    EXPECT_EQ(Text(ControlId::lbTipset), u"获取参数失败");
    Click(ControlId::Button2);
  }
}

// A value the reader cannot hold is refused before anything is sent: the
// reader would keep only its low bits and report success.
TEST_F(ParameterPage, ValuesOutsideTheReadersRangeAreRefusedWithTheirRange) {
  SimOnCom1 line({"--id", "1", "--interval", "10"});
  OpenPort();
  const std::u16string_view idRange = u"读写器ID超出范围，只能是0～65535！";
  const std::u16string_view intervalRange = u"主动寻卡间隔超出范围，只能是0～255！";
  const std::u16string_view powerRange = u"功率超出范围，只能是0～63！";
  const struct {
    ControlId button;
    std::function<void()> choose;
    std::u16string_view refusal; // empty: written
    std::u16string_view success;
  } cases[] = {
      {ControlId::Button4, [&] { SetText(ControlId::edtReaderID, u"70000"); }, idRange, u""},
      {ControlId::Button4, [&] { SetText(ControlId::edtReaderID, u"-1"); }, idRange, u""},
      {ControlId::Button7, [&] { SetText(ControlId::edtInterval, u"300"); }, intervalRange, u""},
      {ControlId::Button7, [&] { SetText(ControlId::edtInterval, u"-5"); }, intervalRange, u""},
      {ControlId::Button6, [&] { view.SetSelectedIndex(ControlId::cbPower, -1); }, powerRange, u""},
      {ControlId::Button7, [&] { SetText(ControlId::edtInterval, u"255"); }, u"", u"设置间隔成功"},
      {ControlId::Button7, [&] { SetText(ControlId::edtInterval, u"0"); }, u"", u"设置间隔成功"},
      {ControlId::Button4, [&] { SetText(ControlId::edtReaderID, u"65535"); }, u"", u"设置ID成功"},
      {ControlId::Button4, [&] { SetText(ControlId::edtReaderID, u"0"); }, u"", u"设置ID成功"},
      {ControlId::Button6, [&] { view.SetSelectedIndex(ControlId::cbPower, 0); }, u"",
       u"设置功率成功"},
  };
  for (const auto &c : cases) {
    SetText(ControlId::lbTipset, u"");
    c.choose();
    const auto issued = form.worker().issued();
    Click(c.button);
    if (!c.refusal.empty()) {
      const ShownNotice refused{NoticeIcon::Warning, std::u16string(c.refusal)};
      EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{refused});
      EXPECT_EQ(form.worker().issued(), issued) << "sent";
      EXPECT_EQ(Text(ControlId::lbTipset), u"");
    } else {
      ExpectNoNotice();
      EXPECT_EQ(Text(ControlId::lbTipset), c.success);
    }
  }
}

// Without the read after the open, "设置" would write the page's start
// values (reader ID 0) as if the user had chosen them.
TEST_F(ParameterPage, OpeningReadsTheParametersSoASetWritesTheReadersOwnValues) {
  SimOnCom1 line({"--id", "4660", "--mode", "1", "--interval", "10", "--power", "40"});
  OpenPort();
  EXPECT_EQ(view.Value(ControlId::edtReaderID), 4660);
  EXPECT_EQ(view.SelectedIndex(ControlId::cbWorkMode), 1);
  EXPECT_EQ(view.Value(ControlId::edtInterval), 10);
  EXPECT_EQ(view.SelectedIndex(ControlId::cbPower), 40);
  EXPECT_EQ(Text(ControlId::lbTipset), u"获取参数成功");
  for (const ControlId b :
       {ControlId::Button4, ControlId::Button5, ControlId::Button6, ControlId::Button7})
    Click(b);
  ExpectNoNotice();
  EXPECT_TRUE(view.TakeQuestions().empty());
  GetAndExpect(4660, 1, 10, 40);
}

// A reader whose ID is 0 cannot be read back, and setting its ID is how it
// is mended: the user is asked, and nothing is written on "no".
TEST_F(ParameterPage, UnreadPageIsWrittenOnlyWhenTheUserSaysSo) {
  SimOnCom1 line({"--id", "0"});
  OpenPort();
  ASSERT_EQ(Text(ControlId::lbTipset), u"获取参数失败");
  const std::u16string question = u"还没有从读写器读出参数，页面上的值未必是读写器的。仍要设置吗？";
  SetText(ControlId::edtReaderID, u"5");
  view.answer = false;
  const auto issued = form.worker().issued();
  Click(ControlId::Button4);
  EXPECT_EQ(view.TakeQuestions(), std::vector<std::u16string>{question});
  EXPECT_EQ(form.worker().issued(), issued) << "written after no";
  view.answer = true;
  Click(ControlId::Button4);
  EXPECT_EQ(view.TakeQuestions(), std::vector<std::u16string>{question});
  EXPECT_EQ(Text(ControlId::lbTipset), u"设置ID成功");
  Click(ControlId::Button7); // asked once is enough
  EXPECT_TRUE(view.TakeQuestions().empty());
  ExpectNoNotice();
  Click(ControlId::Button3);
  ExpectNoNotice();
  EXPECT_EQ(view.Value(ControlId::edtReaderID), 5);
}

// Enter in a box of the page is its "设置".
TEST_F(ParameterPage, EnterInABoxWritesItsValue) {
  SimOnCom1 line({"--id", "1"});
  OpenPort();
  const struct {
    ControlId box;
    std::function<void()> choose;
    std::u16string_view success;
  } boxes[] = {
      {ControlId::edtInterval, [&] { SetText(ControlId::edtInterval, u"25"); }, u"设置间隔成功"},
      {ControlId::cbPower, [&] { view.SetSelectedIndex(ControlId::cbPower, 7); }, u"设置功率成功"},
      {ControlId::cbWorkMode, [&] { view.SetSelectedIndex(ControlId::cbWorkMode, 2); },
       u"设置工作模式成功"},
      {ControlId::edtReaderID, [&] { SetText(ControlId::edtReaderID, u"9"); }, u"设置ID成功"},
  };
  for (const auto &b : boxes) {
    b.choose();
    EXPECT_TRUE(form.EnterPressed(b.box));
    Settle();
    EXPECT_EQ(Text(ControlId::lbTipset), b.success) << static_cast<int>(b.box);
  }
  ExpectNoNotice();
  GetAndExpect(9, 2, 25, 7);
}

// A call of the page may wait up to 7.5 s behind a poll of a silent reader:
// meanwhile the page's buttons (and Enter) do nothing and the page shows
// the busy cursor.
TEST_F(ControllerWithReader, ParameterPageWaitsVisiblyBehindASilentPoll) {
  zqtest::PtyPeer silent;
  zqtest::ComOverride com1(1, silent.path());
  OpenPort();
  const ControlId buttons[] = {ControlId::Button3, ControlId::Button4, ControlId::Button5,
                               ControlId::Button6, ControlId::Button7};
  for (const ControlId b : buttons)
    EXPECT_TRUE(Enabled(b));
  EXPECT_FALSE(view.pageBusy(ControlId::TabSheet2));
  SetText(ControlId::edt6BInterval, u"100");
  form.btn6BClick();
  const auto waiting = [&] { return form.worker().answered() < form.worker().issued(); };
  ASSERT_TRUE(view.RunUntil(waiting));
  form.Button3Click();
  for (const ControlId b : buttons)
    EXPECT_FALSE(Enabled(b)) << static_cast<int>(b);
  EXPECT_TRUE(view.pageBusy(ControlId::TabSheet2));
  const auto issued = form.worker().issued();
  EXPECT_TRUE(form.EnterPressed(ControlId::edtInterval));
  EXPECT_EQ(form.worker().issued(), issued);
  form.btn6BClick();
  ASSERT_TRUE(view.RunUntil([&] { return !view.pageBusy(ControlId::TabSheet2); }, 15s));
  for (const ControlId b : buttons)
    EXPECT_TRUE(Enabled(b)) << static_cast<int>(b);
  const ShownNotice getFailed{NoticeIcon::Error, u"获取参数失败！"};
  EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{getFailed});
}

// The reader refuses mode 0xFF, the low byte of -1 that a list without a
// selection passes.
TEST_F(ParameterPage, WorkModeListWithoutSelectionPassesMinusOne) {
  SimOnCom1 line({"--id", "1"});
  OpenPort();
  view.SetSelectedIndex(ControlId::cbWorkMode, -1);
  Click(ControlId::Button5);
  const ShownNotice setFailed{NoticeIcon::Error, u"设置参数失败！"};
  EXPECT_EQ(view.TakeNotices(), std::vector<ShownNotice>{setFailed});
}

} // namespace

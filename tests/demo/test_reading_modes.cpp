// The three reading modes against readersim on a pseudo-terminal, and what
// the tag list makes of real reads.
#include "form_harness.h"
#include "pty_peer.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using zqtest::kSearch;
using zqtest::kStop;
using zqtest::Rows;
using zqtest::ShownRow;
using zqtest::TotalReads;

class ReadingModes : public zqtest::FormTest {
protected:
  void OpenPort() {
    Click("Button1");
    ASSERT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));
    Settle(); // the read of the parameters that a successful open starts
  }
  // Waits until the list holds `rows` rows and every one was read at least
  // `reads` times.
  bool WaitForRows(std::size_t rows, long long reads = 1) {
    return zqtest::WaitUntil([&] {
      const auto shown = Rows(form);
      return shown.size() == rows &&
             std::all_of(shown.begin(), shown.end(),
                         [&](const ShownRow &r) { return r.count >= reads; });
    });
  }
  std::vector<QString> Captions() {
    std::vector<QString> out;
    for (const ShownRow &r : Rows(form))
      out.push_back(r.caption);
    return out;
  }
  std::vector<QString> Readers() {
    std::vector<QString> out;
    for (const ShownRow &r : Rows(form))
      out.push_back(r.reader);
    return out;
  }
  void ExpectOnlyEnabled(const char *running) {
    for (const char *b : zqtest::kModeButtons)
      EXPECT_EQ(Find<QPushButton>(b)->isEnabled(), std::string(b) == running) << b;
  }
  void ExpectAllEnabled() {
    for (const char *b : zqtest::kModeButtons)
      EXPECT_TRUE(Find<QPushButton>(b)->isEnabled()) << b;
  }
};

TEST_F(ReadingModes, PassivePollsGoToTheBoxButReadsAreListedUnderTheIdAtStart) {
  zqtest::SimOnCom1 line({"--id", "8", "--mode", "2", "--tags", "0A1B2C3D,80000000,00000001"});
  OpenPort();
  SetText(form.edt6BInterval, QStringLiteral("100"));
  SetText(form.edt6BBegin, QStringLiteral("7"));
  Click("btn6B");
  // Before the first tick: reader 7 does not exist, reader 8 does.
  SetText(form.edt6BBegin, QStringLiteral("8"));
  EXPECT_EQ(Caption("btn6B"), kStop);
  ExpectOnlyEnabled("btn6B");

  ASSERT_TRUE(WaitForRows(3, 2));
  EXPECT_EQ(Captions(), (std::vector<QString>{"3D2C1B0A", "00000080", "01000000"}));
  EXPECT_EQ(Readers(), (std::vector<QString>{"7", "7", "7"}));
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("3"));

  Click("btn6B");
  EXPECT_EQ(Caption("btn6B"), kSearch);
  const long long stopped = TotalReads(form);
  zqtest::Pump(300ms);
  EXPECT_EQ(TotalReads(form), stopped);

  Click("btn6B"); // started again: now under reader 8
  ASSERT_TRUE(WaitForRows(6));
  EXPECT_EQ(Readers(), (std::vector<QString>{"7", "7", "7", "8", "8", "8"}));
  Click("btn6B");
  EXPECT_TRUE(form.TakeNotices().empty());
}

struct ActiveCase {
  const char *mode;
  const char *button;
  const char *readerId;
};

class ActiveModes : public ReadingModes, public testing::WithParamInterface<ActiveCase> {};

TEST_P(ActiveModes, ListTheReportsUnderTheReportingReader) {
  const ActiveCase &c = GetParam();
  zqtest::SimOnCom1 line({"--id", c.readerId, "--mode", c.mode, "--interval-ms", "50", "--tags",
                          "0A1B2C3D,80000000,FFFFFFFF"});
  OpenPort();
  Click(c.button);
  EXPECT_EQ(Caption(c.button), kStop);
  ExpectOnlyEnabled(c.button);

  ASSERT_TRUE(WaitForRows(3, 3));
  EXPECT_EQ(Captions(), (std::vector<QString>{"3D2C1B0A", "00000080", "FFFFFFFF"}));
  const QString id = QString::fromLatin1(c.readerId);
  EXPECT_EQ(Readers(), (std::vector<QString>{id, id, id}));
  Click(c.button);
  EXPECT_EQ(Caption(c.button), kSearch);
  ExpectAllEnabled();
}

INSTANTIATE_TEST_SUITE_P(AsciiAndProtocol, ActiveModes,
                         testing::Values(ActiveCase{"0", "btnActive0", "5"},
                                         ActiveCase{"1", "btnActive1", "9"}));

TEST_F(ReadingModes, ClosingThePortLeavesTheModeRunningButAddsNothing) {
  zqtest::SimOnCom1 line({"--id", "3", "--mode", "1", "--interval-ms", "50", "--tags", "00000001"});
  OpenPort();
  Click("btnActive1");
  ASSERT_TRUE(WaitForRows(1, 2));

  Click("Button2");
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口已经关闭"));
  zqtest::Pump(100ms); // a tick that was under way when the port closed
  const long long closed = TotalReads(form);
  zqtest::Pump(400ms);
  EXPECT_EQ(TotalReads(form), closed);
  EXPECT_EQ(Caption("btnActive1"), kStop);
  ExpectOnlyEnabled("btnActive1");

  Click("btnActive1"); // refused: the mode goes on
  EXPECT_EQ(form.TakeNotices(), std::vector<zqtest::Notice>{zqtest::PortNotOpen()});
  EXPECT_EQ(Caption("btnActive1"), kStop);

  OpenPort(); // the running mode reads again
  EXPECT_TRUE(zqtest::WaitUntil([&] { return TotalReads(form) > closed + 2; }));
  Click("btnActive1");
  EXPECT_EQ(Caption("btnActive1"), kSearch);
  ExpectAllEnabled();
}

// The network choice is hidden in the window, but its branch still works:
// the TCP port comes from SpinEdit1 and the reader's address from Edit1.
TEST_F(ReadingModes, NetworkPollingUsesThePortAndAddressBoxes) {
  zqtest::SimProcess sim({"--tcp", "127.0.0.1:0", "--id", "1", "--tags", "0A1B2C3D"});
  form.rbNet->click();
  form.SpinEdit1->setValue(sim.tcpPort());
  form.Edit1->setText(QStringLiteral(" 127.0.0.1\t"));
  SetText(form.edt6BBegin, QStringLiteral("42")); // not read on the network
  SetText(form.edt6BInterval, QStringLiteral("100"));
  Click("Button1");
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("网口端口成功"));
  Click("btn6B");
  ASSERT_TRUE(WaitForRows(1, 2));
  EXPECT_EQ(Captions(), (std::vector<QString>{"3D2C1B0A"}));
  EXPECT_EQ(Readers(), (std::vector<QString>{"42"}));
  Click("btn6B");
  Click("Button2");
  EXPECT_TRUE(form.TakeNotices().empty());
}

TEST_F(ReadingModes, RealReadsSwitchFormatSortAndClear) {
  zqtest::SimOnCom1 line(
      {"--id", "1", "--mode", "2", "--tags", "0A1B2C3D,80000000,FFFFFFFF,00000001"});
  OpenPort();
  SetText(form.edt6BInterval, QStringLiteral("50"));
  Click("btn6B");
  ASSERT_TRUE(WaitForRows(4));

  form.DEC2->trigger();
  EXPECT_EQ(Captions(),
            (std::vector<QString>{"0169552957", "2147483648", "4294967295", "0000000001"}));
  QHeaderView *header = form.lst6B->horizontalHeader();
  const auto clickHeader = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
  };
  clickHeader(0);
  EXPECT_EQ(Captions(),
            (std::vector<QString>{"0000000001", "0169552957", "2147483648", "4294967295"}));
  form.HEX1->trigger(); // not re-sorted
  EXPECT_EQ(Captions(), (std::vector<QString>{"01000000", "3D2C1B0A", "00000080", "FFFFFFFF"}));
  clickHeader(0);
  EXPECT_EQ(Captions(), (std::vector<QString>{"FFFFFFFF", "3D2C1B0A", "01000000", "00000080"}));

  // Reads go on into the sorted rows.
  const long long before = TotalReads(form);
  ASSERT_TRUE(zqtest::WaitUntil([&] { return TotalReads(form) >= before + 8; }));
  EXPECT_EQ(Captions(), (std::vector<QString>{"FFFFFFFF", "3D2C1B0A", "01000000", "00000080"}));

  Click("Button8");
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("0"));
  ASSERT_TRUE(WaitForRows(4));
  for (const ShownRow &r : Rows(form))
    EXPECT_LE(r.count, 2);
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("4"));
  Click("btn6B");
  EXPECT_TRUE(form.TakeNotices().empty());
}

// The library waits up to 7.5 s for a reader that never answers; the window
// goes on answering meanwhile, and a stopped poll's late answer is dropped.
TEST_F(ReadingModes, WindowAnswersAtOnceWhileASilentReaderIsPolled) {
  zqtest::PtyPeer silent;
  zqtest::ComOverride com1(1, silent.path());
  OpenPort();
  silent.read(); // the parameters read after the open
  SetText(form.edt6BInterval, QStringLiteral("100"));
  form.btn6B->click();
  const auto waiting = [&] { return form.worker().answered() < form.worker().issued(); };
  ASSERT_TRUE(zqtest::WaitUntil(waiting));
  ASSERT_FALSE(silent.readExactly(1).empty()); // the poll is on the line
  EXPECT_TRUE(zqtest::WaitUntil([&] { return form.lst6B->cursor().shape() == Qt::BusyCursor; }));
  EXPECT_EQ(form.lbTips->cursor().shape(), Qt::BusyCursor);

  form.PageControl1->setCurrentIndex(1);
  form.PageControl1->setCurrentIndex(0);
  form.btn6B->click();
  EXPECT_TRUE(waiting()) << "the poll ended before the test could stop it";
  EXPECT_EQ(Caption("btn6B"), kSearch);
  ExpectAllEnabled();
  EXPECT_EQ(form.lst6B->cursor().shape(), Qt::ArrowCursor);

  // The poll ends in the library, and its failure no longer counts.
  ASSERT_TRUE(zqtest::WaitUntil([&] { return !waiting(); }, 10s));
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));
  EXPECT_TRUE(form.TakeNotices().empty());
}

TEST_F(ReadingModes, FailedPollSaysWhyInTheStatusLine) {
  {
    // A reader that refuses one poll in two: the reason shows, and goes once
    // a poll succeeds again.
    zqtest::SimOnCom1 line({"--id", "1", "--fault-refuse", "0.5", "--seed", "3"});
    OpenPort();
    SetText(form.edt6BInterval, QStringLiteral("20"));
    Click("btn6B");
    EXPECT_TRUE(zqtest::WaitUntil(
        [&] { return form.lbTips->text() == QStringLiteral("寻卡失败：读写器拒绝了寻卡命令"); }));
    EXPECT_TRUE(
        zqtest::WaitUntil([&] { return form.lbTips->text() == QStringLiteral("串口打开成功"); }));
    Click("btn6B");

    // "停止" takes a poll's failure away.
    Click("btn6B");
    EXPECT_TRUE(zqtest::WaitUntil(
        [&] { return form.lbTips->text() == QStringLiteral("寻卡失败：读写器拒绝了寻卡命令"); }));
    Click("btn6B");
    EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));

    // With the port closed a running poll cannot send; the status line
    // keeps saying that the port is closed.
    Click("btn6B");
    Click("Button2");
    EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口已经关闭"));
    zqtest::Pump(300ms);
    EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口已经关闭"));
    EXPECT_EQ(Caption("btn6B"), kStop);
    Click("Button1"); // a poll may be refused again at once: no check of the status line
    Click("btn6B");
    EXPECT_EQ(Caption("btn6B"), kSearch);
    Click("Button2");
  }
  zqtest::PtyPeer silent;
  zqtest::ComOverride com1(1, silent.path());
  OpenPort();
  SetText(form.edt6BInterval, QStringLiteral("100"));
  Click("btn6B");
  EXPECT_TRUE(zqtest::WaitUntil(
      [&] { return form.lbTips->text() == QStringLiteral("寻卡失败：读写器在7.5秒内没有应答"); },
      10s))
      << form.lbTips->text().toStdString();
  EXPECT_TRUE(zqtest::WaitUntil([&] { return form.lst6B->cursor().shape() == Qt::BusyCursor; }))
      << "the next poll waits";
  form.btn6B->click();
  EXPECT_TRUE(form.TakeNotices().empty());
}

} // namespace

// The main window without a reader: layout, start values, the port-open
// guard, opening and closing a port, the mode buttons and the tag list's
// menu and headers.
#include "form_harness.h"
#include "line_speed.h"
#include "pty_peer.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tagscope::TimerId;
using zqtest::Notice;
using zqtest::PortNotOpen;

// The buttons that must refuse to work while no port is open. Button1 and Button2 open and close
// the port, and Button8 only clears the list, so they are left out.
const char *const kGuardedButtons[] = {"btn6B",   "btnActive0", "btnActive1", "Button3",
                                       "Button4", "Button5",    "Button6",    "Button7"};

// Each test gets its own newly shown window from the base fixture, so ports, rows and sort order
// do not carry over. Only the application object is shared.
class MainWindow : public zqtest::FormTest {
protected:
  void ExpectEveryGuardedButtonWarns();
};

using zqtest::kModeButtons;
using zqtest::kSearch;
using zqtest::kStop;

// Expects that no notice is waiting, or the first button would be blamed for it. Comparing the
// whole list with a single entry catches a second box as well as a missing one, and taking the
// notices empties the list for the next button.
void MainWindow::ExpectEveryGuardedButtonWarns() {
  for (const char *b : kGuardedButtons) {
    Click(b);
    EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{PortNotOpen()}) << b;
  }
}

TEST_F(MainWindow, ControlsSitWhereTheLayoutPutsThem) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("2.4G有源电子标签读卡演示程序--岚拓科技"));
  EXPECT_EQ(form.size(), QSize(910, 504));
  // Equal limits mean that the user cannot resize the window, so the fixed positions below stay
  // valid.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());

  // Positions are relative to the parent widget, not to the window. That is why Panel1, GroupBox2
  // and others can start at the same corner or overlap in numbers without doing so on screen.
  const struct {
    const char *name;
    QRect rect;
  } layout[] = {
      {"Panel1", {0, 0, 910, 97}},         {"rbNet", {40, 24, 57, 17}},
      {"rbSerial", {41, 38, 57, 17}},      {"Label1", {114, 22, 60, 13}},
      {"SpinEdit1", {200, 17, 89, 22}},    {"cbPort", {110, 36, 83, 21}},
      {"cbBaud", {198, 36, 99, 21}},       {"Button1", {325, 28, 84, 32}},
      {"Button2", {421, 27, 84, 32}},      {"lbTips", {40, 72, 761, 13}},
      {"PageControl1", {0, 97, 910, 407}}, {"GroupBox2", {0, 0, 593, 379}},
      {"lst6B", {2, 15, 589, 321}},        {"Panel2", {2, 336, 589, 41}},
      {"Label7", {16, 16, 65, 13}},        {"lbNumbers", {88, 17, 65, 13}},
      {"Button8", {504, 8, 75, 25}},       {"GroupBox1", {608, 8, 289, 145}},
      {"Label15", {13, 28, 63, 13}},       {"edt6BBegin", {80, 24, 73, 22}},
      {"Label2", {56, 51, 22, 13}},        {"Edit1", {80, 48, 73, 21}},
      {"Label18", {38, 75, 41, 13}},       {"btn6B", {72, 104, 105, 33}},
      {"GroupBox3", {608, 155, 289, 110}}, {"btnActive0", {75, 53, 105, 33}},
      {"GroupBox4", {608, 272, 289, 100}}, {"btnActive1", {88, 48, 105, 33}},
      {"lbTipset", {208, 8, 281, 13}},     {"Label3", {161, 56, 63, 13}},
      {"edtReaderID", {236, 51, 237, 22}}, {"Button4", {488, 45, 75, 25}},
      {"Label4", {160, 89, 64, 13}},       {"cbWorkMode", {237, 84, 237, 21}},
      {"Button5", {488, 77, 75, 25}},      {"Label5", {160, 117, 64, 13}},
      {"cbPower", {237, 116, 237, 21}},    {"Button6", {488, 109, 75, 25}},
      {"Label6", {136, 149, 88, 13}},      {"edtInterval", {236, 145, 237, 22}},
      {"Button7", {488, 141, 75, 25}},     {"Button3", {344, 200, 75, 25}},
  };
  for (const auto &c : layout) {
    const QWidget *w = Find<QWidget>(c.name);
    // Find has already recorded the failure. Skipping the null pointer lets the remaining controls
    // still be checked.
    if (w == nullptr) continue;
    if (qobject_cast<const QLabel *>(w) != nullptr) {
      // A caption may grow to the left where the font needs it.
      const QRect g = w->geometry();
      // Comparing both right-hand corners fixes the right edge, the top and the height but leaves
      // the left edge free. Label7 is laid out at 16 with width 65, so its right() is 80; a
      // caption 70 wide passes if it starts at 11.
      EXPECT_EQ(QRect(g.topRight(), g.bottomRight()),
                QRect(c.rect.topRight(), c.rect.bottomRight()))
          << c.name;
      EXPECT_GE(g.width(), c.rect.width()) << c.name;
    } else {
      EXPECT_EQ(w->geometry(), c.rect) << c.name;
    }
  }
  // The interval box is as wide as five digits need, at least 49 pixels, and
  // its unit follows it at the same distance.
  const QRect interval = Find<QWidget>("edt6BInterval")->geometry();
  EXPECT_EQ(interval.topLeft(), QPoint(80, 72));
  EXPECT_EQ(interval.height(), 22);
  EXPECT_GE(interval.width(), 49);
  // right() is the last pixel inside the box, that is left + width - 1. At the least width of 49
  // it is 80 + 49 - 1 = 128, which puts the label at 132; a wider box pushes the label along.
  EXPECT_EQ(Find<QWidget>("Label19")->pos(), QPoint(interval.right() + 4, 76));
}

// Whatever fonts the system has, every text shows whole: the widest a
// control must show, against the room its style leaves for it.
TEST_F(MainWindow, NoControlClipsItsText) {
  QStyle *style = form.style();
  for (QLabel *label : form.findChildren<QLabel *>()) {
    const QFontMetrics fm = label->fontMetrics();
    // The count label shows just "0" at this point, which would fit almost anywhere. A six-digit
    // number stands in for a long list.
    const QString text = label->objectName() == QStringLiteral("lbNumbers")
                             ? QStringLiteral("100000")
                             : label->text();
    EXPECT_LE(fm.horizontalAdvance(text), label->contentsRect().width())
        << label->objectName().toStdString();
    EXPECT_LE(fm.tightBoundingRect(text).height(), label->contentsRect().height())
        << label->objectName().toStdString();
  }
  for (QPushButton *button : form.findChildren<QPushButton *>()) {
    // The style's margin is added to the text, because a caption that only just fills the button
    // would run into its frame.
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + margin, button->width())
        << button->objectName().toStdString();
  }
  for (QRadioButton *radio : {form.rbNet, form.rbSerial})
    EXPECT_LE(radio->sizeHint().width(), radio->width()) << radio->objectName().toStdString();
  for (QComboBox *list : form.findChildren<QComboBox *>())
    EXPECT_LE(list->sizeHint().width(), list->width()) << list->objectName().toStdString();
  for (QGroupBox *group : {form.GroupBox1, form.GroupBox3, form.GroupBox4}) {
    // The group box's own initStyleOption is protected, so the option is filled from outside.
    // Text, line width and the label sub-control have to be set, as initFrom copies only general
    // widget state such as the rectangle, font metrics and palette.
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title =
        style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    EXPECT_GE(title.width(), group->fontMetrics().horizontalAdvance(group->title()))
        << group->objectName().toStdString();
    EXPECT_LE(title.right(), group->width()) << group->objectName().toStdString();
  }
  // The longest text each box is expected to show, not a limit it enforces:
  // SpinBoxCountsANonIntegerTextAsZero puts 70000 into one of them.
  const struct {
    SpinEdit *box;
    const char *widest;
  } boxes[] = {{form.SpinEdit1, "65535"},
               {form.edt6BBegin, "65535"},
               {form.edt6BInterval, "12000"},
               {form.edtReaderID, "65535"},
               {form.edtInterval, "255"}};
  for (const auto &b : boxes) {
    b.box->setValue(QString::fromLatin1(b.widest).toInt());
    b.box->show(); // lays out the hidden ones too
    const QLineEdit *edit = b.box->findChild<QLineEdit *>();
    // The text needs five pixels beyond its own advance: one that is 40 wide requires an edit of
    // at least 45.
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 5, edit->width())
        << b.box->objectName().toStdString();
  }
  const QHeaderView *header = form.lst6B->horizontalHeader();
  for (int c = 0; c < 3; ++c)
    EXPECT_LE(header->sectionSizeHint(c), header->sectionSize(c)) << c;
}

TEST_F(MainWindow, DropDownListsShowTwentyEntriesAndScroll) {
  for (const char *name : {"cbPort", "cbPower"}) {
    auto *list = Find<QComboBox>(name);
    EXPECT_EQ(list->maxVisibleItems(), 20) << name;
    list->showPopup();
    const auto *view = list->view();
    // Sizes and scroll bar mean something only once the popup is on screen, so the event loop runs
    // until it is.
    ASSERT_TRUE(zqtest::WaitUntil([&] { return view->isVisible(); })) << name;
    const int rowHeight = view->sizeHintForRow(0);
    // The popup should hold 20 rows. The bounds of 15 and 21 row heights leave room for frames and
    // style differences, yet still catch a popup that shows the whole list. Both lists are longer
    // than 20, with 255 and 64 entries, so the scroll bar must be there.
    EXPECT_LE(view->height(), 21 * rowHeight) << name;
    EXPECT_GE(view->height(), 15 * rowHeight) << name;
    EXPECT_TRUE(view->verticalScrollBar()->isVisible()) << name;
    list->hidePopup();
  }
}

TEST_F(MainWindow, StartsWithItsListsFilledAndTheSerialChoice) {
  const auto *port = Find<QComboBox>("cbPort");
  // Stops the test here if the list is short, as the item checks below rely on the count. Index is
  // port number less one, so COM255 is at 254.
  ASSERT_EQ(port->count(), 255);
  EXPECT_EQ(port->itemText(0), QStringLiteral("COM1"));
  EXPECT_EQ(port->itemText(254), QStringLiteral("COM255"));
  EXPECT_EQ(port->currentIndex(), 0);
  const auto *baud = Find<QComboBox>("cbBaud");
  ASSERT_EQ(baud->count(), 5);
  EXPECT_EQ(baud->itemText(0), QStringLiteral("9600"));
  EXPECT_EQ(baud->itemText(4), QStringLiteral("115200"));
  EXPECT_EQ(baud->currentText(), QStringLiteral("19200"));
  const auto *power = Find<QComboBox>("cbPower");
  EXPECT_EQ(power->count(), 64);
  EXPECT_EQ(power->currentText(), QStringLiteral("63"));
  const auto *mode = Find<QComboBox>("cbWorkMode");
  ASSERT_EQ(mode->count(), 3);
  EXPECT_EQ(mode->itemText(0), QStringLiteral("ASCII主动工作模式"));
  EXPECT_EQ(mode->itemText(1), QStringLiteral("VRIM协议主动工作模式"));
  EXPECT_EQ(mode->itemText(2), QStringLiteral("被动工作模式"));
  EXPECT_EQ(mode->currentIndex(), 2);

  EXPECT_TRUE(form.rbSerial->isChecked());
  // The casts give the braced list one element type; the loop could not deduce one from a mix of
  // radio button, label and box pointers. A false isVisible() tells something here because SetUp
  // has already shown the form.
  for (QWidget *hidden : {static_cast<QWidget *>(form.rbNet), static_cast<QWidget *>(form.Label1),
                          static_cast<QWidget *>(form.SpinEdit1),
                          static_cast<QWidget *>(form.Label2), static_cast<QWidget *>(form.Edit1)})
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  EXPECT_FALSE(form.SpinEdit1->isEnabled());
  EXPECT_FALSE(form.Edit1->isEnabled());
  EXPECT_EQ(form.SpinEdit1->value(), 6000);
  EXPECT_EQ(form.edt6BBegin->value(), 1);
  EXPECT_EQ(form.edt6BInterval->value(), 1200);
  EXPECT_EQ(form.edtReaderID->value(), 0);
  EXPECT_EQ(form.edtInterval->value(), 0);
  EXPECT_TRUE(form.lbTips->text().isEmpty());
  EXPECT_TRUE(form.lbTipset->text().isEmpty());
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("0"));
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  EXPECT_EQ(form.PageControl1->tabText(0), QStringLiteral("ZQ480有源卡"));
  EXPECT_EQ(form.PageControl1->tabText(1), QStringLiteral("参数设置"));
  for (const char *b : kModeButtons)
    EXPECT_EQ(Caption(b), kSearch);
  // No timer may run before a mode is started, though the interval of Timer6B is already set.
  EXPECT_FALSE(form.controller().TimerEnabled(TimerId::Timer6B));
  EXPECT_EQ(form.controller().TimerInterval(TimerId::Timer6B), 100);
  EXPECT_FALSE(form.controller().TimerEnabled(TimerId::tmrActive0));
  EXPECT_FALSE(form.controller().TimerEnabled(TimerId::tmrActive1));

  const QHeaderView *header = form.lst6B->horizontalHeader();
  const auto *model = form.lst6B->model();
  const std::pair<const char16_t *, int> columns[] = {
      {u"UID", 300}, {u"次数", 50}, {u"读写器ID", 100}};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(),
              QString::fromUtf16(columns[c].first));
    EXPECT_EQ(header->sectionSize(c), columns[c].second);
  }
  EXPECT_TRUE(form.HEX1->isChecked());
  EXPECT_EQ(form.HEX1->text(), QStringLiteral("HEX正序"));
  EXPECT_EQ(form.HEX2->text(), QStringLiteral("HEX倒序"));
  EXPECT_EQ(form.DEC1->text(), QStringLiteral("DEC正序"));
  EXPECT_EQ(form.DEC2->text(), QStringLiteral("DEC倒序"));
}

TEST_F(MainWindow, EveryReaderActionWarnsUntilAPortIsOpen) {
  ExpectEveryGuardedButtonWarns();
  for (const char *b : kModeButtons)
    EXPECT_EQ(Caption(b), kSearch);
  // A refused click must leave no trace: besides the unchanged captions, none of the three mode
  // timers may have been started.
  EXPECT_FALSE(form.controller().TimerEnabled(TimerId::Timer6B) ||
               form.controller().TimerEnabled(TimerId::tmrActive0) ||
               form.controller().TimerEnabled(TimerId::tmrActive1));
  EXPECT_TRUE(form.lbTipset->text().isEmpty());
  // Neither the clear button nor the format menu needs a port.
  Click("Button8");
  // Called through the action, which has the same effect as choosing the entry, without opening
  // the popup menu.
  form.DEC2->trigger();
  EXPECT_TRUE(form.TakeNotices().empty());
}

TEST_F(MainWindow, OpenAndCloseShowInTheStatusLineAndArmTheGuard) {
  zqtest::PtyPeer reader;
  // Port 1 is the one to redirect because the port list starts on its first entry, COM1, and this
  // test never changes the selection.
  zqtest::ComOverride com1(1, reader.path());

  Click("Button1");
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));
  Click("Button1"); // opens again over the port it holds
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));
  Click("btn6B"); // passes the guard: polling starts
  EXPECT_EQ(Caption("btn6B"), kStop);
  Click("btn6B");
  EXPECT_EQ(Caption("btn6B"), kSearch);
  EXPECT_TRUE(form.TakeNotices().empty());

  Click("Button2");
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口已经关闭"));
  ExpectEveryGuardedButtonWarns();
}

TEST_F(MainWindow, FailedOpenShowsItAndClosesTheGuardEvenAfterAnEarlierSuccess) {
  zqtest::PtyPeer reader;
  {
    zqtest::ComOverride com1(1, reader.path());
    Click("Button1");
    ASSERT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));
  }
  zqtest::ComOverride missing(1, "/nonexistent/ttyZQ");
  // The earlier success must not count any more: after this failed attempt the guarded buttons
  // have to warn as if no port had ever been opened.
  Click("Button1");
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口打开失败：没有这个串口"));
  ExpectEveryGuardedButtonWarns();
}

TEST_F(MainWindow, OpensTheSelectedComPortAtTheSelectedBaudRate) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com255(255, reader.path());
  // The list counts from zero, so entry 254 is COM255, the last one and the port redirected above.
  form.cbPort->setCurrentIndex(254);
  form.cbBaud->setCurrentIndex(form.cbBaud->findText(QStringLiteral("115200")));
  Click("Button1");
  ASSERT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));

  // Asks the terminal device itself, so it checks the speed that was really set and not just the
  // choice in the list. This happens before Button2 closes the port. A speed that cannot be read
  // is an empty optional and fails too.
  EXPECT_EQ(zqtest::OutputSpeed(reader.path()), std::optional<speed_t>(B115200));
  Click("Button2");
}

TEST_F(MainWindow, PortTooltipNamesTheDeviceThatComNOpens) {
  zqtest::ComOverride com7(7, "/dev/pts/77");
  zqtest::ComOverride com2(2, "");
  // Sends the tooltip event directly, so the test need not hover and wait. The tooltip is read
  // only afterwards, to include text set while the event is handled. The index is one less than
  // the port number: hint(6) asks about COM7.
  const auto hint = [this](int index) {
    form.cbPort->setCurrentIndex(index);
    QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), form.cbPort->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(form.cbPort, &event);
    return form.cbPort->toolTip();
  };
  EXPECT_TRUE(hint(6).contains(QStringLiteral("/dev/pts/77"))) << hint(6).toStdString();
  // The serial device is numbered one below the COM port, so COM2 is expected as ttyS1.
  EXPECT_TRUE(hint(1).contains(QStringLiteral("/dev/ttyS1"))) << hint(1).toStdString();
}

TEST_F(MainWindow, NetworkChoiceSwapsTheEnabledBoxesAndOpensTheNetwork) {
  // click() works on a hidden button as long as it is enabled, which is how the test reaches a
  // choice that the user does not see.
  form.rbNet->click();
  EXPECT_TRUE(form.SpinEdit1->isEnabled());
  EXPECT_TRUE(form.Edit1->isEnabled());
  EXPECT_FALSE(form.cbPort->isEnabled());
  EXPECT_FALSE(form.cbBaud->isEnabled());
  EXPECT_FALSE(form.edt6BBegin->isEnabled());
  EXPECT_FALSE(form.rbNet->isVisible()); // still hidden: only the program could choose it

  Click("Button1");
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("网口端口成功"));
  Click("Button2");
  // Closing reports the same text for the network as for a serial port.
  EXPECT_EQ(form.lbTips->text(), QStringLiteral("串口已经关闭"));

  form.rbSerial->click();
  EXPECT_FALSE(form.SpinEdit1->isEnabled());
  EXPECT_FALSE(form.Edit1->isEnabled());
  EXPECT_TRUE(form.cbPort->isEnabled());
  EXPECT_TRUE(form.cbBaud->isEnabled());
  EXPECT_TRUE(form.edt6BBegin->isEnabled());
}

TEST_F(MainWindow, OneModeRunsAtATimeAndClosingThePortDoesNotStopIt) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com1(1, reader.path());
  Click("Button1");
  ASSERT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));

  for (const char *mode : kModeButtons) {
    Click(mode);
    EXPECT_EQ(Caption(mode), kStop);
    // While a mode runs, its own button is the only one of the three left enabled, so a second
    // mode cannot be started beside it.
    for (const char *other : kModeButtons)
      EXPECT_EQ(Find<QPushButton>(other)->isEnabled(), other == mode) << mode << " " << other;

    // Closing the port leaves the mode running, as the caption shows. The same button cannot stop
    // it now, because the guard turns the click away before it counts as a stop.
    Click("Button2");
    EXPECT_EQ(Caption(mode), kStop);
    Click(mode); // refused by the guard: the mode goes on
    EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{PortNotOpen()});
    EXPECT_EQ(Caption(mode), kStop);
    // Keeps the event loop turning so that ticks due in this time are really delivered. They may
    // neither raise a notice nor add a row.
    zqtest::Pump(150ms); // its ticks fail quietly
    EXPECT_TRUE(form.TakeNotices().empty());
    EXPECT_EQ(form.tags->rowCount(), 0);

    // The port has to be open again before the click that stops the mode can pass the guard. It
    // also leaves the port open for the next mode in the loop.
    Click("Button1");
    Click(mode);
    EXPECT_EQ(Caption(mode), kSearch);
    for (const char *other : kModeButtons)
      EXPECT_TRUE(Find<QPushButton>(other)->isEnabled());
  }
  EXPECT_TRUE(form.TakeNotices().empty());
  Click("Button2");
}

TEST_F(MainWindow, PollingIntervalThatIsNotAPositiveIntegerNeverPolls) {
  zqtest::PtyPeer reader;
  zqtest::ComOverride com1(1, reader.path());
  Click("Button1");
  // Click has already waited, but only for calls issued up to that moment. This second wait covers
  // those issued while the first answers were being taken, such as the parameter read that follows
  // an open.
  Settle();
  // Empties the line, or these earlier bytes would be mistaken for polling in the loop below.
  reader.read(); // the parameters read after the open
  for (const char *interval : {"0", "-5"}) {
    SetText(form.edt6BInterval, QString::fromLatin1(interval));
    Click("btn6B");
    EXPECT_EQ(Caption("btn6B"), kStop) << interval;
    // The mode counts as started, with the caption changed, but no command may reach the line.
    EXPECT_TRUE(reader.read(20ms, 300ms).empty()) << interval;
    Click("btn6B");
    EXPECT_EQ(Caption("btn6B"), kSearch);
  }
  Click("Button2");
}

TEST_F(MainWindow, SpinBoxCountsANonIntegerTextAsZero) {
  // The number at the front is not used: "12x" gives 0, not 12. Spaces around a valid integer, as
  // in the next case, do no harm, and a minus sign is accepted.
  SetText(form.edtReaderID, QStringLiteral("12x"));
  EXPECT_EQ(form.edtReaderID->value(), 0);
  SetText(form.edtReaderID, QStringLiteral(" -42 "));
  EXPECT_EQ(form.edtReaderID->value(), -42);
  SetText(form.edtReaderID, QStringLiteral("70000"));
  EXPECT_EQ(form.edtReaderID->value(), 70000); // no range limit
  // Stepping is not held back by a range either, so 70000 becomes 70001.
  form.edtReaderID->stepBy(1);
  EXPECT_EQ(form.edtReaderID->value(), 70001);
}

TEST_F(MainWindow, FailedParameterCallsShowTheirErrorBoxes) {
  zqtest::PtyPeer silent; // no reader behind the line: every call times out
  zqtest::ComOverride com1(1, silent.path());
  Click("Button1");
  Settle();
  EXPECT_EQ(form.lbTipset->text(), QStringLiteral("获取参数失败")); // no box: not asked for
  EXPECT_TRUE(form.TakeNotices().empty());
  // The same failed read that was reported quietly after the open now raises a box, because the
  // user asked for it.
  Click("Button3");
  EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{zqtest::GetFailed()});
  EXPECT_EQ(form.edtReaderID->value(), 0);
  // Each button must produce exactly one error box, and taking the notices inside the loop ties
  // each box to its button.
  for (const char *b : {"Button4", "Button5", "Button6", "Button7"}) {
    Click(b);
    EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{zqtest::SetFailed()}) << b;
  }
  // Questions have been collected since the test began, so just one of the clicks above asked for
  // confirmation. The form answers yes by default, so that call went ahead and failed like the
  // others.
  EXPECT_EQ(form.TakeQuestions().size(), 1U);
  EXPECT_EQ(form.lbTipset->text(), QStringLiteral("获取参数失败"));
  Click("Button2");
}

// ---- Tag list through the window ------------------------------------------

std::vector<QString> Column(const QtForm1 &form, int column) {
  // Reads one column from top to bottom of the model, so the result shows both the texts and the
  // current row order.
  std::vector<QString> out;
  const auto *model = form.lst6B->model();
  for (int r = 0; r < model->rowCount(); ++r)
    out.push_back(model->index(r, column).data().toString());
  return out;
}

// A header receives its mouse events on the viewport. The section position takes scrolling into
// account, and the ten pixels keep the click away from the border between two columns, where it
// could be taken for a resize.
void ClickHeader(QtForm1 &form, int column) {
  QHeaderView *header = form.lst6B->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

TEST_F(MainWindow, FormatMenuRewritesCaptionsWithoutMovingRows) {
  form.AddTagRead(1, QStringLiteral("0A1B2C3D"));
  form.AddTagRead(1, QStringLiteral("80000000"));
  // The same UID from the same reader adds to the first row's count and makes no new row, hence
  // the counts 2 and 1 below.
  form.AddTagRead(1, QStringLiteral("0A1B2C3D"));
  EXPECT_EQ(Column(form, 0), (std::vector<QString>{"3D2C1B0A", "00000080"}));

  // HEX1 comes last because it is in force at the start and would change nothing as a first step.
  // For 0A1B2C3D, HEX1 reverses the bytes to 3D2C1B0A, and DEC1 writes that as 1026300682. DEC2
  // takes the unreversed value, 169552957, and pads it to ten digits. 80000000 becomes 2147483648,
  // which does not fit a signed 32-bit integer.
  const struct {
    QAction *item;
    std::vector<QString> captions;
  } steps[] = {{form.HEX2, {"0A1B2C3D", "80000000"}},
               {form.DEC1, {"1026300682", "0000000128"}},
               {form.DEC2, {"0169552957", "2147483648"}},
               {form.HEX1, {"3D2C1B0A", "00000080"}}};
  for (const auto &s : steps) {
    s.item->trigger();
    EXPECT_EQ(Column(form, 0), s.captions) << s.item->objectName().toStdString();
    // The four entries exclude each other: after a choice only the chosen one is checked.
    for (QAction *a : {form.HEX1, form.HEX2, form.DEC1, form.DEC2})
      EXPECT_EQ(a->isChecked(), a == s.item);
    EXPECT_EQ(Column(form, 1), (std::vector<QString>{"2", "1"}));
  }
}

TEST_F(MainWindow, HeaderShowsTheSortColumnAndDirection) {
  const QHeaderView *header = form.lst6B->horizontalHeader();
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), -1); // not sorted yet
  form.AddTagRead(1, QStringLiteral("00000001"));
  // Which way the arrow points: test_qt_face's SortArrowPointsUpForAscending.
  const struct {
    // A click on a new column starts ascending and a further click on the same one reverses it.
    // Column 1 is therefore ascending, descending and ascending again, while the change from 0 to
    // 2 drops the descending order.
    int column;
    bool descending;
  } clicks[] = {{0, false}, {0, true}, {2, false}, {1, false}, {1, true}, {1, false}};
  for (const auto &c : clicks) {
    ClickHeader(form, c.column);
    EXPECT_EQ(header->sortIndicatorSection(), c.column);
    EXPECT_EQ(form.controller().sortDescending, c.descending) << c.column;
  }
  Click("Button8"); // the order stays in force for the next click
  EXPECT_EQ(header->sortIndicatorSection(), 1);
}

TEST_F(MainWindow, HeaderClicksSortAscendingFirstThenReverse) {
  // Shows the UIDs in the byte order they are added in, so the captions can be compared with the
  // list below directly.
  form.HEX2->trigger();
  // The lower-case b tests that case is ignored in sorting. By character code it would come after
  // C, but it is expected between A and C.
  const char *uids[] = {"0000000b", "0000000A", "0000000C", "0000000A"};
  for (int i = 0; i < 4; ++i)
    form.AddTagRead(10 - i, QString::fromLatin1(uids[i]));
  // Reader 8 already has a row for this UID with count 1, so nine more reads bring it to 10.
  for (int i = 0; i < 9; ++i)
    form.AddTagRead(8, QStringLiteral("0000000C"));
  // Counts now 1, 1, 10, 1; reader IDs 10, 9, 8, 7.
  ClickHeader(form, 0);
  // The rows were added as b, A, C, A from readers 10, 9, 8 and 7. The two A rows tie, and reader
  // 9 stays ahead of reader 7.
  EXPECT_EQ(Column(form, 0),
            (std::vector<QString>{"0000000A", "0000000A", "0000000b", "0000000C"}));
  EXPECT_EQ(Column(form, 2),
            (std::vector<QString>{"9", "7", "10", "8"})); // equal captions keep order
  ClickHeader(form, 0);
  EXPECT_EQ(Column(form, 0),
            (std::vector<QString>{"0000000C", "0000000b", "0000000A", "0000000A"}));

  ClickHeader(form, 1);
  EXPECT_EQ(Column(form, 1), (std::vector<QString>{"1", "1", "1", "10"}));
  // Reader IDs are compared as numbers: as text, 10 would come before 7. The count column cannot
  // show this, as 1 sorts before 10 either way.
  ClickHeader(form, 2);
  EXPECT_EQ(Column(form, 2), (std::vector<QString>{"7", "8", "9", "10"}));
  ClickHeader(form, 2);
  EXPECT_EQ(Column(form, 2), (std::vector<QString>{"10", "9", "8", "7"}));

  // Rows read after a sort stand at the end; reformatting does not re-sort.
  form.AddTagRead(99, QStringLiteral("00000001"));
  form.DEC2->trigger();
  EXPECT_EQ(Column(form, 2), (std::vector<QString>{"10", "9", "8", "7", "99"}));
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("5"));
}

TEST_F(MainWindow, CountLabelCountsRowsAndClearStartsOver) {
  form.DEC1->trigger();
  form.AddTagRead(1, QStringLiteral("00000001"));
  form.AddTagRead(2, QStringLiteral("00000001"));
  form.AddTagRead(1, QStringLiteral("00000001"));
  // Three reads make two rows, since the reader is part of what identifies a row: the UID is the
  // same in all of them, but reader 2 gets its own.
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("2"));
  ClickHeader(form, 2);

  Click("Button8");
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("0"));
  EXPECT_EQ(form.lst6B->model()->rowCount(), 0);
  form.AddTagRead(1, QStringLiteral("00000001"));
  // DEC1 reverses the bytes of 00000001 to 01000000, which is 16777216, padded to ten digits. The
  // count starts again at 1, so clearing forgets earlier reads.
  EXPECT_EQ(Column(form, 0), (std::vector<QString>{"0016777216"})); // format kept
  EXPECT_EQ(Column(form, 1), (std::vector<QString>{"1"}));
  EXPECT_EQ(form.lbNumbers->text(), QStringLiteral("1"));
  // The sort direction was kept too: reader ID ascending was last, so the
  // next click on that header sorts descending.
  form.AddTagRead(5, QStringLiteral("00000001"));
  // The rows stand as readers 1 and 5 before this click. An ascending sort would leave them so,
  // which is why the expected 5, 1 proves that the direction was reversed.
  ClickHeader(form, 2);
  EXPECT_EQ(Column(form, 2), (std::vector<QString>{"5", "1"}));
}

// The one test of the real message box: modal, captioned "提示", one "确定".
TEST(MainWindowNotice, IsAModalBoxCaptionedNoticeWithOneOkButton) {
  // This test does not use the fixture, so it must create the application itself before the
  // window.
  zqtest::EnsureApplication();
  QtForm1 form;
  form.show();
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QString ok;
  bool modal = false;
  // Armed before the click because the box runs its own event loop and click() does not return
  // until it is closed. The timer fires inside that loop, reads the box and dismisses it.
  QTimer::singleShot(0, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // Leaves only the lambda, not the test. The checks at the end would then still see the
    // starting values and fail as well.
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    modal = box->isModal();
    ok = box->button(QMessageBox::Ok)->text();
    // Comes last because it closes the box and lets the click below return. What the checks need
    // has been copied by then, as they run after the box is gone.
    box->button(QMessageBox::Ok)->click();
  });
  // A guarded button with no port open is the simplest way to raise a real notice.
  form.Button3->click();
  EXPECT_TRUE(modal);
  EXPECT_EQ(title, QStringLiteral("提示"));
  EXPECT_EQ(text, QStringLiteral("端口未打开，请先打开端口！"));
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(buttons, QMessageBox::Ok);
  EXPECT_EQ(ok, QStringLiteral("确定")); // Qt's own texts in Chinese too
}

} // namespace

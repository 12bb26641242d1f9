// The Qt face against the layout table: every control exists under its
// name, of its kind, with its text, place and start state; and the face
// hands what it is told on to its widgets.
#include "form_harness.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QTest>

#include <vector>

#include <gtest/gtest.h>

namespace {

using tagscope::ControlEntry;
using tagscope::ControlId;
using tagscope::ControlKind;

// The length is passed along with the characters, so the result does not depend on a terminating
// zero after them.
QString Name(const ControlEntry &c) {
  return QString::fromLatin1(c.name.data(), static_cast<qsizetype>(c.name.size()));
}
// A u16string_view need not end in a zero, and without the size fromUtf16 would read on until it
// met one.
QString Text(std::u16string_view t) {
  return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
}

// The widget class each kind is made as.
bool IsOfKind(const QObject *o, ControlKind kind) {
  // qobject_cast also accepts subclasses, so a control passes as the class given here or as
  // anything derived from it.
  switch (kind) {
  case ControlKind::Panel: return qobject_cast<const QFrame *>(o) != nullptr;
  case ControlKind::PageControl: return qobject_cast<const QTabWidget *>(o) != nullptr;
  // A page may be any widget. That it really is a tab is checked by the caller, through indexOf on
  // the page control.
  case ControlKind::Page: return o->isWidgetType();
  case ControlKind::GroupBox: return qobject_cast<const QGroupBox *>(o) != nullptr;
  case ControlKind::Label: return qobject_cast<const QLabel *>(o) != nullptr;
  case ControlKind::Button: return qobject_cast<const QPushButton *>(o) != nullptr;
  case ControlKind::RadioButton: return qobject_cast<const QRadioButton *>(o) != nullptr;
  case ControlKind::SpinEdit: return qobject_cast<const SpinEdit *>(o) != nullptr;
  case ControlKind::ComboBox: return qobject_cast<const QComboBox *>(o) != nullptr;
  case ControlKind::Edit: return qobject_cast<const QLineEdit *>(o) != nullptr;
  case ControlKind::ListView: return qobject_cast<const QTableView *>(o) != nullptr;
  case ControlKind::Menu: return qobject_cast<const QMenu *>(o) != nullptr;
  case ControlKind::MenuItem: return qobject_cast<const QAction *>(o) != nullptr;
  }
  // Reached only by a value that is none of the cases above; the caller's expectation then fails
  // with the control's name.
  return false;
}

// The first cast that fits decides. QAbstractButton covers push and radio buttons alike, and a
// spin box gives its value in decimal, so 10 compares equal to a table text of "10". Anything else
// gives an empty string.
QString ShownText(const QObject *o) {
  if (const auto *w = qobject_cast<const QLabel *>(o)) return w->text();
  if (const auto *w = qobject_cast<const QAbstractButton *>(o)) return w->text();
  if (const auto *w = qobject_cast<const QGroupBox *>(o)) return w->title();
  if (const auto *w = qobject_cast<const QLineEdit *>(o)) return w->text();
  if (const auto *w = qobject_cast<const SpinEdit *>(o)) return QString::number(w->value());
  if (const auto *w = qobject_cast<const QAction *>(o)) return w->text();
  return {};
}

using QtFace = zqtest::FormTest;

TEST_F(QtFace, EveryControlOfTheLayoutExistsWithItsNameKindTextPlaceAndState) {
  EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form.windowTitle(), Text(tagscope::kFormCaption));
  EXPECT_EQ(form.size(), QSize(tagscope::kClientWidth, tagscope::kClientHeight));
  for (const ControlEntry &c : tagscope::Controls()) {
    const QString name = Name(c);
    const auto *o = form.findChild<QObject *>(name);
    // Fatal, because the lines below dereference o.
    ASSERT_NE(o, nullptr) << c.name;
    // The lookup by id and the search by object name must end at the same object.
    EXPECT_EQ(form.Control(c.id), o) << c.name;
    EXPECT_TRUE(IsOfKind(o, c.kind)) << c.name;
    // The tab widget places its pages itself, so only the tab's caption is compared. For a widget
    // that is no page of it, indexOf gives -1 and tabText an empty string.
    if (c.kind == ControlKind::Page) {
      auto *page = qobject_cast<QWidget *>(form.Control(c.id));
      EXPECT_EQ(form.PageControl1->tabText(form.PageControl1->indexOf(page)), Text(c.text))
          << c.name;
      continue;
    }
    const bool hasText = c.kind != ControlKind::ComboBox && c.kind != ControlKind::ListView &&
                         c.kind != ControlKind::Menu && c.kind != ControlKind::Panel;
    if (hasText) {
      EXPECT_EQ(ShownText(o), Text(c.text)) << c.name;
    }
    // A QAction is not a QWidget: it has to leave the loop here, or the cast below would give null
    // and w would be dereferenced.
    if (const auto *item = qobject_cast<const QAction *>(o)) {
      EXPECT_EQ(item->data().toInt(), c.tag) << c.name;
      continue;
    }
    const auto *w = qobject_cast<const QWidget *>(o);
    if (c.kind == ControlKind::Menu) continue;
    // isHidden is the widget's own state; isVisible would also be false for a control on a page
    // that is not in front.
    EXPECT_EQ(w->isHidden(), (c.flags & tagscope::kHidden) != 0) << c.name;
    EXPECT_EQ(w->isEnabled(), (c.flags & tagscope::kDisabled) == 0) << c.name;
    const QRect g = w->geometry();
    const QRect want(c.left, c.top, c.width, c.height);
    // The right edge is held and the width may only grow: a label wanted at left 10, width 50 has
    // its right edge at 59, and so has one at left 4, width 56. Labels with kSizeToText go on to
    // the exact comparison.
    if (c.kind == ControlKind::Label && (c.flags & tagscope::kSizeToText) == 0) {
      // Face-level: a caption grows to the left where the font needs it.
      EXPECT_EQ(g.topRight(), want.topRight()) << c.name;
      EXPECT_EQ(g.height(), want.height()) << c.name;
      EXPECT_GE(g.width(), want.width()) << c.name;
    } else if (c.id == ControlId::edt6BInterval) {
      // Face-level: widened to the right to show five digits.
      EXPECT_EQ(g.topLeft(), want.topLeft()) << c.name;
      EXPECT_GE(g.width(), want.width()) << c.name;
    } else if (c.id != ControlId::Label19) { // follows the box it stands after
      EXPECT_EQ(g, want) << c.name;
    }
  }
  const QHeaderView *header = form.lst6B->horizontalHeader();
  int column = 0;
  for (const tagscope::ColumnEntry &c : tagscope::TagColumns()) {
    EXPECT_EQ(form.tags->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
              Text(c.header));
    EXPECT_EQ(header->sectionSize(column), c.width);
    ++column;
  }
  // By now column is the number of entries in the table, so a surplus column in the model fails
  // here.
  EXPECT_EQ(form.tags->columnCount(), column);
}

TEST_F(QtFace, TimersTickIntoTheControllerAndStopWhenTold) {
  form.StartTimer(tagscope::TimerId::tmrActive0, 5);
  // Looked up after StartTimer, so it is found whether the timer is made in advance or on its
  // first start.
  const auto *timer = form.findChild<QTimer *>(QStringLiteral("tmrActive0"));
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 5);
  form.StopTimer(tagscope::TimerId::tmrActive0);
  EXPECT_FALSE(timer->isActive());
}

TEST_F(QtFace, SelectedRowFollowsTheSort) {
  form.HEX2->trigger();
  for (const char *uid : {"00000003", "00000001", "00000002"})
    form.AddTagRead(1, QString::fromLatin1(uid));
  // Row 0 is 00000003, the first one added. Ascending order is 1, 2, 3, so the same tag must then
  // be selected at row 2, not whatever has moved into row 0.
  form.lst6B->selectRow(0);
  form.controller().lst6BColumnClick(0);
  const QModelIndexList selected = form.lst6B->selectionModel()->selectedRows();
  // Fatal, because front() on an empty list is undefined. selectedRows gives the index in column
  // 0, the one that holds the UID.
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 2);
  EXPECT_EQ(selected.front().data().toString(), QStringLiteral("00000003"));
}

// Where the arrow in a header points, from the pixels it changes: widest at
// the bottom for an arrow up. 0: no arrow.
int ArrowDirection(QHeaderView *header, int column) {
  QHeaderView *h = header;
  // Section and order are saved before the arrow is taken away for the second picture, and put
  // back after it, since the caller goes on using the same header.
  const Qt::SortOrder order = h->sortIndicatorOrder();
  const int section = h->sortIndicatorSection();
  const QImage with = h->grab().toImage();
  h->setSortIndicator(-1, order);
  const QImage without = h->grab().toImage();
  h->setSortIndicator(section, order);
  // Positions are relative to the viewport: a scrolled column can start below 0 or end beyond the
  // picture, hence the clamping in the loop.
  const int left = h->sectionViewportPosition(column);
  const int right = left + h->sectionSize(column);
  std::vector<int> widths;
  for (int y = 0; y < with.height(); ++y) {
    int width = 0;
    for (int x = std::max(left, 0); x < std::min(right, with.width()); ++x)
      width += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
    // Rows without a changed pixel are left out, so widths runs from the arrow's top row to its
    // bottom row. Widths of 1, 3, 5 give 1 (up), and 5, 3, 1 give -1 (down).
    if (width > 0) widths.push_back(width);
  }
  if (widths.size() < 2 || widths.front() == widths.back()) return 0;
  return widths.back() > widths.front() ? 1 : -1;
}

// Both faces draw an arrow up for ascending, down for descending.
TEST_F(QtFace, SortArrowPointsUpForAscending) {
  QHeaderView *header = form.lst6B->horizontalHeader();
  form.AddTagRead(1, QStringLiteral("00000001"));
  form.AddTagRead(2, QStringLiteral("00000002"));
  const struct {
    int column;
    bool descending;
  } clicks[] = {{2, false}, {2, true}, {0, false}};
  // The order of the clicks matters: a second click on column 2 reverses it, while moving to
  // column 0 starts ascending again.
  for (const auto &c : clicks) {
    form.controller().lst6BColumnClick(c.column);
    ASSERT_EQ(form.controller().sortDescending, c.descending);
    EXPECT_EQ(header->sortIndicatorSection(), c.column);
    EXPECT_EQ(ArrowDirection(header, c.column), c.descending ? -1 : 1)
        << c.column << (c.descending ? " descending" : " ascending");
  }
  // A read that breaks the order takes the arrow away.
  form.AddTagRead(3, QStringLiteral("00000000"));
  EXPECT_EQ(header->sortIndicatorSection(), -1);
}

// Tab walks the window's controls, not the cells of the list.
TEST_F(QtFace, TabLeavesTheTagListForTheNextControl) {
  form.activateWindow();
  form.AddTagRead(1, QStringLiteral("00000001"));
  form.AddTagRead(2, QStringLiteral("00000002"));
  // The two rows give the list cells that Tab could walk through, which is what a QTableView does
  // by default.
  form.lst6B->setFocus();
  ASSERT_TRUE(zqtest::WaitUntil([&] { return form.lst6B->hasFocus(); }));
  std::vector<QWidget *> reached;
  for (int i = 0; i < 12; ++i) {
    // Each key goes to whatever has the focus by then, so the loop follows the chain as a user
    // would. The order within the twelve steps is left open.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  EXPECT_NE(reached.front(), form.lst6B);
  for (QWidget *w :
       std::initializer_list<QWidget *>{form.Button8, form.edt6BBegin, form.edt6BInterval,
                                        form.btn6B, form.btnActive0, form.btnActive1})
    EXPECT_NE(std::find(reached.begin(), reached.end(), w), reached.end())
        << w->objectName().toStdString();
}

// Ctrl+Tab and Ctrl+PgDn turn the page wherever the focus is, and change
// no choice of a drop-down list on the way.
TEST_F(QtFace, CtrlTabAndCtrlPageKeysTurnThePageFromAnyControl) {
  form.activateWindow();
  const struct {
    QWidget *focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int page;
  } presses[] = {
      {form.cbBaud, Qt::Key_Tab, Qt::ControlModifier, 1},
      {form.cbWorkMode, Qt::Key_Tab, Qt::ControlModifier, 0},
      {form.lst6B, Qt::Key_PageDown, Qt::ControlModifier, 1},
      {form.cbPower, Qt::Key_PageUp, Qt::ControlModifier, 0},
      {form.cbBaud, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
      {form.edtInterval, Qt::Key_PageDown, Qt::ControlModifier, 0},
  };
  // Each press starts from the page the one before it left: 0 to 1, 0, 1, 0, then backwards past
  // the first page to 1 and forwards past the last to 0.
  for (const auto &p : presses) {
    p.focus->setFocus();
    ASSERT_TRUE(zqtest::WaitUntil([&] { return p.focus->hasFocus(); }))
        << p.focus->objectName().toStdString();
    // Page Up and Page Down in a closed drop-down list normally change its choice, so the index is
    // compared across the key press.
    const int baud = form.cbBaud->currentIndex();
    QTest::keyClick(p.focus, p.key, p.modifiers);
    EXPECT_EQ(form.PageControl1->currentIndex(), p.page) << p.focus->objectName().toStdString();
    EXPECT_EQ(form.cbBaud->currentIndex(), baud);
  }
}

// Enter in a box of the parameter page is its "设置"; elsewhere it does
// nothing of the kind. Without a port the guard answers the click.
TEST_F(QtFace, EnterInAParameterBoxClicksItsSetButton) {
  form.PageControl1->setCurrentIndex(1);
  const struct {
    QWidget *box;
    bool clicks;
  } boxes[] = {{form.edtReaderID, true},
               {form.cbWorkMode, true},
               {form.cbPower, true},
               {form.edtInterval, true},
               {form.cbBaud, false}};
  for (const auto &b : boxes) {
    // Qt has separate codes for the main Return key and the keypad's Enter. Each must click once,
    // which makes the two notices expected per box.
    QTest::keyClick(b.box, Qt::Key_Return);
    QTest::keyClick(b.box, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(form.TakeNotices(), b.clicks ? std::vector<zqtest::Notice>(2, zqtest::PortNotOpen())
                                           : std::vector<zqtest::Notice>{})
        << b.box->objectName().toStdString();
  }
}

// A box that holds no integer is refused, whichever way its "设置" comes.
TEST_F(QtFace, TextThatIsNotAnIntegerIsRefusedNotWrittenAsZero) {
  zqtest::PtyPeer silent;
  zqtest::ComOverride com1(1, silent.path());
  Click("Button1");
  // Lets the calls started by opening finish first, so that the issued count taken below can
  // change only through the key press.
  Settle();
  SetText(form.edtReaderID, QStringLiteral("12x"));
  const auto issued = form.worker().issued();
  QTest::keyClick(form.edtReaderID, Qt::Key_Return);
  EXPECT_EQ(form.TakeNotices(),
            std::vector<zqtest::Notice>{zqtest::OutOfRange(u"读写器ID必须是整数！")});
  EXPECT_EQ(form.worker().issued(), issued);
  Click("Button2");
}

TEST_F(QtFace, PageShowsTheBusyCursorWhileItsCallWaits) {
  form.SetPageBusy(ControlId::TabSheet2, true);
  EXPECT_EQ(form.TabSheet2->cursor().shape(), Qt::BusyCursor);
  // A widget without a cursor of its own shows its parent's, so the arrow also means that no busy
  // cursor is left further up.
  form.SetPageBusy(ControlId::TabSheet2, false);
  EXPECT_EQ(form.TabSheet2->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(QtFace, WindowHasTheProgramsIcon) {
  EXPECT_FALSE(form.windowIcon().isNull());
  // An icon made from a file that cannot be read may still be non-null; only asking for a pixmap
  // shows that there is a picture.
  EXPECT_FALSE(form.windowIcon().pixmap(32, 32).isNull()) << "no picture drawn from the icon";
}

TEST_F(QtFace, ListShowsRowsOnlyOnceTheControllerHasToldOfThem) {
  form.AddTagRead(1, QStringLiteral("00000001"));
  form.AddTagRead(2, QStringLiteral("00000001"));
  EXPECT_EQ(form.tags->rowCount(), 2);
  form.Button8->click();
  EXPECT_EQ(form.tags->rowCount(), 0);
  // With no rows left the index is invalid, and its data must be an empty QVariant.
  EXPECT_EQ(form.tags->index(0, 0).data(), QVariant());
  form.AddTagRead(3, QStringLiteral("00000001"));
  EXPECT_EQ(form.tags->index(0, 2).data().toString(), QStringLiteral("3"));
}

} // namespace

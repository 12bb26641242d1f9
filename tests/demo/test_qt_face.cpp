// The Qt face against the layout table: every control exists under its
// name, of its kind, with its text, place and start state; and the face
// hands what it is told on to its widgets.
#include "form_harness.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tagscope::ControlEntry;
using tagscope::ControlId;
using tagscope::ControlKind;

QString Name(const ControlEntry &c) {
  return QString::fromLatin1(c.name.data(), static_cast<qsizetype>(c.name.size()));
}
QString Text(std::u16string_view t) {
  return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
}

// The widget class each kind is made as.
bool IsOfKind(const QObject *o, ControlKind kind) {
  switch (kind) {
  case ControlKind::Panel: return qobject_cast<const QFrame *>(o) != nullptr;
  case ControlKind::PageControl: return qobject_cast<const QTabWidget *>(o) != nullptr;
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
  return false;
}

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
    ASSERT_NE(o, nullptr) << c.name;
    EXPECT_EQ(form.Control(c.id), o) << c.name;
    EXPECT_TRUE(IsOfKind(o, c.kind)) << c.name;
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
    if (const auto *item = qobject_cast<const QAction *>(o)) {
      EXPECT_EQ(item->data().toInt(), c.tag) << c.name;
      continue;
    }
    const auto *w = qobject_cast<const QWidget *>(o);
    if (c.kind == ControlKind::Menu) continue;
    EXPECT_EQ(w->isHidden(), (c.flags & tagscope::kHidden) != 0) << c.name;
    EXPECT_EQ(w->isEnabled(), (c.flags & tagscope::kDisabled) == 0) << c.name;
    const QRect g = w->geometry();
    const QRect want(c.left, c.top, c.width, c.height);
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
  EXPECT_EQ(form.tags->columnCount(), column);
}

TEST_F(QtFace, TimersTickIntoTheControllerAndStopWhenTold) {
  form.StartTimer(tagscope::TimerId::tmrActive0, 5);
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
  form.lst6B->selectRow(0);
  form.controller().lst6BColumnClick(0);
  const QModelIndexList selected = form.lst6B->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 2);
  EXPECT_EQ(selected.front().data().toString(), QStringLiteral("00000003"));
}

TEST_F(QtFace, ListShowsRowsOnlyOnceTheControllerHasToldOfThem) {
  form.AddTagRead(1, QStringLiteral("00000001"));
  form.AddTagRead(2, QStringLiteral("00000001"));
  EXPECT_EQ(form.tags->rowCount(), 2);
  form.Button8->click();
  EXPECT_EQ(form.tags->rowCount(), 0);
  EXPECT_EQ(form.tags->index(0, 0).data(), QVariant());
  form.AddTagRead(3, QStringLiteral("00000001"));
  EXPECT_EQ(form.tags->index(0, 2).data().toString(), QStringLiteral("3"));
}

} // namespace

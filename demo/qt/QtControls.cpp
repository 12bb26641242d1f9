/*
 * Turns one layout entry at a time into a Qt object. MakeControl picks the route by kind: pages,
 * menus and menu items are made there, labels in MakeLabel, the rest in MakeWidget and then
 * placed. A parent has to be made before its children, because each kind casts the parent to the
 * type it needs.
 */
#include "QtControls.h"

#include "SpinEdit.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>

namespace tagscope {

// The length is passed along because a string view need not end in a null.
QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

QLabel *MakeLabel(const ControlEntry &entry, QWidget *parent) {
  auto *label = new QLabel(parent);
  const QString text = ToQString(entry.text);
  label->setText(text);
  if ((entry.flags & kCentred) != 0) label->setAlignment(Qt::AlignCenter);
  // Only the entry's position counts here; the size comes from the text, which therefore has to be
  // set first.
  if ((entry.flags & kSizeToText) != 0) {
    label->move(entry.left, entry.top);
    label->adjustSize();
    return label;
  }
  // A 60-pixel text in an entry 49 wide at left 100 gives wider = 11: the label starts at 89 and
  // is 60 wide, so its right edge stays at 149.
  const int wider = label->fontMetrics().horizontalAdvance(text) - entry.width;
  if (wider > 0)
    label->setGeometry(entry.left - wider, entry.top, entry.width + wider, entry.height);
  else
    label->setGeometry(entry.left, entry.top, entry.width, entry.height);
  return label;
}

QWidget *MakeWidget(const ControlEntry &entry, QWidget *parent) {
  const QString text = ToQString(entry.text);
  switch (entry.kind) {
  case ControlKind::Panel: {
    auto *panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
  }
  case ControlKind::PageControl: return new QTabWidget(parent);
  case ControlKind::GroupBox: return new QGroupBox(text, parent);
  case ControlKind::Button: return new QPushButton(text, parent);
  case ControlKind::RadioButton: {
    auto *radio = new QRadioButton(text, parent);
    radio->setChecked((entry.flags & kChecked) != 0);
    return radio;
  }
  case ControlKind::SpinEdit: {
    auto *spin = new SpinEdit(parent);
    // toInt gives 0 for text that is not a number.
    spin->setValue(text.toInt());
    return spin;
  }
  case ControlKind::ComboBox: return new QComboBox(parent);
  case ControlKind::Edit: return new QLineEdit(text, parent);
  case ControlKind::ListView: return new QTableView(parent);
  default: return nullptr;
  }
}

} // namespace

QObject *MakeControl(const ControlEntry &entry, QObject *parent) {
  QObject *made = nullptr;
  QWidget *widget = nullptr;
  if (entry.kind == ControlKind::Page) {
    // Made without a parent because addTab takes it over; the tab widget also sets its geometry.
    widget = new QWidget;
    qobject_cast<QTabWidget *>(parent)->addTab(widget, ToQString(entry.text));
  } else if (entry.kind == ControlKind::Menu) {
    auto *menu = new QMenu(qobject_cast<QWidget *>(parent));
    new QActionGroup(menu); // its items mark one at a time
    made = menu;
  } else if (entry.kind == ControlKind::MenuItem) {
    auto *menu = qobject_cast<QMenu *>(parent);
    QAction *item = menu->addAction(ToQString(entry.text));
    item->setData(entry.tag);
    item->setCheckable(true);
    item->setChecked((entry.flags & kChecked) != 0);
    // The group is found as a child of the menu, where the Menu branch put it.
    menu->findChild<QActionGroup *>()->addAction(item);
    made = item;
  } else if (entry.kind == ControlKind::Label) {
    widget = MakeLabel(entry, qobject_cast<QWidget *>(parent));
  } else {
    widget = MakeWidget(entry, qobject_cast<QWidget *>(parent));
    widget->setGeometry(entry.left, entry.top, entry.width, entry.height);
  }
  // Menus and menu items leave widget null, so the hidden and disabled flags have no effect on
  // them.
  if (widget != nullptr) {
    if ((entry.flags & kHidden) != 0) widget->hide();
    if ((entry.flags & kDisabled) != 0) widget->setEnabled(false);
    made = widget;
  }
  made->setObjectName(QLatin1String(entry.name.data(), static_cast<qsizetype>(entry.name.size())));
  return made;
}

} // namespace tagscope

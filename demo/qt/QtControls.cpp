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

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

QLabel *MakeLabel(const ControlSpec &spec, QWidget *parent) {
  auto *label = new QLabel(parent);
  const QString text = ToQString(spec.text);
  label->setText(text);
  if ((spec.flags & kCentred) != 0) label->setAlignment(Qt::AlignCenter);
  if ((spec.flags & kSizeToText) != 0) {
    label->move(spec.left, spec.top);
    label->adjustSize();
    return label;
  }
  const int wider = label->fontMetrics().horizontalAdvance(text) - spec.width;
  if (wider > 0)
    label->setGeometry(spec.left - wider, spec.top, spec.width + wider, spec.height);
  else
    label->setGeometry(spec.left, spec.top, spec.width, spec.height);
  return label;
}

QWidget *MakeWidget(const ControlSpec &spec, QWidget *parent) {
  const QString text = ToQString(spec.text);
  switch (spec.kind) {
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
    radio->setChecked((spec.flags & kChecked) != 0);
    return radio;
  }
  case ControlKind::SpinEdit: {
    auto *spin = new SpinEdit(parent);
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

QObject *MakeControl(const ControlSpec &spec, QObject *parent) {
  QObject *made = nullptr;
  QWidget *widget = nullptr;
  if (spec.kind == ControlKind::Page) {
    widget = new QWidget;
    qobject_cast<QTabWidget *>(parent)->addTab(widget, ToQString(spec.text));
  } else if (spec.kind == ControlKind::Menu) {
    auto *menu = new QMenu(qobject_cast<QWidget *>(parent));
    new QActionGroup(menu); // its items mark one at a time
    made = menu;
  } else if (spec.kind == ControlKind::MenuItem) {
    auto *menu = qobject_cast<QMenu *>(parent);
    QAction *item = menu->addAction(ToQString(spec.text));
    item->setData(spec.tag);
    item->setCheckable(true);
    item->setChecked((spec.flags & kChecked) != 0);
    menu->findChild<QActionGroup *>()->addAction(item);
    made = item;
  } else if (spec.kind == ControlKind::Label) {
    widget = MakeLabel(spec, qobject_cast<QWidget *>(parent));
  } else {
    widget = MakeWidget(spec, qobject_cast<QWidget *>(parent));
    widget->setGeometry(spec.left, spec.top, spec.width, spec.height);
  }
  if (widget != nullptr) {
    if ((spec.flags & kHidden) != 0) widget->hide();
    if ((spec.flags & kDisabled) != 0) widget->setEnabled(false);
    made = widget;
  }
  made->setObjectName(QLatin1String(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
  return made;
}

} // namespace tagscope

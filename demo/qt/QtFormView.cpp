// What the controller tells the Qt face, handed on to its widgets.
#include "QtForm1.h"

#include "QtControls.h"

#include <QHeaderView>

namespace {

using tagscope::ControlId;
using tagscope::ToQString;

std::u16string FromQString(const QString &text) { return text.toStdU16String(); }

} // namespace

// The first cast that fits decides. Spin boxes and drop-down lists match none and stay as they
// are, as does an ID without a control, since casting null gives null.
void QtForm1::SetText(ControlId id, std::u16string_view text) {
  QObject *control = Control(id);
  const QString t = ToQString(text);
  if (auto *label = qobject_cast<QLabel *>(control))
    label->setText(t);
  else if (auto *button = qobject_cast<QAbstractButton *>(control))
    button->setText(t);
  else if (auto *group = qobject_cast<QGroupBox *>(control))
    group->setTitle(t);
  else if (auto *edit = qobject_cast<QLineEdit *>(control))
    edit->setText(t);
  else if (auto *item = qobject_cast<QAction *>(control))
    item->setText(t);
}

// Reads more kinds than SetText writes: spin boxes and drop-down lists give the text they show.
// Empty when nothing matches.
std::u16string QtForm1::Text(ControlId id) const {
  const QObject *control = Control(id);
  if (const auto *label = qobject_cast<const QLabel *>(control)) return FromQString(label->text());
  if (const auto *button = qobject_cast<const QAbstractButton *>(control))
    return FromQString(button->text());
  if (const auto *group = qobject_cast<const QGroupBox *>(control))
    return FromQString(group->title());
  if (const auto *edit = qobject_cast<const QLineEdit *>(control)) return FromQString(edit->text());
  if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(control))
    return FromQString(spin->text());
  if (const auto *list = qobject_cast<const QComboBox *>(control))
    return FromQString(list->currentText());
  if (const auto *item = qobject_cast<const QAction *>(control)) return FromQString(item->text());
  return {};
}

// 0 also stands for a control that is no SpinEdit, so a caller cannot tell that from a real 0.
std::int32_t QtForm1::Value(ControlId id) const {
  const auto *spin = qobject_cast<const SpinEdit *>(Control(id));
  return spin != nullptr ? spin->value() : 0;
}

void QtForm1::SetValue(ControlId id, std::int32_t value) {
  if (auto *spin = qobject_cast<SpinEdit *>(Control(id))) spin->setValue(value);
}

void QtForm1::SetItems(ControlId id, const std::vector<std::u16string> &items) {
  auto *list = qobject_cast<QComboBox *>(Control(id));
  if (list == nullptr) return;
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(items.size()));
  for (const std::u16string &item : items)
    texts.append(ToQString(item));
  // Clearing drops the selection, and Qt then selects the first item added to an empty list. A
  // wanted selection has to be set after this call.
  list->clear();
  list->addItems(texts);
}

std::int32_t QtForm1::SelectedIndex(ControlId id) const {
  const auto *list = qobject_cast<const QComboBox *>(Control(id));
  // -1 is also what Qt reports for a list with nothing selected.
  return list != nullptr ? list->currentIndex() : -1;
}

void QtForm1::SetSelectedIndex(ControlId id, std::int32_t index) {
  if (auto *list = qobject_cast<QComboBox *>(Control(id))) list->setCurrentIndex(index);
}

bool QtForm1::Checked(ControlId id) const {
  const QObject *control = Control(id);
  if (const auto *button = qobject_cast<const QAbstractButton *>(control))
    return button->isChecked();
  if (const auto *item = qobject_cast<const QAction *>(control)) return item->isChecked();
  return false;
}

// Setting a mark from code emits neither clicked nor triggered, the signals ConnectEvents listens
// to, so the controller can call this from its own click handlers without being called back.
void QtForm1::SetChecked(ControlId id, bool checked) {
  QObject *control = Control(id);
  if (auto *button = qobject_cast<QAbstractButton *>(control))
    button->setChecked(checked);
  else if (auto *item = qobject_cast<QAction *>(control))
    item->setChecked(checked);
}

// Menu items are actions, not widgets, so Widget gives null for them and they need the second
// branch.
void QtForm1::SetEnabled(ControlId id, bool enabled) {
  if (QWidget *w = Widget(id))
    w->setEnabled(enabled);
  else if (auto *item = qobject_cast<QAction *>(Control(id)))
    item->setEnabled(enabled);
}

void QtForm1::SetVisible(ControlId id, bool visible) {
  if (QWidget *w = Widget(id))
    w->setVisible(visible);
  else if (auto *item = qobject_cast<QAction *>(Control(id)))
    item->setVisible(visible);
}

// Every icon other than Warning is shown as Critical.
void QtForm1::ShowNotice(tagscope::NoticeIcon icon, std::u16string_view text) {
  ShowNoticeBox(icon == tagscope::NoticeIcon::Warning ? QMessageBox::Warning
                                                      : QMessageBox::Critical,
                ToQString(text));
}

void QtForm1::ShowNoticeBox(QMessageBox::Icon icon, const QString &text) {
  QMessageBox box(icon, QStringLiteral("提示"), text, QMessageBox::Ok, this);
  // exec runs its own event loop until the box is closed: timer ticks and posted work still reach
  // the controller before this returns.
  box.exec();
}

bool QtForm1::Ask(std::u16string_view text) { return AskBox(ToQString(text)); }

bool QtForm1::AskBox(const QString &text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), text,
                  QMessageBox::Yes | QMessageBox::No, this);
  // Enter right after the box opens answers No, and so does Escape, so a Yes takes a deliberate
  // choice.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtForm1::SetBusy(bool busy) {
  // The casts give both pointers one type, which the braced list needs.
  for (QWidget *w : {static_cast<QWidget *>(lst6B), static_cast<QWidget *>(lbTips)}) {
    if (busy)
      w->setCursor(Qt::BusyCursor);
    else
      w->unsetCursor();
  }
}

void QtForm1::SetPageBusy(ControlId page, bool busy) {
  // Child widgets without a cursor of their own inherit the page's, so one call covers the whole
  // page.
  if (QWidget *w = Widget(page)) {
    if (busy)
      w->setCursor(Qt::BusyCursor);
    else
      w->unsetCursor();
  }
}

void QtForm1::TagRowCountChanged(std::size_t rows) { tags->RowCountChanged(rows); }

void QtForm1::TagRowsChanged(std::size_t first, std::size_t last) {
  tags->RowsChanged(first, last);
}

void QtForm1::TagRowsMoved(const std::vector<std::size_t> &newRowOf) { tags->RowsMoved(newRowOf); }

// Qt's header draws its arrow pointing down for Qt::AscendingOrder; the
// window follows the other face, where an arrow up means ascending. The
// header only shows the arrow: the controller sorts.
void QtForm1::SetSortIndicator(int column, bool descending) {
  // For descending = true the header is given AscendingOrder and draws its arrow down. Column -1
  // removes the arrow.
  lst6B->horizontalHeader()->setSortIndicator(column, descending ? Qt::AscendingOrder
                                                                 : Qt::DescendingOrder);
}

// at() throws for an ID without a timer; the constructor fills the map before it makes the
// controller, which may start timers at once. Starting a running timer begins its interval anew.
// PollBusy fires once per start, the others repeat until stopped.
void QtForm1::StartTimer(tagscope::TimerId id, int intervalMs) {
  if (QTimer *timer = timers_.at(id)) timer->start(intervalMs);
}

void QtForm1::StopTimer(tagscope::TimerId id) {
  if (QTimer *timer = timers_.at(id)) timer->stop();
}

// Queued even when called on the window's own thread, so work runs later from the event loop and
// not inside Post. From another thread this moves the work onto the window's thread, where widgets
// may be touched. Work still queued when the window is destroyed is dropped.
void QtForm1::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

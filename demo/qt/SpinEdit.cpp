/*
 * Keeps no number of its own: the line edit's text is the only state, so value() parses it afresh
 * and setValue() rewrites it. A step reads that value, adds, clamps and writes back.
 */
#include "SpinEdit.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <limits>

SpinEdit::SpinEdit(QWidget *parent) : QAbstractSpinBox(parent) { setValue(0); }

int SpinEdit::value() const {
  bool ok = false;
  const int v = text().trimmed().toInt(&ok);
  return ok ? v : 0;
}

void SpinEdit::setValue(int v) { lineEdit()->setText(QString::number(v)); }

void SpinEdit::WidenToShow(const QString &text) {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  // Text shows in the edit field alone, so the box grows by the field's shortfall: needing 40 in a
  // field of 30 adds 10.
  const QRect field =
      style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this);
  // A line edit keeps 2 pixels free on either side and one for the cursor.
  const int needed = fontMetrics().horizontalAdvance(text) + 5;
  if (needed > field.width()) resize(width() + needed - field.width(), height());
}

void SpinEdit::stepBy(int steps) {
  // Added in 64 bits, as a step up from 2147483647 would overflow an int; 2147483648 is clamped
  // back to 2147483647.
  const long long next = static_cast<long long>(value()) + steps;
  constexpr long long kMin = std::numeric_limits<int>::min();
  constexpr long long kMax = std::numeric_limits<int>::max();
  setValue(static_cast<int>(next < kMin ? kMin : (next > kMax ? kMax : next)));
  selectAll();
}

// Any text may stand in the box; value() decides what it is worth.
QValidator::State SpinEdit::validate(QString &, int &) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  const int v = value();
  StepEnabled e = StepNone;
  if (v < std::numeric_limits<int>::max()) e |= StepUpEnabled;
  if (v > std::numeric_limits<int>::min()) e |= StepDownEnabled;
  return e;
}

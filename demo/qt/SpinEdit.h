// A spin box without a range: its value is the integer written in its text,
// and a text that is not an integer counts as 0.
#pragma once

#include <QAbstractSpinBox>

class SpinEdit : public QAbstractSpinBox {
  Q_OBJECT

public:
  explicit SpinEdit(QWidget *parent = nullptr);

  int value() const;
  void setValue(int v);

  // Widens the box to the right, if need be, so that text shows whole in it
  // at the current font.
  void WidenToShow(const QString &text);

  void stepBy(int steps) override;
  QValidator::State validate(QString &input, int &pos) const override;

protected:
  StepEnabled stepEnabled() const override;
};

#include "TickTimer.h"

TickTimer::TickTimer(QObject *parent, const QString &name, int intervalMs)
    : timer_(new QTimer(parent)), interval_(intervalMs) {
  timer_->setObjectName(name);
  timer_->setTimerType(Qt::PreciseTimer);
}

void TickTimer::setEnabled(bool on) {
  enabled_ = on;
  Apply();
}

void TickTimer::setInterval(int ms) {
  interval_ = ms;
  Apply();
}

// Every change restarts the count from now, as a re-armed system timer does.
void TickTimer::Apply() {
  if (enabled_ && interval_ > 0)
    timer_->start(interval_);
  else
    timer_->stop();
}

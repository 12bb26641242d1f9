// A timer that is switched on and off like a switch and, unlike QTimer,
// never ticks while its interval is 0 or less (a 0 interval would otherwise
// tick on every idle pass of the event loop).
#pragma once

#include <QTimer>

class TickTimer {
public:
  TickTimer(QObject *parent, const QString &name, int intervalMs);

  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  int interval() const { return interval_; }
  void setInterval(int ms);

  QTimer *timer() const { return timer_; }

private:
  void Apply();

  QTimer *timer_;
  bool enabled_ = false;
  int interval_;
};

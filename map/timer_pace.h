// The pace of a widget's timer. A timer of a second or more fires on whole
// seconds (Qt's very coarse timers), together with the window's other slow
// timers: at rest they cost the program one wake-up a second, not one each.
// Shorter intervals keep Qt's usual few-percent accuracy. A stopped timer
// stays stopped (it takes the pace when started).
#pragma once
#include <QTimer>

inline void SetPace(QTimer* t, int interval_ms) {
  const Qt::TimerType type = interval_ms >= 1000 ? Qt::VeryCoarseTimer : Qt::CoarseTimer;
  if (t->timerType() == type && t->interval() == interval_ms) return;
  const bool active = t->isActive();
  t->setTimerType(type);  // counts from the next start
  t->setInterval(interval_ms);
  if (active) t->start();
}

#include "app/self_drive.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "map/drawmap.h"

namespace {

// One step every this often: a drag across a tenth of the map, or a notch of
// the wheel. A round is eight drags that go round a square and back, then a
// notch in, the square again one zoom closer, and a notch out: the run stays
// over the same part of the city (drags are in pixels, so each square keeps
// to one zoom; the wheel zooms about the centre).
constexpr int kStepMs = 500;
constexpr int kRound = 18;

}  // namespace

void TSelfDrive::StartIfAsked(TForm1* form) {
  const char* v = std::getenv("SVCDESK_SELF_DRIVE");
  if (v == nullptr || *v == '\0' || std::string(v) == "0" || form == nullptr ||
      form->Map() == nullptr)
    return;
  new TSelfDrive(form);
}

TSelfDrive::TSelfDrive(TForm1* form) : QObject(form), form_(form), timer_(new QTimer(this)) {
  form_->SpeedButton2Click();
  connect(timer_, &QTimer::timeout, this, [this] { Step(); });
  timer_->start(kStepMs);
}

void TSelfDrive::Step() {
  TDrawMap* map = form_->Map();
  if (map == nullptr || !map->isVisible()) return;
  const int n = step_++ % kRound;
  const QPointF centre(map->width() / 2.0, map->height() / 2.0);
  if (n == 8 || n == 17) {
    QWheelEvent wheel(centre, map->mapToGlobal(centre), QPoint(), QPoint(0, n == 8 ? 120 : -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(map, &wheel);
    return;
  }
  // Right, down, left, up, two of each.
  static const QPointF kWay[] = {{1, 0},  {1, 0},  {0, 1},  {0, 1},
                                 {-1, 0}, {-1, 0}, {0, -1}, {0, -1}};
  const QPointF way = kWay[(n < 8 ? n : n - 9) % 8];
  const QPointF span(map->width() / 10.0 * way.x(), map->height() / 10.0 * way.y());
  auto send = [&](QEvent::Type type, const QPointF& at, Qt::MouseButton button,
                  Qt::MouseButtons held) {
    QMouseEvent e(type, at, map->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(map, &e);
  };
  send(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
  for (int k = 1; k <= 4; ++k)
    send(QEvent::MouseMove, centre + span * (k / 4.0), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, centre + span, Qt::LeftButton, Qt::NoButton);
}

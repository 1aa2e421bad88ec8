/*
 * Stops the application's text cursor from blinking after a period with no input by setting the
 * style hints' flash time to zero. The flash time read at construction comes back on the next key,
 * click, wheel or input-method event, or when the object is destroyed. Each such event also
 * restarts the single-shot countdown.
 */
#include "app/cursor_blink.h"

#include <QApplication>
#include <QEvent>
#include <QStyleHints>

TCursorBlinkTimeout::TCursorBlinkTimeout(QObject* parent, int timeout_ms)
    : QObject(parent), flash_ms_(QGuiApplication::styleHints()->cursorFlashTime()) {
  timer_.setSingleShot(true);
  timer_.setInterval(timeout_ms);
  connect(&timer_, &QTimer::timeout, this, [this] { Stop(); });
  // The filter sees events for every object in the application, not only the parent's.
  qApp->installEventFilter(this);
  timer_.start();
}

TCursorBlinkTimeout::~TCursorBlinkTimeout() {
  qApp->removeEventFilter(this);
  // Destroying the object while the cursor is steady puts the blinking back.
  Resume();
}

bool TCursorBlinkTimeout::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
      Resume();
      timer_.start();
      break;
    default:
      break;
  }
  // The base class lets every event through, so input is only observed, never consumed.
  return QObject::eventFilter(watched, event);
}

void TCursorBlinkTimeout::Stop() {
  // A flash time of zero or below at construction means there is no blinking to stop.
  if (stopped_ || flash_ms_ <= 0) return;
  stopped_ = true;
  // A flash time of 0 shows the cursor steadily.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void TCursorBlinkTimeout::Resume() {
  if (!stopped_) return;
  stopped_ = false;
  QGuiApplication::styleHints()->setCursorFlashTime(flash_ms_);
}

/*
 * Places a top-level widget in its screen's available area: centred as it is, or resized and then
 * centred, or given the whole area and maximised when the wanted size leaves no room for caption
 * and frame. With no screen at all the window is only resized.
 */
#include "app/center.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void CenterOnScreen(QWidget* w) {
  QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  QSize size = w->frameGeometry().size();
  // Before the window is shown its frame may not be known yet, so its client size stands in.
  if (!size.isValid() || size.isEmpty()) size = w->size();
  w->move(area.x() + (area.width() - size.width()) / 2,
          area.y() + (area.height() - size.height()) / 2);
}

namespace {
// Room left for the window manager's caption and frame when deciding whether
// a window fits.
constexpr int kFrameRoom = 40;
}  // namespace

TScreenFit FitToArea(QSize size, QRect area) {
  TScreenFit f;
  // Width needs half the frame room and height all of it. Example: a 1300x700 window in a 1366x728
  // area fits in width (1320) but not in height (740), so it is maximised.
  if (size.width() + kFrameRoom / 2 > area.width() || size.height() + kFrameRoom > area.height()) {
    f.geometry = area;
    f.maximised = true;
    return f;
  }
  f.geometry = QRect(area.x() + (area.width() - size.width()) / 2,
                     area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
  return f;
}

void FitOnScreen(QWidget* w, QSize size) {
  QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    w->resize(size);
    return;
  }
  TScreenFit f = FitToArea(size, screen->availableGeometry());
  if (f.maximised) {
    // Restored, it still fits the screen.
    w->setGeometry(f.geometry);
    w->setWindowState(w->windowState() | Qt::WindowMaximized);
  } else {
    w->resize(size);
    CenterOnScreen(w);
  }
}

// Places a top-level window on the screen it is on.
#pragma once
#include <QRect>
#include <QSize>

class QWidget;
void CenterOnScreen(QWidget* w);

// Where a window of `size` goes in the screen's available `area`: centred
// when it fits with room for a caption, otherwise the whole area, maximised.
struct TScreenFit {
  QRect geometry;
  bool maximised = false;
};
TScreenFit FitToArea(QSize size, QRect area);
// Sizes the window `size` and centres it, or maximises it on a smaller screen.
void FitOnScreen(QWidget* w, QSize size);

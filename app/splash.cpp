/*
 * Builds the splash window: a fixed-size frameless widget that paints the carried picture, with a
 * two-line white caption along its bottom edge and a thin progress bar just above the caption. The
 * picture comes from compiled-in resources, so their registration runs before the pixmap is read.
 * SetProgress updates both controls and reports whether anything changed, and Esc raises Cancelled
 * instead of passing the key on.
 */
#include "app/splash.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>

#include "app/center.h"

// The resource file is compiled into the static library; its registration
// has to be pulled in explicitly, at global scope.
static void InitAppResources() {
  Q_INIT_RESOURCE(app);
}

QPixmap TSplash::Picture() {
  InitAppResources();
  QPixmap p(QStringLiteral(":/splash.jpg"));
  return p;
}

TSplash::TSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), picture_(Picture()) {
  // Without the picture (a null pixmap), the window still takes 550 x 350, so the caption and the
  // bar have room.
  QSize size = picture_.isNull() ? QSize(550, 350) : picture_.size();
  setFixedSize(size);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAttribute(Qt::WA_TranslucentBackground);
  Label1->setAlignment(Qt::AlignCenter);
  QFont f = Label1->font();
  f.setPointSize(14);
  Label1->setFont(f);
  QPalette pal = Label1->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  Label1->setPalette(pal);
  // Two lines: a table that will not load is explained in a sentence.
  Label1->setWordWrap(true);
  // The caption needs two text lines plus 8 pixels. For example, a 20-pixel line gives a 48-pixel
  // strip, and the 8-pixel bar sits 10 pixels above that strip.
  int h = 2 * Label1->fontMetrics().height() + 8;
  Label1->setGeometry(0, size.height() - h, size.width(), h);
  Bar = new QProgressBar(this);
  Bar->setObjectName(QStringLiteral("Bar"));
  Bar->setRange(0, 100);
  Bar->setValue(0);
  Bar->setTextVisible(false);
  Bar->setGeometry(16, size.height() - h - 10, size.width() - 32, 8);
  CenterOnScreen(this);
  hide();
}

bool TSplash::SetProgress(const QString& text, int percent) {
  // When the text and the value are both already shown, neither control is touched and the result
  // is false.
  if (Label1->text() == text && Bar->value() == percent) return false;
  Label1->setText(text);
  Bar->setValue(percent);
  return true;
}

void TSplash::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    emit Cancelled();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!picture_.isNull()) p.drawPixmap(0, 0, picture_);
}

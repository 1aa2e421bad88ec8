/*
 * Draws a picture given as a list of halvings on a canvas that keeps a scale and the canvas
 * position of the picture's corner, and puts it in a window with a button bar. Fit, ZoomAt,
 * dragging and resizes set scale_ and origin_; Confine then keeps the picture on the canvas, and
 * paintEvent draws from the halving that suits the scale. fit_ tells a resize whether to refit or
 * only confine. The window turns keys and buttons into Step signals or canvas calls, and SetFile
 * clears the canvas until SetLevels brings the next picture.
 */
#include "app/photo_image_viewer.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/qtext.h"

namespace {
// Upper bound of every zoom: 16 view pixels per picture pixel.
constexpr double kMaxScale = 16.0;
// Factor of one wheel notch and of the +/- keys; from 1.0, two notches out give 1/1.5625 = 0.64.
constexpr double kWheelStep = 1.25;
}  // namespace

TPhotoCanvas::TPhotoCanvas(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Without tracking, move events come only while a button is held, which is all a drag needs.
  setMouseTracking(false);
  setCursor(Qt::OpenHandCursor);
}

const QImage& TPhotoCanvas::Full() const {
  // Static, so the returned reference stays valid when there is no picture.
  static const QImage kNone;
  return levels_.empty() ? kNone : levels_[0];
}

void TPhotoCanvas::SetLevels(std::vector<QImage> levels) {
  levels_ = std::move(levels);
  // Each new picture starts fitted to the canvas.
  Fit();
}

void TPhotoCanvas::Clear() {
  // scale_ and origin_ stay; the next SetLevels fits again.
  levels_.clear();
  update();
}

void TPhotoCanvas::Fit() {
  fit_ = true;
  const QSize full = FullSize();
  // Before the canvas has a size nothing can be fitted; fit_ stays set so the first resizeEvent
  // fits.
  if (full.isEmpty() || width() <= 0 || height() <= 0) {
    update();
    return;
  }
  // Never above 100 %: a 4000x3000 picture in a 1000x800 canvas gets min(0.25, 0.267) = 0.25, and
  // origin (0, 25) centres it vertically.
  scale_ = std::min(1.0, std::min(static_cast<double>(width()) / full.width(),
                                  static_cast<double>(height()) / full.height()));
  origin_ = QPointF((width() - full.width() * scale_) / 2, (height() - full.height() * scale_) / 2);
  update();
}

void TPhotoCanvas::Actual() {
  const QPointF centre(width() / 2.0, height() / 2.0);
  // A factor of 1/scale_ makes the scale exactly 1 around the canvas centre.
  ZoomAt(centre, 1.0 / scale_);
}

void TPhotoCanvas::ZoomAt(QPointF at, double factor) {
  const QSize full = FullSize();
  if (full.isEmpty()) return;
  const double fit = std::min(1.0, std::min(static_cast<double>(width()) / full.width(),
                                            static_cast<double>(height()) / full.height()));
  // The lower bound is the fitted scale, so zooming out stops at the whole picture; a picture
  // smaller than the canvas stays at 1 or above.
  const double next = std::clamp(scale_ * factor, std::min(fit, 1.0), kMaxScale);
  // Taken with the old scale and origin; the new origin puts that point back under `at`: scale 0.8
  // to 1.0 at canvas x 500 over picture x 600 gives origin x 500 - 600 = -100.
  const QPointF point = PictureAt(at);
  scale_ = next;
  origin_ = at - point * scale_;
  fit_ = false;
  // At the edges this can move the point from under `at`.
  Confine();
  update();
}

void TPhotoCanvas::Confine() {
  const QSizeF s = QSizeF(FullSize()) * scale_;
  // A side narrower than the canvas is centred; a wider one may move only between its far edge at
  // the canvas edge (width - s.width) and its near edge at 0.
  if (s.width() <= width()) {
    origin_.setX((width() - s.width()) / 2);
  } else {
    origin_.setX(std::clamp(origin_.x(), width() - s.width(), 0.0));
  }
  if (s.height() <= height()) {
    origin_.setY((height() - s.height()) / 2);
  } else {
    origin_.setY(std::clamp(origin_.y(), height() - s.height(), 0.0));
  }
}

void TPhotoCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x30, 0x30, 0x30));
  if (levels_.empty()) return;
  // The smallest halving that still has a pixel for every screen pixel.
  size_t level = 0;
  // Takes the next halving while it would still be drawn at no more than one view pixel per image
  // pixel: at scale 0.3, level 1 gives 0.6 and level 2 would give 1.2, so level 1 is drawn.
  while (level + 1 < levels_.size() && scale_ * std::ldexp(1.0, static_cast<int>(level) + 1) <= 1.0)
    ++level;
  const QImage& img = levels_[level];
  const QRectF target(origin_, QSizeF(FullSize()) * scale_);
  // Only the part on the canvas is scaled.
  const QRectF visible = target.intersected(QRectF(rect()));
  if (visible.isEmpty()) return;
  // Image pixels per view pixel, from the chosen level's own width, so the source rectangle maps
  // onto that level as it actually is.
  const double k = static_cast<double>(img.width()) / target.width();
  const QRectF source((visible.left() - target.left()) * k, (visible.top() - target.top()) * k,
                      visible.width() * k, visible.height() * k);
  // Smoothed below 2x; from 2x up picture pixels are drawn as sharp blocks.
  p.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 2.0);
  p.drawImage(visible, img, source);
}

void TPhotoCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A fitted view refits to the new size; a zoomed or moved one keeps its scale and is only
  // confined.
  if (fit_) {
    Fit();
  } else {
    Confine();
  }
}

void TPhotoCanvas::wheelEvent(QWheelEvent* event) {
  // A notch is 120; smaller deltas give 0 steps and do nothing, a notch down gives -1 and a factor
  // of 0.8.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) ZoomAt(event->position(), std::pow(kWheelStep, steps));
  event->accept();
}

void TPhotoCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  drag_from_ = event->position();
  setCursor(Qt::ClosedHandCursor);
}

void TPhotoCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Moves by the change since the last event, so movement clamped at an edge is dropped rather
  // than saved up.
  origin_ += event->position() - drag_from_;
  drag_from_ = event->position();
  // A drag leaves the fitted state, so later resizes no longer refit.
  fit_ = false;
  Confine();
  update();
}

void TPhotoCanvas::mouseReleaseEvent(QMouseEvent*) {
  // Any button's release ends a drag.
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
}

// Qt::Window gives it a top-level window of its own while the page still owns it.
TPhotoViewer::TPhotoViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("PhotoViewer"));
  setWindowTitle(QW("Фотография"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  canvas_ = new TPhotoCanvas(this);
  layout->addWidget(canvas_, 1);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 4, 6, 4);
  auto button = [this, bar](const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setToolTip(tip);
    // The keys stay with the window.
    b->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(b);
    return b;
  };
  bar->setSpacing(6);
  prev_ = button(QString(QChar(0x25C0)), QW("Предыдущая фотография (стрелка влево)"));
  next_ = button(QString(QChar(0x25B6)), QW("Следующая фотография (стрелка вправо)"));
  // Each arrow button is twice as wide as it is high.
  for (QPushButton* b : {prev_, next_}) b->setFixedWidth(b->sizeHint().height() * 2);
  where_ = new QLabel(this);
  bar->addWidget(where_, 1);
  QPushButton* fit = button(QW("По размеру окна"), QW("Вся фотография в окне (F)"));
  QPushButton* actual = button(QW("100 %"), QW("Пиксель в пиксель (1)"));
  QPushButton* close_button = button(QW("Закрыть"), QW("Закрыть (Esc)"));
  layout->addLayout(bar);
  connect(prev_, &QPushButton::clicked, this, [this] { emit Step(-1); });
  connect(next_, &QPushButton::clicked, this, [this] { emit Step(1); });
  connect(fit, &QPushButton::clicked, canvas_, &TPhotoCanvas::Fit);
  connect(actual, &QPushButton::clicked, canvas_, &TPhotoCanvas::Actual);
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  setFocusPolicy(Qt::StrongFocus);
  // Four fifths of the primary screen's free area, or 1024x768 without a screen.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    resize(a.width() * 4 / 5, a.height() * 4 / 5);
  } else {
    resize(1024, 768);
  }
}

void TPhotoViewer::SetFile(int index, int count, const QString& name) {
  where_->setText(QW("Фото ") + QString::number(index) + QW(" из ") + QString::number(count) +
                  QW(": ") + name);
  setWindowTitle(QW("Фотография: ") + name);
  // index is 1-based: the first photo has no previous, the last (index == count) no next.
  prev_->setEnabled(index > 1);
  next_->setEnabled(index < count);
  // The old picture goes at once; SetLevels brings the new one.
  canvas_->Clear();
}

void TPhotoViewer::SetLevels(std::vector<QImage> levels) {
  canvas_->SetLevels(std::move(levels));
}

void TPhotoViewer::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
      emit Step(-1);
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageDown:
      emit Step(1);
      return;
    case Qt::Key_F:
    case Qt::Key_0:
      canvas_->Fit();
      return;
    case Qt::Key_1:
      canvas_->Actual();
      return;
    case Qt::Key_Plus:
    // + and = both zoom in by one wheel step around the canvas centre.
    case Qt::Key_Equal:
      canvas_->ZoomAt(QPointF(canvas_->width() / 2.0, canvas_->height() / 2.0), kWheelStep);
      return;
    case Qt::Key_Minus:
      canvas_->ZoomAt(QPointF(canvas_->width() / 2.0, canvas_->height() / 2.0), 1 / kWheelStep);
      return;
    default:
      // Other keys go on to QWidget.
      QWidget::keyPressEvent(event);
  }
}

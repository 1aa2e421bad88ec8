/*
 * Holds one copy of the picture in picture_ and the whole picture's seen size in full_.
 * PictureRect passes full_ to photojpeg::ShownSize to get the centred rectangle the picture is
 * drawn in. Turn, SetStretch and resizes emit DrawnSizeChanged when the copy no longer matches
 * that rectangle, so the owner can supply a copy at the new size.
 */
#include "app/photo_image.h"

#include <QPainter>

#include "app/photo_image_jpeg.h"

TPhotoImage::TPhotoImage(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPhotoImage::SetPicture(const QImage& image) {
  SetPicture(image, image.size());
}

void TPhotoImage::SetPicture(const QImage& shown, QSize full) {
  picture_ = shown;
  full_ = full;
  // A picture ends the waiting placeholder.
  waiting_ = false;
  update();
}

void TPhotoImage::Clear() {
  picture_ = QImage();
  full_ = QSize();
  waiting_ = false;
  update();
}

void TPhotoImage::Turn(int quarter_turns) {
  if (picture_.isNull()) return;
  picture_ = photojpeg::TurnPicture(picture_, quarter_turns);
  // Odd quarter turns swap full_'s sides: 4000×3000 becomes 3000×4000.
  if (quarter_turns % 2 != 0) full_.transpose();
  update();
  if (!AtDrawnSize()) emit DrawnSizeChanged();
}

void TPhotoImage::SetWaiting(bool on) {
  waiting_ = on;
  update();
}

void TPhotoImage::SetStretch(bool on) {
  if (stretch_ == on) return;
  stretch_ = on;
  update();
  if (!picture_.isNull() && !AtDrawnSize()) emit DrawnSizeChanged();
}

QRect TPhotoImage::PictureRect() const {
  if (picture_.isNull()) return {};
  // Without a whole size, the copy's own size is used.
  const QSize s = photojpeg::ShownSize(full_.isEmpty() ? picture_.size() : full_, size(), stretch_);
  return QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void TPhotoImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) {
    if (!waiting_) return;
    // A plain grey card with a frame: nothing in it can be taken for a photo.
    QPainter p(this);
    // The -9 on the right and bottom keeps the frame's pen inside the widget.
    QRect r = rect().adjusted(8, 8, -9, -9);
    p.fillRect(r, QColor(0xE4, 0xE4, 0xE4));
    p.setPen(QColor(0xB0, 0xB0, 0xB0));
    p.drawRect(r);
    return;
  }
  QPainter p(this);
  const QRect r = PictureRect();
  // A copy at the drawn size is copied without scaling.
  if (picture_.size() == r.size()) {
    p.drawImage(r.topLeft(), picture_);
    return;
  }
  // Only until the copy for the new size arrives: a plain scale, which
  // costs the main thread little on every repaint meanwhile.
  p.drawImage(r, picture_);
}

void TPhotoImage::mouseDoubleClickEvent(QMouseEvent*) {
  emit DoubleClicked();
}

void TPhotoImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!picture_.isNull() && !AtDrawnSize()) emit DrawnSizeChanged();
}

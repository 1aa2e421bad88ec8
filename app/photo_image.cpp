#include "app/photo_image.h"

#include <QPainter>

TPhotoImage::TPhotoImage(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPhotoImage::SetPicture(const QImage& image) {
  picture_ = image;
  waiting_ = false;
  update();
}

void TPhotoImage::Clear() {
  picture_ = QImage();
  waiting_ = false;
  update();
}

void TPhotoImage::SetWaiting(bool on) {
  waiting_ = on;
  update();
}

void TPhotoImage::SetStretch(bool on) {
  stretch_ = on;
  update();
}

QRect TPhotoImage::PictureRect() const {
  if (picture_.isNull()) return {};
  QSize area = size();
  QSize s = picture_.size();
  if (stretch_ || s.width() > area.width() || s.height() > area.height()) {
    s.scale(area, Qt::KeepAspectRatio);
  }
  return QRect((area.width() - s.width()) / 2, (area.height() - s.height()) / 2, s.width(),
               s.height());
}

void TPhotoImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) {
    if (!waiting_) return;
    // A plain grey card with a frame: nothing in it can be taken for a photo.
    QPainter p(this);
    QRect r = rect().adjusted(8, 8, -9, -9);
    p.fillRect(r, QColor(0xE4, 0xE4, 0xE4));
    p.setPen(QColor(0xB0, 0xB0, 0xB0));
    p.drawRect(r);
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(PictureRect(), picture_);
}

void TPhotoImage::mouseDoubleClickEvent(QMouseEvent*) {
  emit DoubleClicked();
}

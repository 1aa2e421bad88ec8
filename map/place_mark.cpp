// TDrawMap: going to a place and marking it (the object search of the
// technicians page).
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "map/canvas.h"
#include "map/drawmap.h"
#include "map/projection.h"
#include "platform/text1251.h"

namespace {

const QColor kRing(0xD0, 0x10, 0x10);
const QColor kLabelBack(0xFF, 0xF1, 0xA8);
const QColor kNoPlaceBack(0xFF, 0xDD, 0xDD);
constexpr int kRingRadius = 17;
// Clear of the screen's frame, which covers the surface's outer pixels.
constexpr int kMargin = 4;

}  // namespace

bool TDrawMap::CenterOn(double lon, double lat, int minZoom) {
  if (!ValidScreen(current_screen_) || !IsTileMap(current_screen_)) return false;
  stru_ya& ya = screens_[static_cast<size_t>(current_screen_)];
  ya.CenterLon = std::clamp(lon, -180.0, 180.0);
  ya.CenterLat = std::clamp(lat, -85.0, 85.0);
  ya.Zoom = std::clamp(std::max(ya.Zoom, minZoom), kMinZoom, kMaxZoom);
  LocateScreen(current_screen_);
  if (events_.OnSavePoint)
    events_.OnSavePoint(this, current_screen_, static_cast<float>(ya.CenterLon),
                        static_cast<float>(ya.CenterLat), ya.Zoom);
  return true;
}

void TDrawMap::SetPlaceMark(const TPlaceMark& mark) {
  place_mark_ = mark;
  RebuildActiveScreens();
}

void TDrawMap::ClearPlaceMark() {
  if (!place_mark_) return;
  place_mark_.reset();
  RebuildActiveScreens();
}

void TDrawMap::RebuildActiveScreens() {
  for (int s = 1; s <= kScreens; ++s)
    if (screens_[static_cast<size_t>(s)].Active) RebuildScreen(s);
  Present();
}

void TDrawMap::DrawPlaceMark(int screen) {
  if (!place_mark_) return;
  const TPlaceMark& mark = *place_mark_;
  stru_ya& ya = screens_[static_cast<size_t>(screen)];
  if (!ya.Surface.Exists()) return;
  // Without a place the note goes on the screen the operator is working in.
  if (!mark.HasPlace && screen != current_screen_) return;
  const int w = ya.Surface.Width(), h = ya.Surface.Height();
  QPainter p(&ya.Surface.Image);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = mapdraw::QtFont(mapdraw::TFont{9, mapdraw::clBlack, mapdraw::fsBold});
  p.setFont(font);
  const QString text = QString::fromUtf8(plat::Cp1251ToUtf8(mark.Text));
  const QFontMetrics fm(font);
  const int tw = fm.horizontalAdvance(text) + 12, th = fm.height() + 8;

  if (!mark.HasPlace) {
    // Just below the middle, where the place would have been shown (the
    // search line covers the top, the centre lines cross the middle).
    QRect box((w - tw) / 2, h / 2 + 8, tw, th);
    box.moveLeft(std::max(kMargin, box.left()));
    p.setPen(QPen(kRing, 1));
    p.setBrush(kNoPlaceBack);
    p.drawRect(box);
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, text);
    return;
  }
  const QPoint at = mapdraw::GeoToScreen(ya, mark.Lon, mark.Lat);
  const int r = kRingRadius;
  if (at.x() < -r - tw || at.x() > w + r || at.y() < -r - th || at.y() > h + r) return;
  // A ring on a white halo shows on any tile; a dot marks the very point.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 7));
  p.drawEllipse(at, r, r);
  p.setPen(QPen(kRing, 4));
  p.drawEllipse(at, r, r);
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(kRing);
  p.drawEllipse(at, 4, 4);
  // The label above and right of the ring, kept on the screen where it can be.
  QRect box(at.x() + r - 2, at.y() - r - th + 2, tw, th);
  if (box.right() > w - kMargin) box.moveRight(std::max(box.width(), w - kMargin));
  if (box.top() < kMargin) box.moveTop(at.y() + r - 2);
  p.setPen(QPen(kRing, 2));
  p.setBrush(kLabelBack);
  p.drawRect(box);
  p.setPen(Qt::black);
  p.drawText(box, Qt::AlignCenter, text);
}

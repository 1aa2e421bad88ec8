/*
 * Sizes the surface's picture and reads single pixels back from it as Windows colour values.
 */
#include "map/surface.h"

namespace mapdraw {

void TSurface::SetSize(int w, int h, int scale) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (scale < 1) scale = 1;
  // When the size and scale are unchanged the picture is kept, so what was drawn on it survives a
  // repeated call.
  if (!Image.isNull() && Scale == scale && Width() == w && Height() == h) return;
  Scale = scale;
  Image = QImage(w * scale, h * scale, QImage::Format_RGB32);
  Image.setDevicePixelRatio(scale);
}

TColor TSurface::Pixel(int x, int y) const {
  if (Image.isNull() || x < 0 || y < 0 || x >= Width() || y >= Height()) return clBlack;
  return RgbToWin(Image.pixel(x * Scale, y * Scale));
}

}  // namespace mapdraw

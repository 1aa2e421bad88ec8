// TDrawMap: building screen pictures (tiles, technicians, badge, zoom bar)
// and presenting them on the primary surface with frames and the layout grid.
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "map/canvas.h"
#include "map/drawmap.h"
#include "map/label_placement.h"
#include "map/layout.h"
#include "map/projection.h"
#include "map/technician_label.h"
#include "map/tile_pictures.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/text1251.h"

using mapdraw::TCanvas;

namespace {

// The screen's frame is drawn over the two pixel rows and columns at its
// edges; the surface sits one pixel in.
constexpr int kFrameRoom = 4;

// Canvas settings saved and put back around a drawing that uses its own.
struct TCanvasState {
  explicit TCanvasState(mapdraw::TSurface& s)
      : s_(s), pen_(s.Pen), brush_(s.Brush), font_(s.Font) {}
  ~TCanvasState() {
    s_.Pen = pen_;
    s_.Brush = brush_;
    s_.Font = font_;
  }
  mapdraw::TSurface& s_;
  mapdraw::TPen pen_;
  mapdraw::TBrush brush_;
  mapdraw::TFont font_;
};

}  // namespace

int TDrawMap::LabelMinute() const {
  if (clock_minute_ >= 0) return clock_minute_;
  int h = 0, m = 0, s = 0, ms = 0;
  plat::DecodeTime(plat::Now(), h, m, s, ms);
  return h * 60 + m;
}

void TDrawMap::BuildScreen(int map, int screen) {
  if (!ValidScreen(screen)) return;
  stru_ya& ya = screens_[static_cast<size_t>(screen)];
  if (ya.MapIndex == 0 && map != 0) ya.MapIndex = map;
  if (!CanDraw() || !ya.Surface.Exists()) return;
  const int64_t started = plat::TickMs();
  label_boxes_[static_cast<size_t>(screen)].clear();
  {
    TCanvas c(ya.Surface);
    c.Fill(mapdraw::clMapBack);
  }
  if (map >= 0 && map < kMaps && map_frames_[static_cast<size_t>(map)].Kind == kMapKindTiles) {
    DrawTiles(ya.Surface, ya, map);
    const int w = ya.Surface.Width();
    {
      // The tile licence asks for visible attribution: on the map, under the
      // labels, so that it never hides a technician.
      TCanvasState keep(ya.Surface);
      TCanvas a(ya.Surface);
      a.Font() = mapdraw::TFont{7, mapdraw::clGray, 0};
      a.Brush() = mapdraw::TBrush{mapdraw::clWhite, mapdraw::TBrushStyle::bsSolid};
      // Clear of the screen's frame, which covers the surface's last pixels.
      const std::string& note = W1251("© участники OpenStreetMap");
      a.TextOut(w - a.TextWidth(note) - kFrameRoom,
                ya.Surface.Height() - a.TextHeight(note) - kFrameRoom, note);
    }
    if (show_technicians_) DrawTechnicians(screen, map);
    DrawPlaceMark(screen);
    TCanvas c(ya.Surface);
    if (ya.NumberO > 0) {
      c.Pen() = mapdraw::TPen{};
      c.Brush() = mapdraw::TBrush{mapdraw::clBlack, mapdraw::TBrushStyle::bsSolid};
      c.Rectangle(w - 24, 4, w - 10, 20);
      c.Font().Color = mapdraw::clWhite;
      c.Font().Style = mapdraw::fsBold;
      c.Font().Size = 8;
      c.TextOut(w - 21, 5, W1251("Н"));
    }
    if (screen == current_screen_ && zoom_bar_visible_) {
      c.Release();
      DrawZoomBar(ya.Surface, ya);
    }
    c.Release();
  }
  ya.Dirty = true;
  if (events_.OnRefreshTime)
    events_.OnRefreshTime(this, static_cast<int>(plat::TickMs() - started));
}

void TDrawMap::DrawTiles(mapdraw::TSurface& s, const stru_ya& ya, int map) {
  if (!TTileTable::ValidSource(ya.TileSource)) return;
  const TTileSource& tiles = map_frames_[static_cast<size_t>(map)].Tiles[ya.TileSource];
  const int hw = ya.Bounds.Width() / 2, hh = ya.Bounds.Height() / 2;
  pictures_->SetCapacity(PictureBudget());
  TCanvas c(s);
  for (const TVisibleTile& t : ya.VisibleTiles) {
    if (!TTileSource::ValidSlot(t.Slot)) continue;
    const stru_OSM& slot = tiles[t.Slot];
    // A slot handed to another tile since the screen was located is not this
    // tile's picture.
    if (!slot.Used || slot.X != t.X || slot.Y != t.Y || slot.Z != ya.Zoom) continue;
    if (slot.Data.size() < 2) {
      if (slot.Requested) {
        c.Font().Size = 15;
        c.Font().Color = mapdraw::clBlack;
        c.Font().Style = 0;
        c.Brush().Style = mapdraw::TBrushStyle::bsClear;
        c.TextOut(hw - t.DX + 100, hh - t.DY + 100, W1251("Загрузка"));
      }
      continue;
    }
    const uint64_t id = tiles.DataId(t.Slot);
    const QImage* picture = pictures_->Find(id);
    if (!picture)
      picture = pictures_->Put(id, mapdraw::DecodeTile(slot.Data.data(), slot.Data.size()));
    if (picture && !picture->isNull()) c.Draw(hw - t.DX, hh - t.DY, *picture);
  }
}

void TDrawMap::ClearPictureCache() {
  pictures_->Clear();
}

size_t TDrawMap::PictureCacheBytes() const {
  return pictures_->Bytes();
}

size_t TDrawMap::PictureBudget() const {
  size_t tiles = 0;
  for (int s = 1; s <= kScreens; ++s) {
    const stru_ya& ya = screens_[static_cast<size_t>(s)];
    if (ya.Active) tiles += ya.VisibleTiles.size();
  }
  return std::max(tiles * 2, kMinPictures) * kTilePictureBytes;
}

QImage TDrawMap::PhotoPicture(const std::string& base64) {
  if (base64.empty()) return QImage();
  if (base64 == photo_text_) return photo_picture_;
  std::vector<uint8_t> bytes;
  QImage picture;
  if (plat::Base64Decode(base64, bytes)) picture = mapdraw::DecodeJpeg(bytes.data(), bytes.size());
  photo_text_ = base64;
  photo_picture_ = picture;
  return picture;
}

const std::vector<TDrawMap::TLabelBox>& TDrawMap::LabelBoxes(int screen) const {
  static const std::vector<TLabelBox> none;
  return ValidScreen(screen) ? label_boxes_[static_cast<size_t>(screen)] : none;
}

namespace {

// Drawn where a technician has no picture: a head and shoulders in quiet
// greys, the size of the photo place.
const QImage& Silhouette() {
  static const QImage picture = [] {
    QImage img(46, 46, QImage::Format_RGB32);
    img.fill(QColor(0xE4, 0xE8, 0xEE));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9A, 0xA6, 0xB4));
    p.drawEllipse(QRectF(15, 7, 16, 17));
    QPainterPath shoulders;
    shoulders.moveTo(5, 46);
    shoulders.cubicTo(5, 31, 13, 26, 23, 26);
    shoulders.cubicTo(33, 26, 41, 31, 41, 46);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    return img;
  }();
  return picture;
}

}  // namespace

void TDrawMap::DrawTechnicians(int screen, int map) {
  stru_ya& ya = screens_[static_cast<size_t>(screen)];
  mapdraw::TSurface& s = ya.Surface;
  auto& list = map_frames_[static_cast<size_t>(map)].Technicians;
  std::vector<TLabelBox>& boxes = label_boxes_[static_cast<size_t>(screen)];
  if (list.empty()) return;
  const std::string& on_site = W1251("На объекте");
  const int now = LabelMinute();
  // What shows of the surface inside the screen's frame.
  const TBounds inside{2, 2, s.Width() - kFrameRoom, s.Height() - kFrameRoom};
  TCanvas c(s);
  c.Font() = mapdraw::TFont{8, mapdraw::clBlack, 0};
  // What each label shows and where, before anything is drawn, so that the
  // boxes can be placed apart.
  struct TLabel {
    stru_tehnik* t;
    int sx, sy;  // the marker
    std::string status, time;
    int status_width, w;
    TBounds box;
    bool moved;
  };
  std::vector<TLabel> labels;
  labels.reserve(list.size());
  for (stru_tehnik& t : list) {
    const QPoint p = mapdraw::GeoToScreen(ya, t.Lon, t.Lat);
    const int sx = p.x(), sy = p.y();
    // Far off the screen: nothing of the label can show.
    if (sx < -100000 || sx > 100000 || sy < -100000 || sy > 100000) continue;
    // Placed apart, a label whose marker is off the screen would point nowhere.
    if (labels_apart_ &&
        !(sx >= inside.Left && sx < inside.Right && sy >= inside.Top && sy < inside.Bottom))
      continue;
    TLabel l{&t, sx, sy, mapdraw::StatusLine(t), mapdraw::TimeText(t, now), 0, 0, {}, false};
    // The time after the status line ("00:25(01:30)" on the way) may be wider
    // than the room the label text keeps for it: the box takes whichever is wider.
    l.status_width = c.TextWidth(l.status + " ");
    l.w = std::max(c.TextWidth(mapdraw::LabelText(t)), l.status_width + c.TextWidth(l.time) + 3);
    l.box = TBounds{sx - 24, sy - 24, sx + 29 + l.w, sy + 24};
    labels.push_back(std::move(l));
  }
  if (labels_apart_) {
    std::vector<TBounds> natural;
    std::vector<mapdraw::TMarker> markers;
    for (const TLabel& l : labels) {
      natural.push_back(l.box);
      markers.push_back({l.sx, l.sy});
    }
    const std::vector<mapdraw::TOffset> moved = mapdraw::PlaceApart(natural, markers, inside);
    // Moved boxes are joined to their markers by a thin line drawn under all
    // the boxes.
    c.Pen() = mapdraw::TPen{mapdraw::clBlack, 1};
    for (size_t i = 0; i < labels.size(); ++i) {
      TLabel& l = labels[i];
      if (moved[i].dx == 0 && moved[i].dy == 0) continue;
      l.box = TBounds{l.box.Left + moved[i].dx, l.box.Top + moved[i].dy, l.box.Right + moved[i].dx,
                      l.box.Bottom + moved[i].dy};
      l.moved = true;
      const mapdraw::TMarker end = mapdraw::LineEnd(l.box, {l.sx, l.sy});
      c.MoveTo(l.sx, l.sy);
      c.LineTo(end.x, end.y);
    }
  }
  // The technician picked, then the one under the pointer, are drawn last,
  // on top of the others (and so are found first by a click).
  auto rank = [this](const TLabel& l) {
    if (!hovered_technician_.empty() && l.t->Name == hovered_technician_) return 2;
    if (!selected_technician_.empty() && l.t->Name == selected_technician_) return 1;
    return 0;
  };
  std::stable_sort(labels.begin(), labels.end(),
                   [&](const TLabel& a, const TLabel& b) { return rank(a) < rank(b); });
  for (const TLabel& l : labels) {
    stru_tehnik& t = *l.t;
    // The label's own origin: the marker, or where its moved box puts it.
    const int sx = l.box.Left + 24, sy = l.box.Top + 24;
    const int w = l.w;
    c.Font().Color = t.Status == on_site ? mapdraw::clBlue : mapdraw::clBlack;
    c.Font().Size = 8;
    c.Font().Style = 0;
    c.Brush() = mapdraw::TBrush{mapdraw::clWhite, mapdraw::TBrushStyle::bsSolid};
    c.Pen() = mapdraw::TPen{};
    if (!selected_technician_.empty() && t.Name == selected_technician_) {
      c.Rectangle(sx - 27, sy - 27, sx + 32 + w, sy + 27);
      c.Rectangle(sx - 26, sy - 26, sx + 31 + w, sy + 26);
    }
    c.Rectangle(l.box.Left, l.box.Top, l.box.Right, l.box.Bottom);
    boxes.push_back({t.Name, l.box});
    // The record's own box describes the current screen, as the main window
    // places it there.
    if (screen == current_screen_) {
      t.BoxLeft = l.box.Left;
      t.BoxRight = l.box.Right;
      t.BoxTop = l.box.Top;
      t.BoxBottom = l.box.Bottom;
    }
    const QImage photo = PhotoPicture(t.Photo.empty() ? default_photo_ : t.Photo);
    c.Draw(sx - 23, sy - 23, photo.isNull() ? Silhouette() : photo);
    c.TextOut(sx + 27, sy - 23, t.Name);
    c.TextOut(sx + 27, sy - 12, t.Line2);
    c.TextOut(sx + 27, sy - 1, t.Line3);
    c.TextOut(sx + 27, sy + 10, l.status);
    c.TextOut(sx + 30 + l.status_width, sy + 10, l.time);
  }
  // The marker of a moved box, a small dot on top of everything: its place
  // was chosen so that the dot covers no label's text.
  c.Pen() = mapdraw::TPen{mapdraw::clBlack, 1};
  c.Brush() = mapdraw::TBrush{mapdraw::clRed, mapdraw::TBrushStyle::bsSolid};
  for (const TLabel& l : labels) {
    if (!l.moved) continue;
    const TBounds d = mapdraw::MarkerDot({l.sx, l.sy});
    c.Rectangle(d.Left, d.Top, d.Right, d.Bottom);
  }
}

void TDrawMap::DrawZoomBar(mapdraw::TSurface& s, const stru_ya& ya) {
  TCanvas c(s);
  c.Pen() = mapdraw::TPen{};
  for (int i = 1; i <= 16; ++i) {
    c.Brush() = mapdraw::TBrush{ya.Zoom == 19 - i ? mapdraw::clBlue : mapdraw::clWhite,
                                mapdraw::TBrushStyle::bsSolid};
    c.Rectangle(2, 8 * i + 2, 20, 8 * i + 8);
  }
}

void TDrawMap::Present() {
  if (!CanDraw()) return;
  // The labels' clocks move every second, but while another page covers the
  // map the picture would be drawn for nobody: it is drawn whole when shown.
  if (HiddenByPage()) {
    redraw_on_show_ = true;
    return;
  }
  TCanvas c(primary_);
  if (full_repaint_) c.Fill(mapdraw::clSilver);
  for (int s = 1; s <= kScreens; ++s) {
    stru_ya& ya = screens_[static_cast<size_t>(s)];
    if (!ya.Active || !full_repaint_) continue;
    try {
      BuildScreen(ya.MapIndex, s);
      ya.Dirty = true;
      need_redraw_ = true;
    } catch (...) {
    }
  }
  try {
    for (int s = 1; s <= kScreens; ++s) {
      stru_ya& ya = screens_[static_cast<size_t>(s)];
      if (!ya.Active || !ya.Dirty) continue;
      const TBounds& b = ya.Bounds;
      c.FillRect(b.Left + 1, b.Top + 1, b.Right - 1, b.Bottom - 1, mapdraw::clMapBack);
      c.Draw(b.Left + 1, b.Top + 1, ya.Surface);
      ya.Dirty = false;
    }
  } catch (...) {
  }
  c.Release();
  if (show_frames_) {
    try {
      DrawFrames();
    } catch (...) {
    }
  }
  if (layout_edit_) {
    try {
      DrawLayoutGrid();
    } catch (...) {
    }
  }
  full_repaint_ = false;
  Flip();
}

namespace {

void Outline(TCanvas& c, const TBounds& b, int inset) {
  c.MoveTo(b.Left + inset, b.Top + inset);
  c.LineTo(b.Right - inset, b.Top + inset);
  c.LineTo(b.Right - inset, b.Bottom - inset);
  c.LineTo(b.Left + inset, b.Bottom - inset);
  c.LineTo(b.Left + inset, b.Top + inset);
}

void Cross(TCanvas& c, const TBounds& b) {
  const int w = b.Width(), h = b.Height();
  c.Pen() = mapdraw::TPen{mapdraw::clBlue, 1, mapdraw::TPenStyle::psDot, mapdraw::TPenMode::pmCopy};
  c.MoveTo(b.Left + 1, b.Top + 1 + h / 2);
  c.LineTo(b.Right - 1, b.Top + 1 + h / 2);
  c.MoveTo(b.Left + 1 + w / 2, b.Top + 1);
  c.LineTo(b.Left + 1 + w / 2, b.Bottom + 1);
}

}  // namespace

void TDrawMap::DrawScreenFrame(const stru_ya& ya, bool selected) {
  TCanvas c(primary_);
  const TBounds& b = ya.Bounds;
  if (selected && maximized_) {
    Cross(c, b);
  } else if (selected) {
    c.Pen() = mapdraw::TPen{mapdraw::clFuchsia, 1};
    Outline(c, b, 2);
    c.Pen() = mapdraw::TPen{mapdraw::clBlack, 1};
    Outline(c, b, 1);
    Cross(c, b);
  } else {
    c.Pen() = mapdraw::TPen{mapdraw::clBlack, 1};
    Outline(c, b, 1);
    c.Pen() = mapdraw::TPen{mapdraw::clMapBack, 1};
    Outline(c, b, 2);
  }
  c.Pen() = mapdraw::TPen{};
}

void TDrawMap::DrawFrames() {
  for (int s = 1; s <= kScreens; ++s) {
    const stru_ya& ya = screens_[static_cast<size_t>(s)];
    if (ya.Active) DrawScreenFrame(ya, ya.Selected);
  }
}

namespace {

void GridLines(TCanvas& c, int cw, int ch) {
  c.Pen() =
      mapdraw::TPen{mapdraw::clBlack, 1, mapdraw::TPenStyle::psDot, mapdraw::TPenMode::pmCopy};
  for (int i = 1; i <= 7; ++i) {
    const int y = mapdraw::CellEdge(i, ch), x = mapdraw::CellEdge(i, cw);
    c.MoveTo(0, y);
    c.LineTo(cw, y);
    c.MoveTo(x, 0);
    c.LineTo(x, ch);
  }
  c.Pen() = mapdraw::TPen{};
}

}  // namespace

void TDrawMap::DrawLayoutGrid() {
  const int cw = width(), ch = height();
  TCanvas c(primary_);
  GridLines(c, cw, ch);
  c.Brush().Style = mapdraw::TBrushStyle::bsClear;
  for (int col = 0; col < kGrid; ++col) {
    for (int row = 0; row < kGrid; ++row) {
      const double x = mapdraw::CellCenterX(col, cw), y = mapdraw::CellCenterY(row, ch);
      for (int s = 1; s <= kScreens; ++s) {
        const TBounds& b = screens_[static_cast<size_t>(s)].Bounds;
        if (screens_[static_cast<size_t>(s)].Active && b.Left < x && x < b.Right && b.Top < y &&
            y < b.Bottom) {
          c.TextOut(static_cast<int>(x), static_cast<int>(y), std::to_string(s));
          break;
        }
      }
    }
  }
  c.Brush().Style = mapdraw::TBrushStyle::bsSolid;
}

void TDrawMap::DrawBandPicture(int x, int y) {
  if (!CanDraw()) return;
  {
    TCanvas c(primary_);
    c.Fill(mapdraw::clSilver);
    for (int s = 1; s <= kScreens; ++s) {
      const stru_ya& ya = screens_[static_cast<size_t>(s)];
      if (ya.Active) c.Draw(ya.Bounds.Left + 1, ya.Bounds.Top + 1, ya.Surface);
    }
    c.Pen() =
        mapdraw::TPen{mapdraw::clBlack, 1, mapdraw::TPenStyle::psDot, mapdraw::TPenMode::pmNotXor};
    c.Brush().Style = mapdraw::TBrushStyle::bsClear;
    c.Rectangle(band_x_, band_y_, x, y);
    c.Pen() = mapdraw::TPen{};
    c.Brush().Style = mapdraw::TBrushStyle::bsSolid;
  }
  if (!maximized_ && ValidScreen(current_screen_))
    DrawScreenFrame(screens_[static_cast<size_t>(current_screen_)], true);
  {
    TCanvas c(primary_);
    GridLines(c, width(), height());
  }
  Flip();
}

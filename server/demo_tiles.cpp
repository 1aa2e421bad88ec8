#include "server/demo_tiles.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#ifdef SVCDESK_SERVER_QT
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "server/image_bytes.h"
#endif

#include "server/demo.h"

namespace srv {

#ifdef SVCDESK_SERVER_QT
namespace {

// World pixels at zoom 16 ("units" below); the city lies around the demo
// objects' centre.
constexpr double kUnitZoom = 16;
constexpr double kWorld = 256.0 * 65536;
// Half the city's size along the turned grid, in units.
constexpr double kCityHalf = 15000;
constexpr double kMinor = 230;     // a block and its street
constexpr int kMainEvery = 4;      // every fourth street is a main one
constexpr double kTurn = 0.21;     // the grid's turn, radians
constexpr double kMinorWidth = 9;  // about 12 m
constexpr double kMainWidth = 17;  // about 23 m
constexpr double kRiverWidth = 170;
constexpr double kRiverSouth = 2300;  // its mean line south of the centre

const QColor kLand(0xF2, 0xEF, 0xE9);
const QColor kHouses(0xE2, 0xDB, 0xD0);
const QColor kPark(0xD6, 0xE7, 0xC6);
const QColor kWater(0xAA, 0xD3, 0xDF);
const QColor kStreet(0xFF, 0xFF, 0xFF);
const QColor kCasing(0xD8, 0xD0, 0xC4);
const QColor kMark(0x8A, 0x84, 0x7A);

double CentreX() {
  return (kDemoCentreLon + 180) / 360 * kWorld;
}
double CentreY() {
  const double phi = kDemoCentreLat * M_PI / 180;
  return (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * kWorld;
}

uint64_t Mix(uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}
uint64_t Hash(int64_t a, int64_t b, uint64_t salt) {
  return Mix(Mix(static_cast<uint64_t>(a) ^ (salt << 1)) ^ static_cast<uint64_t>(b));
}

// The grid's own coordinates (u along the streets of one direction, v across)
// from units and back, turned about the city centre.
struct Grid {
  double cx = CentreX(), cy = CentreY(), c = std::cos(kTurn), s = std::sin(kTurn);
  QPointF ToGrid(double x, double y) const {
    const double dx = x - cx, dy = y - cy;
    return {dx * c + dy * s, -dx * s + dy * c};
  }
  QPointF ToUnits(double u, double v) const { return {cx + u * c - v * s, cy + u * s + v * c}; }
};

// Where street i lies across its direction: a little off the even spacing.
double StreetAt(int64_t i, uint64_t salt) {
  if (i % kMainEvery == 0) return static_cast<double>(i) * kMinor;
  return static_cast<double>(i) * kMinor + static_cast<double>(Hash(i, 0, salt) % 41) - 20;
}

// The river: a slow bend across the city south of its centre, in units.
double RiverY(double x) {
  const double t = x - CentreX();
  return CentreY() + kRiverSouth + 1900 * std::sin(t / 5300) + 650 * std::sin(t / 1700 + 1.3);
}

class Painter {
 public:
  Painter(QImage& img, int z, int64_t px, int64_t py)
      : p_(&img), scale_(std::ldexp(1.0, z - static_cast<int>(kUnitZoom))), px_(px), py_(py) {
    p_.setRenderHint(QPainter::Antialiasing);
  }
  // Units to the image's pixels; the world offset is taken off in double
  // before Qt sees the numbers.
  QPointF Px(QPointF units) const {
    return {units.x() * scale_ - static_cast<double>(px_),
            units.y() * scale_ - static_cast<double>(py_)};
  }
  double Scale() const { return scale_; }
  QPainter& P() { return p_; }

 private:
  QPainter p_;
  double scale_;
  int64_t px_, py_;
};

// span: streets per block (1, or kMainEvery for blocks between main streets);
// parks and empty ground come by groups of main-street blocks unless houses.
void DrawBlocks(Painter& pa, const Grid& g, const QRectF& view, bool houses, int64_t span) {
  // The grid cells that may touch the view (its corners in grid coordinates).
  double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
  for (QPointF corner : {view.topLeft(), view.topRight(), view.bottomLeft(), view.bottomRight()}) {
    const QPointF q = g.ToGrid(corner.x(), corner.y());
    umin = std::min(umin, q.x()), umax = std::max(umax, q.x());
    vmin = std::min(vmin, q.y()), vmax = std::max(vmax, q.y());
  }
  umin = std::max(umin, -kCityHalf), umax = std::min(umax, kCityHalf);
  vmin = std::max(vmin, -kCityHalf), vmax = std::min(vmax, kCityHalf);
  if (umin > umax || vmin > vmax) return;
  const auto first = [](double a) { return static_cast<int64_t>(std::floor(a / kMinor)) - 1; };
  const auto last = [](double b) { return static_cast<int64_t>(std::ceil(b / kMinor)) + 1; };
  QPainter& p = pa.P();
  p.setPen(Qt::NoPen);
  const double inset = kMainWidth / 2 + 6;
  const auto down = [](int64_t i, int64_t step) {
    return i >= 0 ? i / step * step : -((-i + step - 1) / step) * step;
  };
  for (int64_t i = down(first(umin), span); i < last(umax); i += span) {
    for (int64_t j = down(first(vmin), span); j < last(vmax); j += span) {
      const double u0 = StreetAt(i, 1) + inset, u1 = StreetAt(i + span, 1) - inset;
      const double v0 = StreetAt(j, 2) + inset, v1 = StreetAt(j + span, 2) - inset;
      if (u0 < -kCityHalf || u1 > kCityHalf || v0 < -kCityHalf || v1 > kCityHalf) continue;
      const uint64_t h = houses ? Hash(i, j, 3) : Hash(down(i, kMainEvery), down(j, kMainEvery), 3);
      // Out at the city's edge the blocks thin out.
      const double edge = std::max(std::abs(u0 + u1), std::abs(v0 + v1)) / 2 / kCityHalf;
      if (static_cast<double>(h % 1000) / 1000 < edge * edge) continue;
      const bool park = h % 11 == 0;
      p.setBrush(park ? kPark : kHouses);
      if (park || !houses) {
        // A park seen from afar is one green, over its small streets.
        const double grow = park && !houses ? inset + 1 : 0;
        QPolygonF cell;
        for (QPointF q : {QPointF(u0 - grow, v0 - grow), QPointF(u1 + grow, v0 - grow),
                          QPointF(u1 + grow, v1 + grow), QPointF(u0 - grow, v1 + grow)})
          cell << pa.Px(g.ToUnits(q.x(), q.y()));
        p.drawPolygon(cell);
        continue;
      }
      // Houses: the block split into two or three rows along its length.
      const int rows = 2 + static_cast<int>((h >> 8) % 2);
      const double gap = 8, step = (v1 - v0 + gap) / rows;
      const int cols = 1 + static_cast<int>((h >> 12) % 3);
      const double across = (u1 - u0 + gap) / cols;
      for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k) {
          if ((h >> (16 + r * 3 + k)) % 7 == 0) continue;  // an empty lot
          const double a = v0 + r * step, b = a + step - gap;
          const double l = u0 + k * across, e = l + across - gap;
          QPolygonF house;
          for (QPointF q : {QPointF(l, a), QPointF(e, a), QPointF(e, b), QPointF(l, b)})
            house << pa.Px(g.ToUnits(q.x(), q.y()));
          p.drawPolygon(house);
        }
      }
    }
  }
}

void DrawStreets(Painter& pa, const Grid& g, const QRectF& view, bool main_only) {
  double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
  for (QPointF corner : {view.topLeft(), view.topRight(), view.bottomLeft(), view.bottomRight()}) {
    const QPointF q = g.ToGrid(corner.x(), corner.y());
    umin = std::min(umin, q.x()), umax = std::max(umax, q.x());
    vmin = std::min(vmin, q.y()), vmax = std::max(vmax, q.y());
  }
  const double pad = kMainWidth;
  umin = std::max(umin - pad, -kCityHalf), umax = std::min(umax + pad, kCityHalf);
  vmin = std::max(vmin - pad, -kCityHalf), vmax = std::min(vmax + pad, kCityHalf);
  if (umin > umax || vmin > vmax) return;
  QPainter& p = pa.P();
  const double s = pa.Scale();
  for (int pass = 0; pass < 2; ++pass) {  // casings first, then the streets over them
    for (int dir = 0; dir < 2; ++dir) {
      const double lo = dir == 0 ? umin : vmin, hi = dir == 0 ? umax : vmax;
      for (int64_t i = static_cast<int64_t>(std::floor(lo / kMinor)) - 1;
           i <= static_cast<int64_t>(std::ceil(hi / kMinor)) + 1; ++i) {
        const bool main = i % kMainEvery == 0;
        if (main_only && !main) continue;
        const double at = StreetAt(i, dir == 0 ? 1 : 2);
        if (at < -kCityHalf || at > kCityHalf) continue;
        const double w = std::max((main ? kMainWidth : kMinorWidth) * s, main ? 1.6 : 1.0);
        QPen pen(pass == 0 ? kCasing : kStreet, pass == 0 ? w + 1.5 : w);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        const QPointF a = dir == 0 ? g.ToUnits(at, -kCityHalf) : g.ToUnits(-kCityHalf, at);
        const QPointF b = dir == 0 ? g.ToUnits(at, kCityHalf) : g.ToUnits(kCityHalf, at);
        p.drawLine(pa.Px(a), pa.Px(b));
      }
    }
  }
}

// Two avenues across the grid through the centre.
void DrawAvenues(Painter& pa, const Grid& g) {
  QPainter& p = pa.P();
  const double w = std::max(kMainWidth * 1.3 * pa.Scale(), 2.0);
  for (int pass = 0; pass < 2; ++pass) {
    QPen pen(pass == 0 ? kCasing : kStreet, pass == 0 ? w + 1.5 : w);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    for (double turn : {0.78, -0.66}) {
      const double c = std::cos(turn) * kCityHalf * 0.9, s = std::sin(turn) * kCityHalf * 0.9;
      p.drawLine(pa.Px(g.ToUnits(-c, -s)), pa.Px(g.ToUnits(c, s)));
    }
  }
}

void DrawRiver(Painter& pa, const QRectF& view) {
  const double margin = kRiverWidth * 2 + 2600;
  if (view.bottom() < CentreY() + kRiverSouth - margin ||
      view.top() > CentreY() + kRiverSouth + margin)
    return;
  QPainterPath path;
  // A point every 40 units along the part that can show, from fixed steps.
  const double step = 40;
  // It runs some way beyond the city, not round the world.
  const double reach = 3 * kCityHalf;
  const double x0 =
      std::floor((std::max(view.left(), CentreX() - reach) - kRiverWidth) / step) * step;
  const double x1 = std::min(view.right(), CentreX() + reach) + kRiverWidth;
  if (x0 > x1) return;
  path.moveTo(pa.Px({x0, RiverY(x0)}));
  for (double x = x0 + step; x <= x1 + step; x += step) path.lineTo(pa.Px({x, RiverY(x)}));
  QPen pen(kWater, std::max(kRiverWidth * pa.Scale(), 2.0));
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  pa.P().setPen(pen);
  pa.P().setBrush(Qt::NoBrush);
  pa.P().drawPath(path);
}

// 5 x 8 glyphs of the mark (rows top down, bit 4 the leftmost column), so that
// no font is needed: the server has no window system.
struct MarkGlyph {
  const char* utf8;
  uint8_t rows[8];
};
const MarkGlyph kGlyphs[] = {
    {"д", {0, 0, 14, 10, 10, 10, 31, 17}}, {"е", {0, 0, 14, 17, 31, 16, 14, 0}},
    {"м", {0, 0, 17, 27, 21, 17, 17, 0}},  {"о", {0, 0, 14, 17, 17, 17, 14, 0}},
    {"-", {0, 0, 0, 0, 14, 0, 0, 0}},      {"к", {0, 0, 18, 20, 24, 20, 18, 0}},
    {"а", {0, 0, 14, 1, 15, 17, 15, 0}},   {"р", {0, 0, 30, 17, 17, 30, 16, 16}},
    {"т", {0, 0, 31, 4, 4, 4, 4, 0}},
};

void DrawMark(QImage& img) {
  const char* text[] = {"д", "е", "м", "о", "-", "к", "а", "р", "т", "а"};
  const int n = static_cast<int>(std::size(text));
  const int x0 = 5, y0 = img.height() - 13;
  QPainter p(&img);
  p.fillRect(x0 - 3, y0 - 1, n * 6 + 5, 11, QColor(255, 255, 255, 170));
  for (int k = 0; k < n; ++k) {
    for (const MarkGlyph& g : kGlyphs) {
      if (std::string(g.utf8) != text[k]) continue;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 5; ++c)
          if (g.rows[r] & (16 >> c)) p.fillRect(x0 + k * 6 + c, y0 + r, 1, 1, kMark);
    }
  }
}

}  // namespace

QImage DrawDemoArea(int z, int64_t px, int64_t py, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(kLand);
  Painter pa(img, z, px, py);
  const double s = pa.Scale();
  // The area in units, a little larger so that wide strokes at its edges show.
  const QRectF view(static_cast<double>(px) / s, static_cast<double>(py) / s, w / s, h / s);
  const Grid g;
  // Nearer, the blocks show their houses and the small streets between them;
  // farther out, built-up blocks between the main streets.
  if (z >= 12) DrawBlocks(pa, g, view, z >= 14, z >= 13 ? 1 : kMainEvery);
  if (z >= 14) DrawStreets(pa, g, view, false);
  if (z >= 9) DrawRiver(pa, view);
  if (z >= 11) DrawStreets(pa, g, view, true);
  if (z >= 11) DrawAvenues(pa, g);
  return img;
}

QImage DrawDemoTile(int z, int x, int y) {
  QImage img = DrawDemoArea(z, int64_t{x} * 256, int64_t{y} * 256, 256, 256);
  DrawMark(img);
  return img;
}
#endif

Bytes RenderDemoTile([[maybe_unused]] int z, [[maybe_unused]] int x, [[maybe_unused]] int y) {
#ifdef SVCDESK_SERVER_QT
  return ImageBytes(DrawDemoTile(z, x, y), "PNG");
#else
  return {};
#endif
}

}  // namespace srv

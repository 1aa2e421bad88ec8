// Technician labels on a screen: with "Подписи без наложения" on, crowded
// labels are placed apart so that no box covers another, every box stays on
// its screen, no marker dot lies on another label's text and a line passes
// at most under another box, never over its text; the
// picked and the hovered label are drawn on top; a technician without a
// picture gets a drawn silhouette.
#include <gtest/gtest.h>

#include <QTest>
#include <random>

#include "map/label_placement.h"
#include "map/projection.h"
#include "map/wincolor.h"
#include "map_fixture.h"
#include "platform/text1251.h"

using namespace mapdraw;

namespace {

class LabelLayer : public MapTest {
 protected:
  // Technicians at pixel offsets from the screen centre.
  void Put(TDrawMap& m, const std::vector<QPoint>& at) {
    const stru_ya& ya = m.Screen(1);
    std::vector<stru_tehnik> list;
    for (size_t i = 0; i < at.size(); ++i) {
      stru_tehnik t;
      t.Name = W1251("Техник ") + std::to_string(i + 1);
      t.Line2 = std::to_string(1000 + i) + W1251(" Магазин \"Продукты\"");
      t.Line3 = W1251("Центральный - ул. Ленина, д. ") + std::to_string(i + 1);
      t.Status = i % 2 ? W1251("В дороге") : W1251("На объекте");
      t.WorkKind = W1251("Монтаж");
      t.Lon = ya.CenterLon + at[i].x() * ya.LonPerPixel;
      t.Lat = ya.CenterLat + at[i].y() * ya.LatPerPixel;
      list.push_back(t);
    }
    m.Technicians(1) = list;
  }
  QPoint Marker(TDrawMap& m, const std::string& name) {
    for (const stru_tehnik& t : m.Technicians(1))
      if (t.Name == name) return GeoToScreen(m.Screen(1), t.Lon, t.Lat);
    return {};
  }
};

// Scenes that crowd labels in the middle, at the edges and in a corner.
struct Crowd {
  const char* name;
  int cx, cy;  // where the crowd is, from the screen centre
  int count, spread;
  bool same_spot;
};

TEST_F(LabelLayer, ApartNoBoxCoversAnotherNorLeavesItsScreenNorADotOrLineATextOnIt) {
  const Crowd crowds[] = {
      {"middle, 3 px apart", 0, 0, 8, 3, false},
      {"middle, scattered", 0, 0, 14, 90, false},
      {"at the right edge", 380, 0, 6, 20, false},
      {"bottom-right corner", 385, 285, 6, 12, false},
      {"top-left corner", -395, -295, 5, 10, false},
      {"one spot", 60, -40, 5, 0, true},
  };
  for (const Crowd& c : crowds) {
    const uint32_t seed = 17 + static_cast<uint32_t>(&c - crowds);
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
    TDrawMap& m = Make(800, 600);
    m.SetShowTechnicians(true);
    std::mt19937 rng(seed);
    std::vector<QPoint> at;
    for (int i = 0; i < c.count; ++i) {
      const int dx = c.same_spot ? 0 : static_cast<int>(rng() % (2 * c.spread + 1)) - c.spread;
      const int dy = c.same_spot ? 0 : static_cast<int>(rng() % (2 * c.spread + 1)) - c.spread;
      at.push_back({std::clamp(c.cx + dx, -396, 394), std::clamp(c.cy + dy, -296, 294)});
    }
    Put(m, at);
    m.SetLabelsApart(false);
    m.RebuildScreen(1);
    int crowded = 0;
    {
      const auto& b = m.LabelBoxes(1);
      for (size_t i = 0; i < b.size(); ++i)
        for (size_t j = i + 1; j < b.size(); ++j) crowded += Overlap(b[i].Box, b[j].Box);
    }
    EXPECT_GT(crowded, 0) << "the scene must crowd its labels";

    m.SetLabelsApart(true);
    m.RebuildScreen(1);
    const TSurface& s = m.Screen(1).Surface;
    const auto& boxes = m.LabelBoxes(1);
    ASSERT_EQ(boxes.size(), at.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const TBounds& a = boxes[i].Box;
      // Inside the screen's frame (two pixels at the top and left edges,
      // four at the right and bottom ones, where the surface runs under it).
      EXPECT_TRUE(a.Left >= 2 && a.Top >= 2 && a.Right <= s.Width() - 4 &&
                  a.Bottom <= s.Height() - 4)
          << i << ": " << a.Left << "," << a.Top << " " << a.Right << "," << a.Bottom;
      const QPoint p = Marker(m, boxes[i].Name);
      const TMarker mk{p.x(), p.y()};
      const bool moved = a.Left != p.x() - 24 || a.Top != p.y() - 24;
      if (moved) {
        // Dots of nearby markers may overlap one another, never a box.
        const TColor dot = s.Pixel(p.x(), p.y());
        EXPECT_TRUE(dot == clRed || dot == clBlack) << i << ": its dot shows, on top";
      }
      for (size_t j = 0; j < boxes.size(); ++j) {
        if (j == i) continue;
        const TBounds& b = boxes[j].Box;
        if (j > i) {
          EXPECT_FALSE(Overlap(a, b)) << i << " and " << j;
        }
        if (!moved) continue;
        EXPECT_FALSE(Overlap(MarkerDot(mk), TextPart(b))) << "dot of " << i << " on " << j;
        // A line may pass under another box (it is drawn first), never over
        // its text: where it crosses, that box's white shows.
        const TMarker end = LineEnd(a, mk);
        if (!SegmentCrosses(mk, end, TextPart(b))) continue;
        const TBounds t = TextPart(b);
        int inside = 0, white = 0;
        for (int k = 0; k <= 400; ++k) {
          const int x = mk.x + (end.x - mk.x) * k / 400, y = mk.y + (end.y - mk.y) * k / 400;
          if (x < t.Left + 1 || x >= t.Right - 1 || y < t.Top + 1 || y >= t.Bottom - 1) continue;
          ++inside;
          white += s.Pixel(x, y) == clWhite;
        }
        EXPECT_TRUE(inside == 0 || white > 0) << "line of " << i << " over " << j;
      }
    }
  }
}

TEST(MapLabelGeometry, SegmentsAndTheTextPart) {
  const TBounds box{100, 100, 300, 148};
  EXPECT_EQ(TextPart(box).Left, 149);
  const struct {
    TMarker a, b;
    bool crosses;
  } cases[] = {
      {{0, 0}, {99, 99}, false},      // ends short of the corner
      {{0, 0}, {100, 100}, true},     // ends on it
      {{50, 120}, {400, 120}, true},  // straight through
      {{50, 90}, {400, 99}, false},   // just above
      {{310, 0}, {310, 500}, false},  // beside
      {{200, 0}, {200, 500}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SegmentCrosses(c.a, c.b, box), c.crosses)
        << c.a.x << "," << c.a.y << "-" << c.b.x << "," << c.b.y;
  EXPECT_EQ(LineEnd(box, {0, 0}).x, 100);
  EXPECT_EQ(LineEnd(box, {500, 120}).x, 299);
  EXPECT_EQ(LineEnd(box, {500, 120}).y, 120);
}

TEST_F(LabelLayer, PickedAndHoveredLabelsAreDrawnOnTop) {
  TDrawMap& m = Make(800, 600);
  m.show();
  m.SetShowTechnicians(true);
  // B's photo lies over A's left edge when B is on top (B is later in the list).
  Put(m, {{0, 0}, {-10, 4}});
  std::vector<stru_tehnik>& list = m.Technicians(1);
  m.RebuildScreen(1);
  const std::string a = list[0].Name, b = list[1].Name;
  const stru_ya& ya = m.Screen(1);
  auto top = [&] { return m.LabelBoxes(1).back().Name; };
  auto a_edge = [&] {
    const QPoint p = Marker(m, a);
    return ya.Surface.Pixel(p.x() - 24, p.y() + 15);
  };
  EXPECT_EQ(top(), b);
  EXPECT_NE(a_edge(), clBlack);
  // A picked in the list (as the list does): on top, framed.
  m.ShowTechnician(a);
  EXPECT_EQ(top(), a);
  EXPECT_EQ(a_edge(), clBlack);
  // The pointer over B's part that shows: B comes up; away again: A.
  const QPoint pb = Marker(m, b);
  const QPoint over_b(ya.Bounds.Left + 1 + pb.x() - 20, ya.Bounds.Top + 1 + pb.y() + 20);
  QTest::mouseMove(&m, over_b);
  EXPECT_EQ(m.HoveredTechnician(), b);
  EXPECT_EQ(top(), b);
  QTest::mouseMove(&m, {700, 50});
  EXPECT_TRUE(m.HoveredTechnician().empty());
  EXPECT_EQ(top(), a);
  // A click where both lie picks the one on top.
  const QPoint pa = Marker(m, a);
  const QPoint both(ya.Bounds.Left + 1 + pa.x() - 5, ya.Bounds.Top + 1 + pa.y());
  std::vector<std::string> told;
  m.Events().OnSelectTechnician = [&](TDrawMap*, const std::string& name) { told.push_back(name); };
  clock_->Advance(1000);
  QTest::mouseMove(&m, both);
  QTest::mousePress(&m, Qt::LeftButton, {}, both);
  QTest::mouseRelease(&m, Qt::LeftButton, {}, both);
  EXPECT_EQ(m.SelectedTechnician(), m.HoveredTechnician());
  EXPECT_EQ(told, std::vector<std::string>{m.SelectedTechnician()});
}

TEST_F(LabelLayer, WithoutAPictureASilhouetteAndTheAttributionInsideTheFrame) {
  TDrawMap& m = Make(800, 600);
  m.SetShowTechnicians(true);
  m.SetDefaultPhoto("");
  Put(m, {{0, 0}});
  m.RebuildScreen(1);
  const TSurface& s = m.Screen(1).Surface;
  const QPoint p = Marker(m, m.Technicians(1)[0].Name);
  const QRgb corner = WinToRgb(s.Pixel(p.x() - 21, p.y() - 21));
  const QRgb head = WinToRgb(s.Pixel(p.x(), p.y() - 8));
  const QRgb shoulders = WinToRgb(s.Pixel(p.x(), p.y() + 18));
  EXPECT_NE(corner, qRgb(255, 255, 255)) << "not an empty white square";
  EXPECT_LT(qGray(head), qGray(corner) - 40);
  EXPECT_LT(qGray(shoulders), qGray(corner) - 40);

  // The attribution's white ground ends clear of the frame's two pixels.
  const int w = s.Width(), h = s.Height();
  EXPECT_EQ(s.Pixel(w - 3, h - 3), clMapBack);
  bool ground = false;
  for (int x = w - 40; x < w - 3; ++x) ground |= s.Pixel(x, h - 6) == clWhite;
  EXPECT_TRUE(ground);
}

}  // namespace

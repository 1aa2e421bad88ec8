// The control answering synthesized mouse and key events.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <cmath>

#include "map/label_placement.h"
#include "map/layout.h"
#include "map/projection.h"
#include "map_fixture.h"
#include "platform/text1251.h"
#include "tests/map/drawmap_probe.h"

namespace {

struct SavePoint {
  int screen;
  float lon, lat;
  int lz;
};

void Move(QWidget* w, QPoint p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, buttons,
                mods);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

class MapInput : public MapTest {
 protected:
  TDrawMap& MakeShown(int w, int h, const std::string& layout = DefaultLayout(), double lon = 37.6,
                      double lat = 55.7, int zoom = 15) {
    TDrawMap& m = Make(w, h, layout, lon, lat, zoom);
    m.show();
    m.Events().OnSavePoint = [this](TDrawMap*, int s, float lon, float lat, int lz) {
      saves_.push_back({s, lon, lat, lz});
    };
    return m;
  }
  void Click(TDrawMap& m, QPoint p, Qt::MouseButton b = Qt::LeftButton,
             Qt::KeyboardModifiers mods = {}) {
    QTest::mousePress(&m, b, mods, p);
    QTest::mouseRelease(&m, b, mods, p);
  }
  std::vector<SavePoint> saves_;
};

TEST_F(MapInput, DoubleClickWithinAThirdOfASecondMaximisesAndRestores) {
  std::string layout = DefaultLayout();
  layout.replace(0, 2, "02");
  TDrawMap& m = MakeShown(800, 800, layout);
  const std::string normal = m.TekScreen();
  Click(m, {500, 500});  // selects screen 1
  EXPECT_EQ(m.CurrentScreen(), 1);
  clock_->Advance(300);
  Click(m, {500, 500});
  EXPECT_TRUE(m.Maximized());
  EXPECT_EQ(m.TekScreen(), mapdraw::SingleScreenLayout(1));
  EXPECT_EQ(m.SavedLayout(), normal);
  EXPECT_FALSE(m.Screen(2).Active);
  clock_->Advance(100);
  Click(m, {500, 500});  // a single press again
  EXPECT_TRUE(m.Maximized());
  clock_->Advance(1000);
  Click(m, {500, 500});
  clock_->Advance(200);
  Click(m, {500, 500});
  EXPECT_FALSE(m.Maximized());
  EXPECT_EQ(m.TekScreen(), normal);
  EXPECT_TRUE(m.Screen(2).Active);
  // Presses further apart than a third of a second are two single presses.
  clock_->Advance(1000);
  Click(m, {500, 500});
  clock_->Advance(340);
  Click(m, {500, 500});
  EXPECT_FALSE(m.Maximized());
}

TEST_F(MapInput, ClickSelectsTheCurrentScreen) {
  std::string layout = DefaultLayout();
  layout.replace(0, 2, "02");
  TDrawMap& m = MakeShown(800, 800, layout);
  Click(m, {50, 50});
  EXPECT_EQ(m.CurrentScreen(), 2);
  EXPECT_TRUE(m.Screen(2).Selected);
  EXPECT_FALSE(m.Screen(1).Selected);
  clock_->Advance(1000);
  Click(m, {700, 700});
  EXPECT_EQ(m.CurrentScreen(), 1);
  EXPECT_FALSE(m.Screen(2).Selected);
}

TEST_F(MapInput, DraggingNorthStopsAt85) {
  TDrawMap& m = MakeShown(800, 800, DefaultLayout(), 37.6, 55.7, 3);
  QTest::mousePress(&m, Qt::LeftButton, {}, {400, 100});
  for (int y = 150; y <= 700; y += 50) Move(&m, {400, y}, Qt::LeftButton);
  EXPECT_TRUE(m.Dragging());
  QTest::mouseRelease(&m, Qt::LeftButton, {}, {400, 700});
  EXPECT_FALSE(m.Dragging());
  EXPECT_DOUBLE_EQ(m.Screen(1).CenterLat, 85.0);
  ASSERT_FALSE(saves_.empty());
  const SavePoint& last = saves_.back();
  EXPECT_EQ(last.screen, 1);
  EXPECT_FLOAT_EQ(last.lat, 85.0f);
  EXPECT_EQ(last.lz, 0);
  EXPECT_NEAR(last.lon, 37.6, 1e-4);
}

TEST_F(MapInput, PanningMovesTheCentreByThePixelScale) {
  TDrawMap& m = MakeShown(800, 800);
  const double lon0 = m.Screen(1).CenterLon, lpp = m.Screen(1).LonPerPixel;
  QTest::mousePress(&m, Qt::LeftButton, {}, {400, 400});
  Move(&m, {300, 400}, Qt::LeftButton);
  EXPECT_NEAR(m.Screen(1).CenterLon, lon0 + 100 * lpp, 1e-12);
  // Outside the current screen nothing moves.
  Move(&m, {900, 400}, Qt::LeftButton);
  EXPECT_NEAR(m.Screen(1).CenterLon, lon0 + 100 * lpp, 1e-12);
  QTest::mouseRelease(&m, Qt::LeftButton, {}, {300, 400});
  EXPECT_FALSE(m.Dragging());
}

TEST_F(MapInput, RightClickOpensTheMenuRightDragDoesNot) {
  TDrawMap& m = MakeShown(800, 800);
  Click(m, {400, 400}, Qt::RightButton);
  EXPECT_TRUE(m.PopupMenu()->isVisible());
  EXPECT_TRUE(saves_.empty());
  m.PopupMenu()->hide();
  clock_->Advance(1000);
  QTest::mousePress(&m, Qt::RightButton, {}, {400, 400});
  Move(&m, {350, 380}, Qt::RightButton);
  QTest::mouseRelease(&m, Qt::RightButton, {}, {350, 380});
  EXPECT_FALSE(m.PopupMenu()->isVisible());
  EXPECT_FALSE(saves_.empty());
}

TEST_F(MapInput, MapsMenuChecksAndChoosesOpenStreetMap) {
  TDrawMap& m = MakeShown(800, 800);
  QMenu& popup = *m.PopupMenu();
  auto* maps = qobject_cast<QMenu*>(m.OpenStreetMapItem()->parent());
  ASSERT_NE(maps, nullptr);
  // Each right click shows the menu with the current screen's source checked.
  ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.TileSource = 2; });
  Click(m, {400, 400}, Qt::RightButton);
  ASSERT_TRUE(popup.isVisible());
  EXPECT_FALSE(m.OpenStreetMapItem()->isChecked());
  popup.hide();
  clock_->Advance(1000);
  ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.TileSource = 0; });
  Click(m, {400, 400}, Qt::RightButton);
  ASSERT_TRUE(popup.isVisible());
  EXPECT_TRUE(m.OpenStreetMapItem()->isChecked());
  // "Карты", then "OpenStreetMap" in its submenu.
  ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.TileSource = 5; });
  QTest::mouseClick(&popup, Qt::LeftButton, {}, popup.actionGeometry(popup.actions()[0]).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return maps->isVisible(); }, 5000));
  QTest::mouseClick(maps, Qt::LeftButton, {}, maps->actionGeometry(m.OpenStreetMapItem()).center());
  EXPECT_EQ(m.Screen(1).TileSource, 0);
  ASSERT_EQ(m.PopupMenu()->actions().size(), 2);
  EXPECT_EQ(m.PopupMenu()->actions()[0]->text(), QString::fromUtf8("Карты"));
  EXPECT_EQ(m.PopupMenu()->actions()[1], m.LabelsApartItem());
}

TEST_F(MapInput, ZoomBarBoxes) {
  TDrawMap& m = MakeShown(800, 800);
  Move(&m, {10, 60}, Qt::NoButton);
  EXPECT_TRUE(m.ZoomBarVisible());
  struct {
    int y, zoom;
  } cases[] = {{12, 18},        {8 * 16 + 5, 3}, {9, 3},
               {8 * 4 + 2, 15}, {8 * 4 + 9, 15}, {8 * 5 + 8, 14}};
  for (auto c : cases) {
    clock_->Advance(1000);
    const size_t saved = saves_.size();
    const int before = m.Screen(1).Zoom;
    Click(m, {10, c.y});
    EXPECT_EQ(m.Screen(1).Zoom, c.zoom) << "y " << c.y;
    // A zoom-bar click is saved like a wheel zoom; a click between boxes is none.
    if (c.y == 9 || c.y == 8 * 4 + 9) {
      EXPECT_EQ(saves_.size(), saved) << "y " << c.y;
    } else {
      ASSERT_EQ(saves_.size(), saved + 1) << "y " << c.y << " from " << before;
      EXPECT_EQ(saves_.back().screen, 1);
      EXPECT_EQ(saves_.back().lz, c.zoom);
      EXPECT_EQ(saves_.back().lon, 0);
    }
  }
  // x must be beyond 1 pixel from the left edge.
  clock_->Advance(1000);
  const size_t saved = saves_.size();
  Click(m, {1, 12});
  EXPECT_EQ(m.Screen(1).Zoom, 14);
  EXPECT_EQ(saves_.size(), saved);
  Move(&m, {30, 60}, Qt::NoButton);
  EXPECT_FALSE(m.ZoomBarVisible());
}

TEST_F(MapInput, KeypadKeysZoomAboutTheCentre) {
  TDrawMap& m = MakeShown(800, 800, DefaultLayout(), 37.6, 55.7, 17);
  QTest::keyClick(&m, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(m.Screen(1).Zoom, 18);
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].lz, 18);
  EXPECT_EQ(saves_[0].lon, 0);
  QTest::keyClick(&m, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(m.Screen(1).Zoom, 18);
  EXPECT_EQ(saves_.size(), 1u);
  QTest::keyClick(&m, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(m.Screen(1).Zoom, 17);
  ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.Zoom = 3; });
  QTest::keyClick(&m, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(m.Screen(1).Zoom, 3);
  // The main keyboard's keys zoom like the keypad's (laptops have no keypad).
  ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.Zoom = 10; });
  m.LocateScreen(1);
  struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int zoom;
  } keys[] = {{Qt::Key_Plus, Qt::ShiftModifier, 11},
              {Qt::Key_Equal, Qt::NoModifier, 12},
              {Qt::Key_Minus, Qt::NoModifier, 11},
              {Qt::Key_Underscore, Qt::ShiftModifier, 11}};  // not a zoom key
  for (auto k : keys) {
    const size_t saved = saves_.size();
    QTest::keyClick(&m, k.key, k.mods);
    EXPECT_EQ(m.Screen(1).Zoom, k.zoom) << k.key;
    EXPECT_EQ(saves_.size(), saved + (k.key == Qt::Key_Underscore ? 0 : 1)) << k.key;
  }
}

TEST_F(MapInput, WheelZoomAtTheCentreKeepsTheCentre) {
  TDrawMap& m = MakeShown(800, 800);
  const double lon = m.Screen(1).CenterLon, lat = m.Screen(1).CenterLat;
  Move(&m, {400, 400}, Qt::NoButton);
  m.ZoomInAtCursor();
  EXPECT_EQ(m.Screen(1).Zoom, 16);
  EXPECT_NEAR(m.Screen(1).CenterLon, lon, 2 * m.Screen(1).LonPerPixel);
  EXPECT_NEAR(m.Screen(1).CenterLat, lat, -2 * m.Screen(1).LatPerPixel);
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].lz, 16);
  EXPECT_NE(saves_[0].lon, 0);
  // Off centre, the point under the cursor stays put.
  Move(&m, {100, 650}, Qt::NoButton);
  const stru_ya& ya = m.Screen(1);
  auto lon_at = [&] { return ya.TileWestLon - (400.0 - 100 - ya.CenterOffsetX) * ya.LonPerPixel; };
  const double before = lon_at();
  m.ZoomOutAtCursor();
  EXPECT_EQ(ya.Zoom, 15);
  EXPECT_NEAR(lon_at(), before, 2 * ya.LonPerPixel);
}

TEST_F(MapInput, WheelZoomOnASharedEdgeZoomsBothScreens) {
  std::string layout = DefaultLayout();
  for (int c = 4; c < 8; ++c)
    for (int r = 0; r < 8; ++r) layout.replace(static_cast<size_t>((c * 8 + r) * 2), 2, "02");
  TDrawMap& m = MakeShown(800, 800, layout);
  ASSERT_EQ(m.Screen(1).Bounds.Right, 400);
  ASSERT_EQ(m.Screen(2).Bounds.Left, 400);
  Move(&m, {400, 300}, Qt::NoButton);
  m.ZoomInAtCursor();
  EXPECT_EQ(m.Screen(1).Zoom, 16);
  EXPECT_EQ(m.Screen(2).Zoom, 16);
  EXPECT_EQ(saves_.size(), 2u);
}

TEST_F(MapInput, ShiftBandGivesTheTouchedCellsToTheLowestFreeScreen) {
  TDrawMap& m = MakeShown(800, 800);
  std::vector<std::string> saved;
  m.Events().OnSaveScreen = [&](TDrawMap*, const std::string& s) { saved.push_back(s); };
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  EXPECT_TRUE(m.LayoutEdit());
  QTest::keyPress(&m, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_TRUE(m.LayoutDragging());
  QTest::mousePress(&m, Qt::LeftButton, Qt::ShiftModifier, {50, 50});
  Move(&m, {200, 400}, Qt::LeftButton, Qt::ShiftModifier);
  // The band is drawn inverted over the picture.
  EXPECT_NE(m.Primary().Pixel(50, 50), mapdraw::clSilver);
  QTest::mouseRelease(&m, Qt::LeftButton, Qt::ShiftModifier, {350, 750});
  QTest::keyRelease(&m, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_FALSE(m.LayoutDragging());
  EXPECT_TRUE(m.Screen(1).Active);
  EXPECT_EQ(m.Screen(1).Bounds.Left, 0);
  EXPECT_EQ(m.Screen(1).Bounds.Right, 400);
  EXPECT_EQ(m.Screen(1).Bounds.Bottom, 800);
  for (int c = 4; c < 8; ++c)
    for (int r = 0; r < 8; ++r)
      EXPECT_EQ(m.Layout()[static_cast<size_t>(c)][static_cast<size_t>(r)], 0);
  EXPECT_TRUE(saved.empty());
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  EXPECT_FALSE(m.LayoutEdit());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].size(), 128u);
  std::string ones;
  for (int i = 0; i < 32; ++i) ones += "01";
  EXPECT_EQ(saved[0], ones + std::string(64, '0'));
}

TEST_F(MapInput, NewBandScreenTakesTheLowestInactiveNumber) {
  std::string layout = DefaultLayout();
  layout.replace(0, 2, "02");  // screens 1 and 2 in use
  TDrawMap& m = MakeShown(800, 800, layout);
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  QTest::keyPress(&m, Qt::Key_Shift, Qt::ShiftModifier);
  ASSERT_TRUE(m.LayoutDragging());
  // A band over cells of columns 7-8, rows 7-8 only (screen 1's cells).
  QTest::mousePress(&m, Qt::LeftButton, Qt::ShiftModifier, {650, 650});
  QTest::mouseRelease(&m, Qt::LeftButton, Qt::ShiftModifier, {790, 790});
  // Screen 1 lost all its cells; the band became screen 1 again (lowest free).
  EXPECT_EQ(m.Layout()[7][7], 1);
  EXPECT_EQ(m.Layout()[6][6], 1);
  EXPECT_EQ(m.Layout()[5][5], 0);
  EXPECT_EQ(m.Layout()[0][0], 2);
  EXPECT_EQ(m.Screen(1).Bounds.Left, 600);
}

TEST_F(MapInput, AltF11TwiceRaisesOnSaveScreenOnce) {
  TDrawMap& m = MakeShown(800, 800);
  int calls = 0;
  std::string text;
  m.Events().OnSaveScreen = [&](TDrawMap*, const std::string& s) {
    ++calls;
    text = s;
  };
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  EXPECT_EQ(calls, 0);
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, DefaultLayout());
  QTest::keyClick(&m, Qt::Key_F11);  // without Alt
  EXPECT_FALSE(m.LayoutEdit());
}

TEST_F(MapInput, TechnicianPickedByItsLabelBox) {
  std::string layout = DefaultLayout();
  for (int c = 4; c < 8; ++c)
    for (int r = 0; r < 8; ++r) layout.replace(static_cast<size_t>((c * 8 + r) * 2), 2, "02");
  TDrawMap& m = MakeShown(800, 800, layout);
  m.SetShowTechnicians(true);
  stru_tehnik a, b;
  a.Name = W1251("Петров");
  a.Lon = m.Screen(2).CenterLon;
  a.Lat = m.Screen(2).CenterLat;
  b.Name = W1251("Сидоров");
  b.Lon = a.Lon;
  b.Lat = a.Lat;
  m.Technicians(1) = {a, b};
  Click(m, {700, 700});  // screen 2, the right half, becomes current
  ASSERT_EQ(m.CurrentScreen(), 2);
  m.RebuildScreen(2);
  const stru_tehnik& d = m.Technicians(1)[0];
  const TBounds& bounds = m.Screen(2).Bounds;
  ASSERT_EQ(bounds.Left, 400);
  // Label boxes are in surface pixels; the surface sits at (Left + 1, Top + 1).
  QPoint inside(bounds.Left + 1 + d.BoxLeft + 5, bounds.Top + 1 + d.BoxTop + 5);
  clock_->Advance(1000);
  Click(m, inside);
  EXPECT_EQ(m.SelectedTechnician(), b.Name);  // the last one in array order wins
  clock_->Advance(1000);
  Click(m, {inside.x(), inside.y() - 100});
  EXPECT_TRUE(m.SelectedTechnician().empty());
  // The same surface position without the screen's offset is not a hit.
  clock_->Advance(1000);
  Click(m, {bounds.Left + 1 + d.BoxRight + 3, inside.y()});
  EXPECT_TRUE(m.SelectedTechnician().empty());
  // With Ctrl the selection is left alone.
  clock_->Advance(1000);
  Click(m, inside);
  clock_->Advance(1000);
  Click(m, {inside.x(), inside.y() - 100}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(m.SelectedTechnician(), b.Name);
}

// Each screen keeps the label boxes it drew: a press on a label of a screen
// that is not yet current makes that screen current and picks from its boxes.
TEST_F(MapInput, ClickPicksFromTheLabelsOfTheScreenItFallsOn) {
  std::string layout = DefaultLayout();
  for (int c = 4; c < 8; ++c)
    for (int r = 0; r < 8; ++r) layout.replace(static_cast<size_t>((c * 8 + r) * 2), 2, "02");
  TDrawMap& m = MakeShown(800, 800, layout);
  m.SetShowTechnicians(true);
  // Screen 2 looks further east.
  ChangePlace(m, 2, [](TDrawMap::TScreenPlace& p) { p.CenterLon += 0.05; });
  m.LocateScreen(2);
  stru_tehnik a, b;
  a.Name = W1251("Петров");
  a.Lon = m.Screen(1).CenterLon;
  a.Lat = m.Screen(1).CenterLat;
  b.Name = W1251("Сидоров");
  b.Lon = m.Screen(2).CenterLon;
  b.Lat = m.Screen(2).CenterLat;
  m.Technicians(1) = {a, b};
  Click(m, {700, 100});  // screen 2 becomes current
  ASSERT_EQ(m.CurrentScreen(), 2);
  // Screen 2 is built last, as the once-a-second repaint does it.
  m.RebuildScreen(1);
  m.RebuildScreen(2);
  ASSERT_EQ(m.LabelBoxes(1).size(), 2u);
  ASSERT_EQ(m.LabelBoxes(2).size(), 2u);

  struct Case {
    const char* what;
    int screen;  // whose label is clicked
    const std::string& name;
  } cases[] = {{"a label on screen 1 while screen 2 is current", 1, a.Name},
               {"a label on screen 2 while screen 1 is current", 2, b.Name},
               {"the same label again", 2, b.Name}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TBounds& bounds = m.Screen(c.screen).Bounds;
    const TBounds* box = nullptr;
    for (const TDrawMap::TLabelBox& l : m.LabelBoxes(c.screen))
      if (l.Name == c.name) box = &l.Box;
    ASSERT_NE(box, nullptr);
    clock_->Advance(1000);
    Click(m, {bounds.Left + 1 + box->Left + 5, bounds.Top + 1 + box->Top + 5});
    EXPECT_EQ(m.CurrentScreen(), c.screen);
    EXPECT_EQ(m.SelectedTechnician(), c.name);
  }
  // Where screen 2 shows Сидоров in surface pixels (its centre), screen 1 shows
  // Петров; and off every label nobody is picked.
  const TBounds& box2 = m.LabelBoxes(2)[1].Box;
  clock_->Advance(1000);
  Click(m, {1 + box2.Left + 5, 1 + box2.Top + 5});
  EXPECT_EQ(m.CurrentScreen(), 1);
  EXPECT_EQ(m.SelectedTechnician(), a.Name);
  clock_->Advance(1000);
  Click(m, {1 + box2.Left + 5, 1 + box2.Top + 105});
  EXPECT_TRUE(m.SelectedTechnician().empty());
}

// Alt+F11 twice while a screen is maximised: the operator's grid is what is
// saved and shown afterwards, never the maximised single screen.
TEST_F(MapInput, LayoutEditingWhileMaximisedSavesTheGrid) {
  std::string layout = DefaultLayout();
  for (int c = 4; c < 8; ++c)
    for (int r = 0; r < 8; ++r) layout.replace(static_cast<size_t>((c * 8 + r) * 2), 2, "02");
  TDrawMap& m = MakeShown(800, 800, layout);
  std::vector<std::string> saved;
  m.Events().OnSaveScreen = [&](TDrawMap*, const std::string& s) { saved.push_back(s); };
  Click(m, {600, 400});
  clock_->Advance(200);
  Click(m, {600, 400});
  ASSERT_TRUE(m.Maximized());
  ASSERT_EQ(m.TekScreen(), mapdraw::SingleScreenLayout(2));
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  EXPECT_TRUE(m.LayoutEdit());
  EXPECT_FALSE(m.Maximized());
  EXPECT_EQ(m.TekScreen(), layout);  // the grid is edited, not the single screen
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], layout);
  EXPECT_TRUE(m.Screen(1).Active);
  EXPECT_TRUE(m.Screen(2).Active);
}

// Shift released while another widget had the keyboard: the map hears no key
// release, but focus loss and the next mouse event's real modifiers end the
// layout drag, so panning and the tile requests carry on.
TEST_F(MapInput, LayoutDraggingEndsWithFocusLossAndFollowsTheRealShift) {
  TDrawMap& m = MakeShown(800, 800);
  std::vector<std::string> requests;
  m.Events().OnSendDataU = [&](TDrawMap*, const std::string& t) { requests.push_back(t); };
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  struct {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"focus lost",
       [&] {
         QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
         QCoreApplication::sendEvent(&m, &out);
       }},
      {"mouse moved without Shift",
       [&] {
         Move(&m, {300, 300}, Qt::NoButton);
       }},
      {"mouse pressed without Shift",
       [&] {
         clock_->Advance(1000);
         Click(m, {300, 300});
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTest::keyPress(&m, Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(m.LayoutDragging());
    c.end();
    EXPECT_FALSE(m.LayoutDragging());
  }
  // A mouse event with Shift held while editing starts the drag again.
  Move(&m, {310, 300}, Qt::NoButton, Qt::ShiftModifier);
  EXPECT_TRUE(m.LayoutDragging());
  Move(&m, {320, 300}, Qt::NoButton);
  EXPECT_FALSE(m.LayoutDragging());
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  // The tick works again and a drag pans.
  const size_t before = requests.size();
  m.Tick();
  EXPECT_GT(requests.size(), before);
  const double lon0 = m.Screen(1).CenterLon;
  clock_->Advance(1000);
  QTest::mousePress(&m, Qt::LeftButton, {}, {400, 400});
  Move(&m, {300, 400}, Qt::LeftButton);
  QTest::mouseRelease(&m, Qt::LeftButton, {}, {300, 400});
  EXPECT_GT(m.Screen(1).CenterLon, lon0);
}

// The wheel, the keys and the menu act on the current screen: it moves to the
// lowest-numbered visible screen whenever its own leaves the layout.
TEST_F(MapInput, CurrentScreenFollowsTheVisibleScreens) {
  std::string layout;
  for (int i = 0; i < 32; ++i) layout += "03";
  for (int i = 0; i < 32; ++i) layout += "05";
  TDrawMap& m = MakeShown(800, 800, layout);
  EXPECT_EQ(m.CurrentScreen(), 3);
  EXPECT_TRUE(m.Screen(3).Selected);
  EXPECT_FALSE(m.Screen(1).Selected);
  QTest::keyClick(&m, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(m.Screen(3).Zoom, 16);
  EXPECT_EQ(m.Screen(1).Zoom, 15);
  // A band over the left half takes screen 3's cells: 3 goes, and the lowest
  // free number (1) gets them.
  clock_->Advance(1000);
  Click(m, {600, 400});
  ASSERT_EQ(m.CurrentScreen(), 5);
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  QTest::keyPress(&m, Qt::Key_Shift, Qt::ShiftModifier);
  clock_->Advance(1000);
  QTest::mousePress(&m, Qt::LeftButton, Qt::ShiftModifier, {600, 50});
  QTest::mouseRelease(&m, Qt::LeftButton, Qt::ShiftModifier, {790, 790});
  QTest::keyRelease(&m, Qt::Key_Shift, Qt::NoModifier);
  QTest::keyClick(&m, Qt::Key_F11, Qt::AltModifier);
  EXPECT_FALSE(m.Screen(5).Active);
  EXPECT_EQ(m.CurrentScreen(), 1);
  EXPECT_TRUE(m.Screen(1).Selected);
  const int z1 = m.Screen(1).Zoom;
  QTest::keyClick(&m, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(m.Screen(1).Zoom, z1 - 1);
}

// At city zoom the labels of technicians at nearby objects cover one another.
// With "Подписи без наложения" (off by default) each screen places its boxes
// apart, each joined to its marker, and a click still picks the one it hits.
TEST_F(MapInput, LabelsApartOptionFromThePopupMenu) {
  TDrawMap& m = MakeShown(800, 800);
  m.SetShowTechnicians(true);
  std::vector<bool> told;
  m.Events().OnLabelsApart = [&](TDrawMap*, bool on) { told.push_back(on); };
  const char* names[] = {"Петров", "Сидоров", "Иванов", "Кузнецов"};
  std::vector<stru_tehnik> list;
  for (int i = 0; i < 4; ++i) {
    stru_tehnik t;
    t.Name = plat::Utf8ToCp1251(names[i]);
    t.Lon = m.Screen(1).CenterLon + i * 3 * m.Screen(1).LonPerPixel;  // 3 pixels apart
    t.Lat = m.Screen(1).CenterLat;
    list.push_back(t);
  }
  m.Technicians(1) = list;
  m.RebuildScreen(1);
  auto overlaps = [&] {
    int n = 0;
    const auto& b = m.LabelBoxes(1);
    for (size_t i = 0; i < b.size(); ++i)
      for (size_t j = i + 1; j < b.size(); ++j) n += mapdraw::Overlap(b[i].Box, b[j].Box);
    return n;
  };
  EXPECT_FALSE(m.LabelsApart());
  ASSERT_EQ(m.LabelBoxes(1).size(), 4u);
  EXPECT_EQ(overlaps(), 6);  // the default: every box where its marker is

  // Right click, then the menu item.
  Click(m, {600, 600}, Qt::RightButton);
  ASSERT_TRUE(m.PopupMenu()->isVisible());
  EXPECT_FALSE(m.LabelsApartItem()->isChecked());
  QTest::mouseClick(m.PopupMenu(), Qt::LeftButton, {},
                    m.PopupMenu()->actionGeometry(m.LabelsApartItem()).center());
  EXPECT_TRUE(m.LabelsApart());
  EXPECT_EQ(told, std::vector<bool>{true});
  ASSERT_EQ(m.LabelBoxes(1).size(), 4u);
  EXPECT_EQ(overlaps(), 0);
  // The first keeps its place; a moved one is joined to its marker.
  const stru_ya& ya = m.Screen(1);
  const QPoint first = mapdraw::GeoToScreen(ya, list[0].Lon, list[0].Lat);
  EXPECT_EQ(m.LabelBoxes(1)[0].Box.Left, first.x() - 24);
  const QPoint p3 = mapdraw::GeoToScreen(ya, list[3].Lon, list[3].Lat);
  const TBounds& b3 = m.LabelBoxes(1)[3].Box;
  EXPECT_TRUE(b3.Top != p3.y() - 24 || b3.Left != p3.x() - 24);
  // Its marker shows as a dot over whatever box lies there.
  EXPECT_EQ(ya.Surface.Pixel(p3.x(), p3.y()), mapdraw::clRed);
  EXPECT_EQ(ya.Surface.Pixel(p3.x() - 3, p3.y()), mapdraw::clBlack);

  // A click on a moved box picks its technician.
  clock_->Advance(1000);
  Click(m, {ya.Bounds.Left + 1 + b3.Left + 10, ya.Bounds.Top + 1 + b3.Top + 10});
  EXPECT_EQ(m.SelectedTechnician(), list[3].Name);

  // And off again.
  clock_->Advance(1000);
  Click(m, {600, 600}, Qt::RightButton);
  EXPECT_TRUE(m.LabelsApartItem()->isChecked());
  QTest::mouseClick(m.PopupMenu(), Qt::LeftButton, {},
                    m.PopupMenu()->actionGeometry(m.LabelsApartItem()).center());
  EXPECT_FALSE(m.LabelsApart());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(overlaps(), 6);
}

TEST(MapLabelPlacement, FreeBoxesStayAndCoveredOnesMoveToTheNearestFreePlace) {
  using mapdraw::Overlap;
  using mapdraw::PlaceApart;
  const TBounds a{0, 0, 100, 48}, far{500, 500, 600, 548};
  std::vector<TBounds> boxes = {a, far, a, a};
  const auto o = PlaceApart(boxes);
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].dx, 0);
  EXPECT_EQ(o[0].dy, 0);
  EXPECT_EQ(o[1].dx, 0);  // overlaps nothing
  EXPECT_EQ(o[1].dy, 0);
  EXPECT_EQ(o[2].dx, 0);  // straight below first
  EXPECT_EQ(o[2].dy, 52);
  EXPECT_EQ(o[3].dy, -52);  // then straight above
  for (size_t i = 0; i < boxes.size(); ++i) {
    boxes[i] = TBounds{boxes[i].Left + o[i].dx, boxes[i].Top + o[i].dy, boxes[i].Right + o[i].dx,
                       boxes[i].Bottom + o[i].dy};
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(boxes[i], boxes[j])) << i << " " << j;
  }
  EXPECT_TRUE(Overlap(a, TBounds{99, 47, 200, 200}));
  EXPECT_FALSE(Overlap(a, TBounds{100, 0, 200, 48}));
}

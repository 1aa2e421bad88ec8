// The technicians list beside the map: its rows follow the replay, and a click
// or the arrow keys on a row bring the technician's label to the middle of the
// current map screen, framed.
#include "app/teh_list.h"

#include <QScrollBar>
#include <QTest>

#include "map/technician_label.h"
#include "teh_fixture.h"

namespace teh {
namespace {

QString Q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

TEST_F(TehTest, TechniciansListFollowsTheReplayAndMovesTheMap) {
  Make();
  map_->SetShowTechnicians(true);
  TTehList list(map_.get());
  on_technicians_ = [&] { list.Fill(); };
  LoadObjects({{5, "Банк", "Центральный", "ул. Ленина, 1", 37.62, 55.75},
               {7, "Склад", "Северный", "пр. Мира, 20", 37.64, 55.80}});
  PutHistory({
      {kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
      {kHistWorkStarted, 10, 15, 99, "Гараж", "Сидоров", "Заявка"},
      {kHistWorkStarted, 10, 20, 7, "Склад", "Кузнецов", "Монтаж"},
      {kHistWorkEnded2, 11, 5, 7, "Склад", "Кузнецов", "Монтаж"},
  });
  page_->Timer1Timer();
  ASSERT_EQ(list.topLevelItemCount(), 3);
  struct Row {
    const char* name;
    const char* status;
    const char* object;
  } rows[] = {{"Иванов", "На объекте(Монтаж)", "5 Банк"},
              {"Сидоров", "На объекте(Заявка)", "99 Гараж"},
              {"Кузнецов", "В дороге(Монтаж)", "7 Склад"}};
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* row = list.topLevelItem(i);
    EXPECT_EQ(row->text(TTehList::kName), Q(rows[i].name));
    EXPECT_EQ(row->text(TTehList::kStatus), Q(rows[i].status));
    EXPECT_EQ(row->text(TTehList::kObject), Q(rows[i].object));
    // The clock stands at 12:00: the same time texts as the labels.
    EXPECT_EQ(row->text(TTehList::kTime), QString::fromStdString(mapdraw::TimeText(
                                              Technicians()[static_cast<size_t>(i)], 720)));
  }
  EXPECT_EQ(list.topLevelItem(2)->text(TTehList::kTime), Q("00:55(00:45)"));

  list.resize(280, 400);
  list.show();
  const int zoom = Screen(1).Zoom;
  auto shows = [&](const char* name, double lon, double lat, int framed_boxes = 1) {
    SCOPED_TRACE(name);
    EXPECT_EQ(map_->SelectedTechnician(), plat::Utf8ToCp1251(name));
    EXPECT_EQ(Screen(1).CenterLon, lon);
    EXPECT_EQ(Screen(1).CenterLat, lat);
    EXPECT_EQ(Screen(1).Zoom, zoom);
    // Framed as a click on the map frames it: the heavier frame at 3 pixels
    // outside the label box.
    const std::string n = plat::Utf8ToCp1251(name);
    int framed = 0;
    for (const TDrawMap::TLabelBox& b : map_->LabelBoxes(1)) {
      if (b.Name != n) continue;
      ++framed;
      EXPECT_EQ(Screen(1).Surface.Pixel(b.Box.Left - 3, b.Box.Top + 24), mapdraw::clBlack);
    }
    EXPECT_EQ(framed, framed_boxes);
  };
  const double kuz_lon = static_cast<float>(37.64), kuz_lat = static_cast<float>(55.80);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    list.visualItemRect(list.topLevelItem(2)).center());
  shows("Кузнецов", kuz_lon, kuz_lat);
  // Saved as a pan is.
  {
    TGFDataS f(wd_, "default.scr");
    ASSERT_TRUE(f.Load());
    const int ya = f.FindGroup("ya");
    EXPECT_FLOAT_EQ(f.GetSingle(ya, f.FindPar(ya, "CLon"), 0), static_cast<float>(kuz_lon));
  }
  // The keyboard: Сидоров's object has no place on the map, so he is only
  // picked; Иванов's label comes to the middle.
  QTest::keyClick(&list, Qt::Key_Up);
  shows("Сидоров", kuz_lon, kuz_lat, 0);  // his label lies far off the screen
  QTest::keyClick(&list, Qt::Key_Up);
  shows("Иванов", static_cast<float>(37.62), static_cast<float>(55.75));

  // The next replay keeps the operator's row and does not move the map.
  ChangePlace(*map_, 1, [](TDrawMap::TScreenPlace& p) { p.CenterLon += 0.01; });
  PutHistory({{kHistWorkStarted, 8, 0, 7, "Склад", "Петров", "Заявка"},
              {kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"}});
  page_->Timer1Timer();
  ASSERT_EQ(list.topLevelItemCount(), 2);
  ASSERT_NE(list.currentItem(), nullptr);
  EXPECT_EQ(list.currentItem()->text(TTehList::kName), Q("Иванов"));
  EXPECT_EQ(Screen(1).CenterLon, static_cast<float>(37.62) + 0.01);
  // The time column moves on with the clock.
  clock_->Advance(60000);
  list.RefreshTimes();
  EXPECT_EQ(list.topLevelItem(1)->text(TTehList::kTime), Q("03:01"));
}

// The panel is 280 pixels wide at every window size: the four columns share
// it without a sideways scroll bar, the time is never cut, a text too long
// for its column goes on to a second line and is cut there with an ellipsis,
// and the row's tooltip holds it whole.
TEST_F(TehTest, TechniciansListColumnsFitThePanel) {
  const struct {
    const char* window;
    int height, rows;
  } cases[] = {
      {"1366x768", 690, 6}, {"1366x768", 690, 40}, {"1920x1080", 1000, 6}, {"1920x1080", 1000, 40}};
  Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + ", " + std::to_string(c.rows) + " rows");
    std::vector<stru_tehnik>& techs = map_->Technicians(1);
    techs.clear();
    for (int i = 0; i < c.rows; ++i) {
      stru_tehnik t;
      t.Name = plat::Utf8ToCp1251("Константинопольский ") + std::to_string(i);
      t.Status = plat::Utf8ToCp1251(i % 2 ? "В дороге" : "На объекте");
      t.WorkKind = plat::Utf8ToCp1251("Обменный фонд");
      t.Line2 = std::to_string(100000 + i) + plat::Utf8ToCp1251(" Торговый центр \"Мега\"");
      t.Line3 = plat::Utf8ToCp1251("Приволжский - ул. Академика Сахарова, д. 12");
      t.StartMinute = 480;
      t.EndMinute = 600;
      techs.push_back(t);
    }
    TTehList list(map_.get());
    list.resize(280, c.height);
    list.show();
    list.Fill();
    QCoreApplication::processEvents();
    int sum = 0;
    for (int col = 0; col < TTehList::kColumns; ++col) {
      EXPECT_GE(list.columnWidth(col), 40) << col;
      sum += list.columnWidth(col);
    }
    EXPECT_LE(sum, list.viewport()->width());
    EXPECT_GE(sum, list.viewport()->width() - 4) << "the room is used";
    EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);
    const QFontMetrics fm(list.font());
    for (int r = 0; r < list.topLevelItemCount(); ++r) {
      QTreeWidgetItem* row = list.topLevelItem(r);
      // The time is never cut: on the way its second value goes on a line
      // of its own.
      const QString time = row->text(TTehList::kTime);
      for (const QString& line : {time.left(time.indexOf('(')), time.mid(time.indexOf('('))})
        EXPECT_LT(fm.horizontalAdvance(line), list.columnWidth(TTehList::kTime) - 6)
            << line.toStdString();
      for (int col = 0; col < TTehList::kColumns; ++col)
        EXPECT_TRUE(row->toolTip(col).contains(row->text(col))) << r << "," << col;
      EXPECT_TRUE(row->toolTip(0).contains(Q("Приволжский - ул. Академика Сахарова, д. 12")));
    }
    // The cut texts really are longer than their columns here.
    EXPECT_GT(fm.horizontalAdvance(list.topLevelItem(0)->text(TTehList::kObject)),
              list.columnWidth(TTehList::kObject));
  }
}

// One selection both ways: a label clicked on the map makes its row current
// (the map stays where it is), a click on the map's empty ground leaves no
// row, a row clicked picks the label.
TEST_F(TehTest, TechniciansListFollowsPicksOnTheMap) {
  Make();
  map_->SetShowTechnicians(true);
  map_->show();
  TTehList list(map_.get());
  on_technicians_ = [&] { list.Fill(); };
  LoadObjects({{5, "Банк", "Центральный", "ул. Ленина, 1", 37.6173, 55.7558},
               {7, "Склад", "Северный", "пр. Мира, 20", 37.6273, 55.7508}});
  PutHistory({{kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
              {kHistWorkStarted, 10, 20, 7, "Склад", "Кузнецов", "Монтаж"}});
  page_->Timer1Timer();
  list.resize(280, 400);
  list.show();
  map_->RebuildScreen(1);
  const stru_ya& ya = Screen(1);
  auto click_map = [&](QPoint p) {
    clock_->Advance(1000);  // never a double click
    QTest::mousePress(map_.get(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(map_.get(), Qt::LeftButton, {}, p);
  };
  auto on_label = [&](const char* name) {
    for (const TDrawMap::TLabelBox& b : map_->LabelBoxes(1))
      if (b.Name == plat::Utf8ToCp1251(name))
        return QPoint(ya.Bounds.Left + 1 + b.Box.Left + 60, ya.Bounds.Top + 1 + b.Box.Top + 10);
    ADD_FAILURE() << name << " has no label";
    return QPoint();
  };
  const double lon = ya.CenterLon;
  for (const char* name : {"Кузнецов", "Иванов"}) {
    SCOPED_TRACE(name);
    click_map(on_label(name));
    EXPECT_EQ(map_->SelectedTechnician(), plat::Utf8ToCp1251(name));
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->text(TTehList::kName), Q(name));
    EXPECT_TRUE(list.currentItem()->isSelected());
    EXPECT_EQ(ya.CenterLon, lon) << "the map does not move for its own pick";
  }
  click_map({5 + 30, ya.Bounds.Bottom - 30});
  EXPECT_TRUE(map_->SelectedTechnician().empty());
  EXPECT_TRUE(list.selectedItems().isEmpty());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    list.visualItemRect(list.topLevelItem(1)).center());
  EXPECT_EQ(map_->SelectedTechnician(), plat::Utf8ToCp1251("Кузнецов"));
  EXPECT_EQ(map_->LabelBoxes(1).back().Name, map_->SelectedTechnician()) << "drawn on top";
}

}  // namespace
}  // namespace teh

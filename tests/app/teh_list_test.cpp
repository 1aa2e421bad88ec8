// The technicians list beside the map: its rows follow the replay, and a click
// or the arrow keys on a row bring the technician's label to the middle of the
// current map screen, framed.
#include "app/teh_list.h"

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
  map_->ShowTechnicians = true;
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
    EXPECT_EQ(map_->SelectedTechnician, plat::Utf8ToCp1251(name));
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
  Screen(1).CenterLon += 0.01;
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

}  // namespace
}  // namespace teh

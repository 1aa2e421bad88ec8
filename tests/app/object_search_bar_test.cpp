// The search line of the technicians page through its real widgets: Ctrl+F
// over the map, typing, Enter; the map centred at zoom 16 or more and the
// place marked; an object without coordinates marked and not gone to.
#include "app/object_search_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "app/qtext.h"
#include "teh_fixture.h"
#include "tests/support/qt_wait.h"

namespace teh {
namespace {

using testsupport::WaitUntilQt;

class ObjectSearchBarTest : public TehTest {
 protected:
  void SetUp() override {
    TehTest::SetUp();
    Make(800, 600, 37.6173, 55.7558, 15);
    LoadObjects({
        {4441, "Магазин «Ёлочка»", "Вахитовский", "ул. Баумана, 5", 49.12, 55.79},
        {17, "Склад без места", "Советский", "ул. Пушкина, 1", 0, 0},
        {300, "Кафе «Огонёк»", "Центр", "ул. Ёлочная, 3", 49.13, 55.8},
    });
    page_->ObjectsChanged();
    bar_ = page_->ObjectSearch();
    ASSERT_NE(bar_, nullptr);
    map_->show();
    map_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(map_.get()));
  }

  // Types into the line (after what is there) and waits for the answer to
  // the whole text: answers to the keystrokes before it are dropped unshown.
  void Type(const char* utf8) {
    const int64_t before = bar_->Answers();
    // One key a character, Cyrillic ones included (keyClicks knows Latin only).
    for (const QChar ch : QString::fromUtf8(utf8))
      QTest::sendKeyEvent(QTest::Click, bar_->Line(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    ASSERT_TRUE(WaitUntilQt([&] { return bar_->Answers() > before; }, testsupport::kWaitMs,
                            "the answer to the query"));
  }

  void ClearLine() {
    bar_->Line()->selectAll();
    QTest::keyClick(bar_->Line(), Qt::Key_Delete);
  }

  std::vector<int32_t> Numbers() const {
    std::vector<int32_t> n;
    for (const objsearch::TObjectMatch& m : bar_->Matches()) n.push_back(m.Number);
    return n;
  }

  int SavedZoom() {
    const int g = screen_.FindGroup("ya");
    return screen_.GetInteger(g, screen_.FindPar(g, "CZ"), 0);
  }

  TObjectSearchBar* bar_ = nullptr;
};

TEST_F(ObjectSearchBarTest, CtrlFTypeEnterCentresAndMarks) {
  EXPECT_FALSE(bar_->isVisible());
  QTest::keyClick(map_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(bar_->isVisible());
  EXPECT_TRUE(bar_->Line()->hasFocus());
  // The line fits inside the map.
  EXPECT_TRUE(map_->rect().contains(bar_->geometry()));

  Type("ёлоч");
  ASSERT_TRUE(WaitUntilQt(
      [&] {
        return Numbers() == std::vector<int32_t>{4441, 300};
      },
      testsupport::kWaitMs, "the name match before the address match"));
  EXPECT_TRUE(bar_->List()->isVisible());
  EXPECT_EQ(bar_->List()->count(), 2);

  QTest::keyClick(bar_->Line(), Qt::Key_Return);
  const stru_ya& ya = Screen(map_->CurrentScreen());
  EXPECT_NEAR(ya.CenterLon, 49.12, 1e-4);
  EXPECT_NEAR(ya.CenterLat, 55.79, 1e-4);
  EXPECT_EQ(ya.Zoom, 16);
  EXPECT_EQ(SavedZoom(), 16) << "the screen file keeps the new view";
  const TDrawMap::TPlaceMark* mark = map_->PlaceMark();
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->HasPlace);
  EXPECT_EQ(plat::Cp1251ToUtf8(mark->Text), "4441 Магазин «Ёлочка»");
  // The ring is on the screen's picture, around the place.
  const QPoint at = map_->GeoToScreenPixel(map_->CurrentScreen(), 49.12, 55.79);
  const QColor ring = ya.Surface.Image.pixelColor(at.x() + 17, at.y());
  EXPECT_GT(ring.red(), 0xA0);
  EXPECT_LT(ring.green(), 0x50);
  EXPECT_FALSE(bar_->List()->isVisible()) << "the list no longer covers the map";

  // Down brings the list back; the second match is the address match.
  QTest::keyClick(bar_->Line(), Qt::Key_Down);
  EXPECT_TRUE(bar_->List()->isVisible());
  QTest::keyClick(bar_->Line(), Qt::Key_Down);
  QTest::keyClick(bar_->Line(), Qt::Key_Return);
  EXPECT_NEAR(Screen(map_->CurrentScreen()).CenterLon, 49.13, 1e-4);
  EXPECT_EQ(Screen(map_->CurrentScreen()).Zoom, 16) << "a zoom already at 16 stays";

  QTest::keyClick(bar_->Line(), Qt::Key_Escape);
  EXPECT_FALSE(bar_->isVisible());
}

TEST_F(ObjectSearchBarTest, WithoutCoordinatesMarkedAndNotCentred) {
  bar_->Open();
  Type("17");
  ASSERT_TRUE(WaitUntilQt([&] { return Numbers() == std::vector<int32_t>{17}; }));
  EXPECT_FALSE(bar_->Matches()[0].HasPlace);
  EXPECT_TRUE(bar_->List()->item(0)->text().contains(QW("нет координат")));

  const stru_ya before = Screen(map_->CurrentScreen());
  QTest::keyClick(bar_->Line(), Qt::Key_Return);
  const stru_ya& after = Screen(map_->CurrentScreen());
  EXPECT_EQ(after.CenterLon, before.CenterLon);
  EXPECT_EQ(after.CenterLat, before.CenterLat);
  EXPECT_EQ(after.Zoom, before.Zoom);
  const TDrawMap::TPlaceMark* mark = map_->PlaceMark();
  ASSERT_NE(mark, nullptr);
  EXPECT_FALSE(mark->HasPlace);
  EXPECT_NE(plat::Cp1251ToUtf8(mark->Text).find("нет координат"), std::string::npos);

  // The next query ends the mark.
  ClearLine();
  EXPECT_EQ(map_->PlaceMark(), nullptr);
  Type("нет такого");
  ASSERT_TRUE(WaitUntilQt([&] { return bar_->Note()->isVisible(); }));
  EXPECT_TRUE(bar_->Matches().empty());
  EXPECT_EQ(bar_->Note()->text(), QW("Ничего не найдено"));
}

TEST_F(ObjectSearchBarTest, FollowsTheTable) {
  bar_->Open();
  Type("склад");
  ASSERT_TRUE(WaitUntilQt([&] { return Numbers() == std::vector<int32_t>{17}; }));
  LoadObjects({{5, "Склад новый", "", "ул. Новая, 1", 49.2, 55.7}});
  page_->ObjectsChanged();
  ASSERT_TRUE(WaitUntilQt([&] { return Numbers() == std::vector<int32_t>{5}; },
                          testsupport::kWaitMs, "the open list following the reloaded table"));
}

}  // namespace
}  // namespace teh

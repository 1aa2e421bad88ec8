// The day on a time line: the page at a past minute shows the technicians
// replayed up to that minute, the list and labels count to it, and "Сейчас"
// brings back exactly the live state, which follows the history again. The
// line's widgets (handle, keys, the button, the map's badge) drive the page.
#include "app/time_line.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "teh_fixture.h"

namespace teh {
namespace {

// The day so far; the fake clock stands at 12:00.
std::vector<Ev> Morning() {
  return {
      {kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
      {kHistWorkStarted, 9, 30, 7, "Склад", "Петров", "Заявка"},
      {kHistWorkEnded2, 10, 0, 5, "Банк", "Иванов", "Монтаж"},
  };
}

std::vector<std::string> Statuses(const std::vector<stru_tehnik>& list) {
  std::vector<std::string> s;
  for (const stru_tehnik& t : list) s.push_back(plat::Cp1251ToUtf8(t.Name + " " + t.Status));
  return s;
}

TEST_F(TehTest, PageAtAMinuteThenLiveAgainFollowingNewEvents) {
  Make();
  LoadObjects(TwoObjects());
  int filled = 0;
  on_technicians_ = [&] { ++filled; };
  std::vector<Ev> day = Morning();
  PutHistory(day);
  page_->Timer1Timer();
  const std::vector<stru_tehwork> live = page_->TehWork();
  EXPECT_EQ(page_->FirstMinute(), 540);
  EXPECT_EQ(Statuses(Technicians()),
            (std::vector<std::string>{"Иванов В дороге", "Петров На объекте"}));

  // A minute chosen while the objects are being indexed again waits for them.
  index_ready_ = false;
  page_->ShowMinute(9 * 60 + 45);
  EXPECT_EQ(Statuses(Technicians()),
            (std::vector<std::string>{"Иванов В дороге", "Петров На объекте"}));
  index_ready_ = true;
  page_->Timer1Timer();
  EXPECT_EQ(Statuses(Technicians()),
            (std::vector<std::string>{"Иванов На объекте", "Петров На объекте"}));
  EXPECT_EQ(map_->ClockMinute(), 585);
  EXPECT_EQ(map_->LabelMinute(), 585);
  EXPECT_EQ(filled, 2);       // the list beside the map followed
  page_->ShowMinute(9 * 60);  // the events of that very minute count
  EXPECT_EQ(Statuses(Technicians()), (std::vector<std::string>{"Иванов На объекте"}));
  page_->ShowMinute(8 * 60 + 59);
  EXPECT_TRUE(Technicians().empty());

  // The day goes on while the operator looks at the past: the past stays.
  page_->ShowMinute(9 * 60 + 45);
  day.push_back({kHistWorkEnded2, 11, 0, 7, "Склад", "Петров", "Заявка"});
  PutHistory(day);
  page_->Timer1Timer();
  EXPECT_EQ(Statuses(Technicians()),
            (std::vector<std::string>{"Иванов На объекте", "Петров На объекте"}));

  // "Сейчас": the whole history as it now is, as if the past was never shown.
  page_->ShowMinute(TTehPage::kLive);
  EXPECT_EQ(map_->ClockMinute(), -1);
  EXPECT_EQ(Statuses(Technicians()),
            (std::vector<std::string>{"Иванов В дороге", "Петров В дороге"}));
  day.pop_back();
  PutHistory(day);
  page_->Timer1Timer();
  EXPECT_EQ(page_->TehWork(), live);
  // ... and follows what comes next.
  day.push_back({kHistWorkStarted, 11, 30, 7, "Склад", "Сидоров", "Заявка"});
  PutHistory(day);
  page_->Timer1Timer();
  EXPECT_EQ(
      Statuses(Technicians()),
      (std::vector<std::string>{"Иванов В дороге", "Петров На объекте", "Сидоров На объекте"}));
}

TEST_F(TehTest, TimeLineHandleKeysAndNowButtonDriveThePage) {
  Make();
  LoadObjects(TwoObjects());
  PutHistory(Morning());
  page_->Timer1Timer();
  TTimeLine line(map_.get());
  line.OnMinute = [this](int minute) { page_->ShowMinute(minute); };
  line.Follow(page_->FirstMinute());
  line.resize(700, line.sizeHint().height());
  line.show();
  ASSERT_EQ(line.Begin(), 540);
  ASSERT_EQ(line.End(), 720);
  QWidget* scale = line.Scale();
  QLabel* badge = line.Badge();
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isHidden());
  EXPECT_FALSE(line.NowButton()->isEnabled());

  struct Step {
    Qt::Key key;
    int minute;  // the page's afterwards
  } steps[] = {
      {Qt::Key_Home, 540},
      {Qt::Key_Right, 541},
      {Qt::Key_PageUp, 601},
      {Qt::Key_Left, 600},
      {Qt::Key_PageDown, 540},
      {Qt::Key_Left, 540},
      {Qt::Key_End, TTehPage::kLive},
      {Qt::Key_Left, 719},
      {Qt::Key_Right, TTehPage::kLive},
  };
  for (const Step& s : steps) {
    QTest::keyClick(scale, s.key);
    EXPECT_EQ(page_->Minute(), s.minute) << "key " << s.key;
    EXPECT_EQ(line.Minute(), s.minute);
    const bool past = s.minute != TTehPage::kLive;
    EXPECT_EQ(badge->isHidden(), !past);
    EXPECT_EQ(line.NowButton()->isEnabled(), past);
    if (past) {
      EXPECT_TRUE(badge->text().contains(TTimeLine::MinuteText(s.minute)));
    }
  }

  // The mouse: a press in the middle of the day, a drag to the right end.
  const int y = scale->height() / 2;
  QTest::mousePress(scale, Qt::LeftButton, {}, QPoint(scale->width() / 2, y));
  const int middle = page_->Minute();
  EXPECT_NEAR(middle, 630, 2);
  EXPECT_EQ(Statuses(Technicians()),
            (std::vector<std::string>{"Иванов В дороге", "Петров На объекте"}));
  QMouseEvent drag(QEvent::MouseMove, QPointF(scale->width() - 1, y),
                   scale->mapToGlobal(QPointF(scale->width() - 1, y)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(scale, &drag);
  QTest::mouseRelease(scale, Qt::LeftButton, {}, QPoint(scale->width() - 1, y));
  EXPECT_EQ(page_->Minute(), TTehPage::kLive);

  // "Сейчас" from the past.
  const std::vector<stru_tehwork> live = page_->TehWork();
  QTest::keyClick(scale, Qt::Key_Home);
  ASSERT_NE(page_->TehWork(), live);
  QTest::mouseClick(line.NowButton(), Qt::LeftButton);
  EXPECT_EQ(page_->Minute(), TTehPage::kLive);
  EXPECT_EQ(page_->TehWork(), live);
  EXPECT_TRUE(badge->isHidden());
}

}  // namespace
}  // namespace teh

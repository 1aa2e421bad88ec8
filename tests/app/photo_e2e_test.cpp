// The workstation against the stand-in server with its demo data, on loopback:
// log in through the dialog, load the tables, see the first photo, and work the
// page: a record moved into the object's photos and one deleted come back from
// the server as table updates. Both programs, svcdesk and svcphoto.
//
// With SVCDESK_PHOTO_SCREENSHOT=file.png the window is saved once the photo
// shows (the README's picture is taken this way under Xvfb).
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/login_dialog.h"
#include "app/login_loop.h"
#include "app/main_window.h"
#include "app/photo_description_dialog.h"
#include "app/photo_image.h"
#include "app/photo_page.h"
#include "app/setup_ini.h"
#include "app/splash.h"
#include "app/string_grid.h"
#include "fixtures.h"
#include "foundation/json.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/inifile.h"
#include "server/log.h"
#include "server/server.h"
#include "tests/support/files.h"
#include "tests/support/stand_in_server.h"

namespace {

using apptest::WaitFor;

int Count(TBaseClient& t) {
  TBaseClient::TableLock lock(t);
  return t.Count();
}

class PhotoEndToEnd : public apptest::WorkDirTest,
                      public ::testing::WithParamInterface<TForm1::Kind> {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    server_ = testsupport::StartStandIn(testsupport::DemoOptions(dir_ / "server", 300));
    ASSERT_TRUE(server_);
    const char* key = GetParam() == TForm1::Kind::Desk ? "PortU" : "Port";
    testsupport::WriteFile(dir_ / "setup.ini", testsupport::SetupIni(server_->port(), key));
  }
  void TearDown() override {
    form2_.reset();
    form_.reset();
    server_.reset();
    WorkDirTest::TearDown();
  }

  std::unique_ptr<srv::Server> server_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<TForm2> form2_;
};

TEST_P(PhotoEndToEnd, LogInLoadShowAndWorkThePhotos) {
  form_ = std::make_unique<TForm1>(GetParam());
  bool answered = false;
  ASSERT_TRUE(apptest::CreateLoggedInAsDemo(*form_, answered))
      << "log-in or table loading did not finish";
  EXPECT_TRUE(answered);
  form2_ = std::make_unique<TForm2>(form_.get());
  form_->SetForm2(form2_.get());
  form_->show();
  EXPECT_EQ(plat::IniFile(Dir() + "setup.ini").ReadString("Main", "UserDefault", ""), "demo");

  TPhotoPage& page = *apptest::FormControls(*form_).PhotoPage;
  const apptest::PhotoPageControls ui(page);
  TBaseClient& mob = *form_->Table("mobphoto");
  TBaseClient& photo = *form_->Table("photo");
  ASSERT_TRUE(WaitFor([&] { return !page.PageState().MobPhotoIdx.empty(); }, 15000));
  EXPECT_EQ(static_cast<int>(page.PageState().MobPhotoIdx.size()), Count(mob));
  EXPECT_EQ(
      apptest::FormControls(*form_).Label2->text(),
      QString::fromUtf8("Фотографии ") + QString::number(page.PageState().MobPhotoIdx.size()));
  ASSERT_FALSE(page.PageState().PhotoIdx.empty());
  ASSERT_TRUE(WaitFor([&] { return !ui.Image1->Picture().isNull(); }, 15000))
      << "the first photo did not arrive";

  if (const char* shot = std::getenv("SVCDESK_PHOTO_SCREENSHOT")) {
    if (GetParam() == TForm1::Kind::Desk) {
      // SVCDESK_PHOTO_SCREENSHOT_SIZE=1366x768: the window at that size.
      QSize size(1504, 883);
      if (const char* wh = std::getenv("SVCDESK_PHOTO_SCREENSHOT_SIZE")) {
        const QStringList p = QString::fromLatin1(wh).split(QLatin1Char('x'));
        if (p.size() == 2) size = QSize(p[0].toInt(), p[1].toInt());
      }
      form_->setWindowState(Qt::WindowNoState);
      form_->resize(size);
      QApplication::processEvents();
      // The picture for the new size comes from the worker.
      WaitFor([&] { return ui.Image1->AtDrawnSize(); }, 5000);
      EXPECT_TRUE(form_->grab().save(QString::fromLocal8Bit(shot)));
    }
  }

  // Find a record whose object exists and move it into the object's photos.
  int row = 0;
  for (int r = 1; r <= static_cast<int>(page.PageState().MobPhotoIdx.size()); ++r) {
    apptest::ClickRow(*ui.StringGrid1, r);
    if (page.PageState().n_absObj != -1 && !page.PageState().PhotoIdx.empty()) {
      row = r;
      break;
    }
  }
  ASSERT_GT(row, 0) << "no demo photo belongs to a known object";
  const int mob_before = Count(mob), photo_before = Count(photo);
  const size_t files = page.PageState().PhotoIdx.size();
  apptest::AnswerNextDialog([&](QDialog*) {
    const apptest::Form2Controls f2(*form2_);
    f2.Edit2->setText(QString::fromUtf8("Проверено"));
    f2.Button1->click();
  });
  QTest::mouseClick(ui.BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Count(mob) == mob_before - 1 &&
               Count(photo) == photo_before + static_cast<int>(files) &&
               static_cast<int>(page.PageState().MobPhotoIdx.size()) == mob_before - 1;
      },
      15000))
      << "mobphoto " << Count(mob) << " photo " << Count(photo);
  {
    TBaseClient::TableLock lock(photo);
    bool found = false;
    for (int v = 1; v <= photo.Count(); ++v) {
      if (photo.FieldAsString("desc", v) == plat::Utf8ToCp1251("Проверено")) found = true;
    }
    EXPECT_TRUE(found);
  }

  // Delete the next one.
  const int left = Count(mob);
  apptest::BoxSeen seen;
  apptest::AnswerNextBox(QMessageBox::Yes, &seen);
  QTest::mouseClick(ui.BitBtn3, Qt::LeftButton);
  ASSERT_TRUE(WaitFor(
      [&] { return static_cast<int>(page.PageState().MobPhotoIdx.size()) == left - 1; }, 15000));
  EXPECT_EQ(Count(mob), left - 1);

  // The server saw the commands; svcphoto's carry no "user".
  int changes = 0;
  for (const std::string& c : server_->ReceivedCommands()) {
    std::string command = GetValueFromJSON(c, "command");
    if (command != "netadddatadatabase" && command != "netdeletedatadatabase") continue;
    ++changes;
    EXPECT_EQ(c.find("\"user\":") != std::string::npos, GetParam() == TForm1::Kind::Desk) << c;
  }
  EXPECT_EQ(changes, static_cast<int>(files) + 2);
}

std::vector<int> NAbsOf(TBaseClient& t) {
  TBaseClient::TableLock lock(t);
  std::vector<int> out;
  for (int v = 1; v <= t.Count(); ++v) out.push_back(t.FieldAsInteger("n_abs", v));
  return out;
}

// Another workstation deletes a sending through the server while this
// operator's confirmation is open: "Да" deletes the sending the operator chose,
// and only it, although the list was rebuilt under the box.
TEST_P(PhotoEndToEnd, DeleteConfirmedWhileAnotherSendingGoesDeletesTheChosenOne) {
  form_ = std::make_unique<TForm1>(GetParam());
  bool answered = false;
  ASSERT_TRUE(apptest::CreateLoggedInAsDemo(*form_, answered));
  form_->show();
  TPhotoPage& page = *apptest::FormControls(*form_).PhotoPage;
  const apptest::PhotoPageControls ui(page);
  TBaseClient& mob = *form_->Table("mobphoto");
  ASSERT_TRUE(WaitFor([&] { return page.PageState().MobPhotoIdx.size() >= 6; }, 15000));
  const int before = static_cast<int>(page.PageState().MobPhotoIdx.size());
  const std::vector<int> all = NAbsOf(mob);
  auto nabs_at_row = [&](int r) {
    TBaseClient::TableLock lock(mob);
    return mob.FieldAsInteger("n_abs", page.PageState().MobPhotoIdx[r - 1]);
  };
  TStringGrid& grid = *ui.StringGrid1;
  const QRect cell = grid.visualRect(grid.model()->index(4, 2));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(grid.Row(), 5);
  const int chosen = nabs_at_row(5), other = nabs_at_row(1);

  apptest::BoxSeen seen;
  bool rebuilt = false;
  apptest::AnswerNextModalIf(
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
      [&](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        seen.text = box->text();
        ASSERT_TRUE(server_->DeleteRecord("mobphoto", other));
        rebuilt = WaitFor(
            [&] { return static_cast<int>(page.PageState().MobPhotoIdx.size()) == before - 1; },
            15000);
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
      });
  QTest::mouseClick(ui.BitBtn3, Qt::LeftButton);
  EXPECT_EQ(seen.text, QString::fromUtf8("Вы действительно хотите удалить эту запись?"));
  ASSERT_TRUE(rebuilt) << "the list was not rebuilt while the box was open";
  ASSERT_TRUE(WaitFor([&] { return Count(mob) == before - 2; }, 15000));
  std::vector<int> expected;
  for (int n : all)
    if (n != chosen && n != other) expected.push_back(n);
  std::vector<int> left = NAbsOf(mob);
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  int deletions = 0;
  for (const std::string& c : server_->ReceivedCommands()) {
    if (GetValueFromJSON(c, "command") != "netdeletedatadatabase") continue;
    ++deletions;
    EXPECT_EQ(GetValueFromJSON(c, "n_abs"), std::to_string(chosen)) << c;
  }
  EXPECT_EQ(deletions, 1);
}

// The real link against the server: a wrong password is refused, the next
// attempt with the right one logs in and loads the tables.
TEST_P(PhotoEndToEnd, RefusalThenLogIn) {
  form_ = std::make_unique<TForm1>(GetParam());
  form_->FormCreateBeforeLogin();
  TSetupIni ini(Dir());
  TLoginLink link = LoginLinkOf(*form_->Link(), &form_->Base());
  TLoadState before = link.LoadState();
  EXPECT_EQ(before.table, "object");
  EXPECT_EQ(before.index, 1);
  EXPECT_EQ(before.count, 4);
  TLoginLoop loop(link, ini, plat::TickMs());
  TPasZas& d = *loop.Dialog();
  const apptest::LoginControls ui(d);
  auto run_until = [&](const std::function<bool()>& done, int timeout_ms) {
    return WaitFor(
        [&] {
          loop.Step(plat::TickMs());
          return done();
        },
        timeout_ms);
  };
  ui.MaskEdit2->setText(QStringLiteral("demo"));
  ui.MaskEdit1->setText(QStringLiteral("wrong"));
  ui.Button1->click();
  ASSERT_TRUE(
      run_until([&] { return ui.Label1->text() == QString::fromUtf8("Доступ запрещен"); }, 15000));
  EXPECT_TRUE(ui.MaskEdit1->text().isEmpty());
  EXPECT_EQ(ui.MaskEdit2->text(), "demo");
  EXPECT_TRUE(ui.Button1->isEnabled());
  EXPECT_FALSE(form_->Link()->Connect());

  ui.MaskEdit1->setText(QStringLiteral("demo"));
  ui.Button1->click();
  loop.Step(plat::TickMs());
  EXPECT_EQ(ui.Label1->text(), QString::fromUtf8("Соединение..."));
  TLoginLoop::Result r = TLoginLoop::kRunning;
  QStringList seen;
  // With SVCDESK_LOADING_SCREENSHOT=file.png the screen around the dialog and
  // the splash is saved, at a moment that shows bytes if one does.
  const char* loading_shot = std::getenv("SVCDESK_LOADING_SCREENSHOT");
  QPixmap shot;
  bool shot_has_bytes = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        r = loop.Step(plat::TickMs());
        const QString text = apptest::Child<QLabel>(*loop.Splash(), "Label1")->text();
        if (!text.isEmpty() && (seen.isEmpty() || seen.back() != text)) {
          seen << text;
          const bool bytes = text.contains(QLatin1Char(':'));
          if (loading_shot != nullptr && GetParam() == TForm1::Kind::Desk &&
              loop.Splash()->isVisible() && (shot.isNull() || (bytes && !shot_has_bytes))) {
            QApplication::processEvents();
            const QRect around = loop.Splash()
                                     ->frameGeometry()
                                     .united(loop.Dialog()->frameGeometry())
                                     .adjusted(-12, -12, 12, 12);
            shot = loop.Splash()->screen()->grabWindow(0, around.x(), around.y(), around.width(),
                                                       around.height());
            shot_has_bytes = bytes;
          }
        }
        return r != TLoginLoop::kRunning;
      },
      30000));
  if (loading_shot != nullptr && !shot.isNull()) {
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(loading_shot)));
  }
  EXPECT_EQ(r, TLoginLoop::kLoaded);
  // The splash named the tables as they came, in order. A loaded machine may
  // finish a small table between two looks, so the first text seen need not
  // be the first table's; the order never goes back.
  ASSERT_FALSE(seen.isEmpty());
  int last = 0;
  for (const QString& t : seen) {
    EXPECT_TRUE(t.startsWith(QString::fromUtf8("Загрузка базы - "))) << t.toStdString();
    const int open = t.indexOf(QLatin1Char('('));
    if (open < 0) continue;  // the line's bare start, once every table is in
    const int k = t.mid(open + 1).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GE(k, last) << seen.join(" | ").toStdString();
    EXPECT_TRUE(k >= 1 && k <= 4) << t.toStdString();
    last = k;
  }
  EXPECT_TRUE(link.LoadState().table.empty());
  EXPECT_EQ(Count(*form_->Table("object")), 300);
}

INSTANTIATE_TEST_SUITE_P(Programs, PhotoEndToEnd,
                         ::testing::Values(TForm1::Kind::Desk, TForm1::Kind::Photo),
                         [](const auto& info) {
                           return info.param == TForm1::Kind::Desk ? "svcdesk" : "svcphoto";
                         });

}  // namespace

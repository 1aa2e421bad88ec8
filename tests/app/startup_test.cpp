// Start-up of the main window: setup.ini defaults and keys, the screen-settings
// file created or repaired, the object index, the refresh event from another
// thread and the first message steps of the timer.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <thread>

#include "app/center.h"
#include "app/main_window.h"
#include "app/photo_page.h"
#include "app/string_grid.h"
#include "app/teh_list.h"
#include "app/teh_page.h"
#include "app/working_dir.h"
#include "fixtures.h"
#include "history/history.h"
#include "history/history_writer.h"
#include "link/delivery.h"
#include "link/link.h"
#include "map/drawmap.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/text1251.h"
#include "tests/support/qt_wait.h"

using apptest::Col;
using apptest::FillTable;

namespace {

// Each test gets a fresh working directory from WorkDirTest, reached as Dir() with a trailing
// separator or as dir_ for filesystem paths, so whatever a form writes there starts from nothing.
class StartupTest : public apptest::WorkDirTest {
 protected:
  std::string Ini(const std::string& section, const std::string& key) {
    return plat::IniFile(Dir() + "setup.ini").ReadString(section, key, "<none>");
  }
};

// The layout expected for 64 screens is "01" repeated 64 times, 128 characters in all. The repair
// test swaps in its own first four characters before substr(4).
std::string Layout64() {
  std::string s;
  for (int i = 0; i < 64; ++i) s += "01";
  return s;
}

// The desk kind starts in an empty directory, with no setup.ini and no screen file, and the test
// checks every default that FormCreateBeforeLogin fills in before any login.
TEST_F(StartupTest, NoSetupIniAndNoScreenFileGiveTheDefaults) {
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  EXPECT_EQ(f.windowTitle(), QString::fromUtf8("КПО Тамир 8 - Техническая служба"));
  EXPECT_EQ(f.dir(), Dir());
  EXPECT_EQ(f.host(), "127.0.0.1");
  EXPECT_EQ(f.port(), 9010);
  ASSERT_TRUE(f.Link());
  EXPECT_EQ(f.Link()->port(), 9010);
  EXPECT_EQ(f.Link()->host(), (std::vector<std::string>{"127.0.0.1"}));
  // The link id must equal this fixed text, so the comparison is exact rather than only checking
  // that some id is present.
  EXPECT_EQ(f.Link()->Id(), "7C3F0A52-6D1B-4E97-A0C4-93B5E27D6F10");

  // Tables in their order, each found by its name; one history of today.
  const std::vector<std::string> tables = {"object", "mobphoto", "photo", "zamech"};
  // Base() keeps the tables in creation order. Table(name) must return the very pointer held in
  // Base, and a near miss such as "objects" gives nullptr, not the closest match.
  ASSERT_EQ(f.Base().size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(f.Base()[i]->NameTable(), tables[i]);
    EXPECT_EQ(f.Table(tables[i]), f.Base()[i].get()) << tables[i];
  }
  EXPECT_EQ(f.Table("objects"), nullptr);
  ASSERT_EQ(f.Histories().size(), 1u);
  // The history name comes from plat::Now at start-up, so this comparison reads the same clock the
  // form used.
  EXPECT_EQ(f.Histories()[0]->Name, "hx8_" + plat::DateToYmd(plat::Now()));

  // setup.ini gets only DefaultScreen; the tile cache is made.
  EXPECT_EQ(Ini("Main", "DefaultScreen"), "default.scr");
  // Defaults are not written back to setup.ini: the port key stays absent, and only DefaultScreen
  // is stored.
  EXPECT_EQ(Ini("ServerHost", "PortU"), "<none>");
  ASSERT_NE(ui.DrawMap1, nullptr);
  // The tile cache lives under the working directory and is created on disk during start-up, not
  // on the first map request.
  EXPECT_EQ(ui.DrawMap1->TileCacheDir(), Dir() + "cache");
  EXPECT_TRUE(plat::DirectoryExists(Dir() + "cache"));
  EXPECT_FALSE(ui.DrawMap1->Working());
  EXPECT_TRUE(ui.DrawMap1->ShowFrames() && ui.DrawMap1->ShowTechnicians());
  EXPECT_TRUE(ui.DrawMap1->DefaultPhoto().empty());
  EXPECT_EQ(ui.DrawMap1->MapFrame(1).Kind, kMapKindTiles);

  // The screen file with its three groups.
  TGFDataS s(Dir(), "default.scr");
  ASSERT_TRUE(s.Load());
  // FindGroup returns a negative value for a missing group, which is why each index is checked to
  // be at least zero before use.
  int main = s.FindGroup("Main"), ya = s.FindGroup("ya"), path = s.FindGroup("Path");
  ASSERT_TRUE(main >= 0 && ya >= 0 && path >= 0);
  EXPECT_EQ(s.RecordCount(main), 1);
  EXPECT_EQ(s.GetString(main, s.FindPar(main, "TekScreen"), 0), Layout64());
  EXPECT_GE(s.FindPar(main, "ShowPark"), 0);
  EXPECT_EQ(s.RecordCount(ya), 64);
  // Record 63 is the last of the 64, so a zoom of 15 there shows that every record received the
  // default, not only the first.
  EXPECT_EQ(s.GetInteger(ya, s.FindPar(ya, "CZ"), 63), 15);
  EXPECT_GE(s.FindPar(ya, "NumberO"), 0);
  EXPECT_EQ(s.RecordCount(path), 4);
  // The map numbers its screens from 1 to 64, while the file's records run from 0 to 63. The same
  // offset appears as Screen(3) for record 2 in the repair test.
  for (int i = 1; i <= 64; ++i) {
    EXPECT_EQ(ui.DrawMap1->Screen(i).Zoom, 15) << i;
    EXPECT_EQ(ui.DrawMap1->Screen(i).MapIndex, 1) << i;
  }
  EXPECT_EQ(ui.DrawMap1->TekScreen(), Layout64());
}

TEST_F(StartupTest, OnlyPortUCountsForTheWorkstationAndOnlyPortForThePhotoProgram) {
  plat::IniFile ini(Dir() + "setup.ini");
  // Both Port and Address are set, so each program's choice of port key shows in its result.
  ini.WriteString("ServerHost", "Port", "9100");
  ini.WriteString("ServerHost", "Address", "127.0.0.1,127.0.0.2");
  {
    TForm1 f(TForm1::Kind::Desk);
    f.FormCreateBeforeLogin();
    EXPECT_EQ(f.port(), 9010);
    // The desk keeps the default port 9010 despite Port=9100, and it still takes both addresses
    // from the comma-separated list, in order.
    EXPECT_EQ(f.Link()->host(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  }
  // The desk form's screen file is removed and DefaultScreen is blanked, so the photo form can be
  // seen to create neither.
  std::filesystem::remove(dir_ / "default.scr");
  plat::IniFile(Dir() + "setup.ini").WriteString("Main", "DefaultScreen", "");
  {
    TForm1 f(TForm1::Kind::Photo);
    f.FormCreateBeforeLogin();
    const apptest::FormControls ui(f);
    EXPECT_EQ(f.port(), 9100);
    EXPECT_EQ(f.Link()->port(), 9100);
    // The photo program: no map, no history, no screen settings.
    EXPECT_EQ(ui.DrawMap1, nullptr);
    EXPECT_EQ(ui.SpeedButton2, nullptr);
    EXPECT_TRUE(f.Histories().empty());
    EXPECT_FALSE(plat::FileExists(Dir() + "default.scr"));
    EXPECT_EQ(Ini("Main", "DefaultScreen"), "");
    // Its change commands carry no "user".
    std::vector<std::string> sent;
    TBaseClient& photo = *f.Table("photo");
    // The photo table gets two fields and no rows, which is enough for Add and Post to build a
    // command.
    FillTable(photo, {{"numobj", 1, 4}, {"file", 2, 41}}, {});
    // The hook collects each outgoing command text instead of sending it, so its exact JSON can be
    // compared.
    photo.SetOnNetDataSend9([&](TBaseClient*, const std::string& t) { sent.push_back(t); });
    photo.Add();
    photo.FieldSetAsString("file", "a.jpg");
    // One Post gives exactly one command. Only the field that was set appears, numobj does not,
    // and no "user" key is added.
    photo.Post();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"photo\","
              "\"fields\":{\"file\":\"a.jpg\"}}");
  }
}

// An older screen file is built by hand, with only TekScreen in Main and four parameters in ya.
// Start-up must add what is missing and keep the values already there.
TEST_F(StartupTest, AnOlderScreenFileIsRepairedAndItsScreensKept) {
  plat::IniFile(Dir() + "setup.ini").WriteString("Main", "DefaultScreen", "old.scr");
  {
    TGFDataS s(Dir(), "old.scr");
    int main = s.AddGroup("Main");
    int tek = s.AddPar(main, "TekScreen", kGFString, 255);
    // kAppend creates the single Main record. The layout begins with "0102" instead of "0101", so
    // a kept layout can be told from a regenerated one.
    s.SetString(main, tek, TGFDataS::kAppend, "0102" + Layout64().substr(4));
    int ya = s.AddGroup("ya");
    int lon = s.AddPar(ya, "CLon", kGFSingle, 4), lat = s.AddPar(ya, "CLat", kGFSingle, 4);
    int cz = s.AddPar(ya, "CZ", kGFInteger, 4), maps = s.AddPar(ya, "Maps", kGFInteger, 4);
    for (int i = 0; i < 64; ++i) {
      // On each pass, kAppend on CLon creates record i, and the kCurrent writes fill that same
      // record. Record 2 gets its own centre and zoom 9, and every other record gets zoom 12.
      s.SetSingle(ya, lon, TGFDataS::kAppend, i == 2 ? 37.5f : 0.0f);
      s.SetSingle(ya, lat, TGFDataS::kCurrent, i == 2 ? 55.75f : 0.0f);
      s.SetInteger(ya, cz, TGFDataS::kCurrent, i == 2 ? 9 : 12);
      s.SetInteger(ya, maps, TGFDataS::kCurrent, 0);
    }
    ASSERT_TRUE(s.Save());
  }
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  // setup.ini names old.scr, so that file is repaired in place and default.scr is never created.
  EXPECT_FALSE(plat::FileExists(Dir() + "default.scr"));
  TGFDataS s(Dir(), "old.scr");
  ASSERT_TRUE(s.Load());
  int main = s.FindGroup("Main"), ya = s.FindGroup("ya"), path = s.FindGroup("Path");
  for (const char* name : {"ShowPark", "ShowPathNapr", "ShowPathTitle"}) {
    int p = s.FindPar(main, name);
    EXPECT_GE(p, 0) << name;
    // The added Main flags are stored as bytes with the value 0, and the map reads them as off.
    EXPECT_EQ(s.GetByte(main, p, 0), 0) << name;
  }
  ASSERT_GE(path, 0);
  // The Path group is created with four records, the same count a fresh file gets.
  EXPECT_EQ(s.RecordCount(path), 4);
  for (const char* name : {"NumberO", "NumberP", "Name", "Type"}) {
    EXPECT_GE(s.FindPar(path, name), 0) << name;
  }
  EXPECT_GE(s.FindPar(ya, "NumberO"), 0);
  // Record 2 still holds zoom 9, so adding NumberO to ya did not rewrite the existing records.
  EXPECT_EQ(s.GetInteger(ya, s.FindPar(ya, "CZ"), 2), 9);
  EXPECT_FALSE(ui.DrawMap1->ShowPark() || ui.DrawMap1->ShowPathNapr() ||
               ui.DrawMap1->ShowPathTitle());
  EXPECT_EQ(ui.DrawMap1->Screen(3).Zoom, 9);
  // Record 2's centre reaches the map as Screen(3) without change.
  EXPECT_DOUBLE_EQ(ui.DrawMap1->Screen(3).CenterLon, 37.5);
  EXPECT_DOUBLE_EQ(ui.DrawMap1->Screen(3).CenterLat, 55.75);
  EXPECT_EQ(ui.DrawMap1->Screen(4).Zoom, 12);
  // The hand-made layout prefix survives the repair.
  EXPECT_EQ(ui.DrawMap1->TekScreen().substr(0, 4), "0102");
}

// The 1504 x 883 window: centred where it fits with room for its caption,
// otherwise the whole available area, maximised.
TEST(ScreenFit, CentredWhenItFitsElseMaximisedToTheAvailableArea) {
  // Each case holds the window size, the screen's available area, and the expected geometry and
  // maximised flag.
  struct Case {
    QSize size;
    QRect area;
    QRect geometry;
    bool maximised;
  };
  // First case: x = (1920 - 1504) / 2 = 208 and y = (1050 - 883) / 2 = 83. Second case: the
  // offsets are added to the area's origin, giving 1920 + 208 = 2128 and 30 + 143 = 173. A height
  // of 900 already counts as too short for 883.
  const Case cases[] = {
      {{1504, 883}, {0, 0, 1920, 1050}, {208, 83, 1504, 883}, false},
      {{1504, 883}, {1920, 30, 1920, 1170}, {2128, 173, 1504, 883}, false},
      {{1504, 883}, {0, 0, 1366, 728}, {0, 0, 1366, 728}, true},    // laptop
      {{1504, 883}, {0, 0, 1600, 900}, {0, 0, 1600, 900}, true},    // no room for the caption
      {{1504, 883}, {0, 24, 1440, 876}, {0, 24, 1440, 876}, true},  // too narrow
  };
  for (const Case& c : cases) {
    // FitToArea is a pure function, so these cases need no real screen.
    TScreenFit f = FitToArea(c.size, c.area);
    EXPECT_EQ(f.geometry, c.geometry) << c.area.width() << "x" << c.area.height();
    EXPECT_EQ(f.maximised, c.maximised) << c.area.width() << "x" << c.area.height();
  }
}

// On the test's small screen the window opens maximised inside it, and the
// keyboard starts in the photo list: Down moves to the next sending and
// leaves the page where it is.
TEST_F(StartupTest, WindowFitsTheScreenAndTheArrowKeysMoveThroughTheSendings) {
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  // The third value in each row is the one Edit1 shows for the selected sending.
  apptest::FillMobPhoto(*f.Table("mobphoto"), {{"1", "100000", "15", "a", "one", "", "a.jpg"},
                                               {"2", "100001", "16", "b", "two", "", "b.jpg"},
                                               {"3", "100002", "17", "c", "three", "", "c.jpg"}});
  ui.PhotoPage->RefreshMobPhoto();
  f.show();
  f.activateWindow();
  // Focus is only real once the window is active, so the focus checks below would be unreliable
  // without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  const QRect area = f.screen()->availableGeometry();
  // The thresholds match the caption room that ScreenFit requires. On a screen large enough for
  // the window, the geometry is not asserted here.
  if (area.width() < 1504 + 20 || area.height() < 883 + 40) {
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(area.contains(f.geometry()))
        << f.geometry().width() << "x" << f.geometry().height();
  }
  // The keyboard starts in the photo list, not in some other control.
  ASSERT_EQ(QApplication::focusWidget(), apptest::Child<TStringGrid>(*ui.PhotoPage, "StringGrid1"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(ui.Notebook1->currentWidget(), ui.PhotoPage);
  // Down moves from row 1 to row 2, and Edit1 shows that row's "16" while Notebook1 stays on the
  // photo page.
  EXPECT_EQ(apptest::Child<TStringGrid>(*ui.PhotoPage, "StringGrid1")->Row(), 2);
  EXPECT_EQ(apptest::Child<QLineEdit>(*ui.PhotoPage, "Edit1")->text(), "16");
  // Back from the technicians' page the list has the keyboard again.
  QTest::mouseClick(ui.SpeedButton2, Qt::LeftButton);
  EXPECT_EQ(ui.Notebook1->currentWidget(), ui.TehPage);
  // SpeedButton2 shows the technicians' page and SpeedButton1 goes back to the photos, after which
  // focus must return to the grid.
  QTest::mouseClick(ui.SpeedButton1, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), apptest::Child<TStringGrid>(*ui.PhotoPage, "StringGrid1"));
}

// Any run of trailing separators collapses to one, one is added where none is present, and the
// root stays "/".
TEST(WorkingDirectory, EndsInExactlyOneSeparator) {
  EXPECT_EQ(WorkingDir("/srv/desk"), "/srv/desk/");
  EXPECT_EQ(WorkingDir("/srv/desk/"), "/srv/desk/");
  EXPECT_EQ(WorkingDir("/srv/desk//"), "/srv/desk/");
  EXPECT_EQ(WorkingDir("/"), "/");
}

TEST_F(StartupTest, ObjectIndexLaterRecordWinsAndRefreshesComeToTheMainThread) {
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  TBaseClient& obj = *f.Table("object");
  // Number 7 appears twice (ids 1 and 3). The number 1000000 and the number -3 both fall outside
  // the index's range.
  FillTable(obj,
            {{"name", 2, 21},
             {"addrcity", 2, 21},
             {"addrnp", 2, 21},
             {"address", 2, 21},
             {"number", 1, 4}},
            {{"1", "A", "", "", "", "7"},
             {"2", "B", "", "", "", "8"},
             {"3", "C", "", "", "", "7"},
             {"4", "D", "", "", "", "1000000"},
             {"5", "E", "", "", "", "-3"}});
  EXPECT_FALSE(f.ObjectIndexReady());
  // RefreshDataBase is called from another thread. join guarantees the call has returned before
  // the check, so an index built on that thread would already show.
  std::thread link_thread([&] { f.RefreshDataBase("object"); });
  link_thread.join();
  // Not on the calling thread: only once the main thread runs its events.
  EXPECT_FALSE(f.ObjectIndexReady());
  // WaitUntilQt processes Qt events until the condition holds or kWaitMs runs out, which lets the
  // queued refresh reach the main thread.
  ASSERT_TRUE(testsupport::WaitUntilQt([&] { return f.ObjectIndexReady(); }, testsupport::kWaitMs,
                                       "the object index"));
  // The index holds 1000000 slots, 0 to 999999, so neither 1000000 nor -3 has a slot.
  ASSERT_EQ(f.ObjectIndex().size(), 1000000u);
  // Number 7 maps to id 3, the later record, over id 1. Number 8 maps to id 2, and an unused
  // number holds 0.
  EXPECT_EQ(f.ObjectIndex()[7], 3);
  EXPECT_EQ(f.ObjectIndex()[8], 2);
  EXPECT_EQ(f.ObjectIndex()[0], 0);

  // The sending refers to object number 7, the number that two objects share.
  apptest::FillMobPhoto(*f.Table("mobphoto"), {{"9", "1", "7", "t", "d", "", "a.jpg"}});
  std::thread again([&] { f.RefreshDataBase("mobphoto"); });
  again.join();
  ASSERT_TRUE(testsupport::WaitUntilQt(
      [&] { return ui.Label2->text() == QString::fromUtf8("Фотографии 1"); }, testsupport::kWaitMs,
      "the photo count in the caption"))
      << ui.Label2->text().toStdString();
  // The card takes the first object with the number, unlike the index.
  EXPECT_EQ(apptest::Child<QLineEdit>(*ui.PhotoPage, "Edit2")->text(), "A");
}

// Each Timer1Timer call handles exactly one queued link message, oldest first.
TEST_F(StartupTest, TimerWorksOffOneLinkMessagePerTickInQueueOrder) {
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  // With the timer stopped, only the test's direct calls advance the queue.
  ui.Timer1->stop();
  std::string name = "0C8E6C38-5F0A-4A59-9B71-2D1C4E3A5B6F.jpg";
  QImage img(8, 6, QImage::Format_RGB32);
  img.fill(Qt::red);
  // A real temp file named as in getfileok lets the test watch when that message is handled.
  ASSERT_TRUE(img.save(QString::fromStdString(Dir() + "temp/" + name), "JPG"));
  ASSERT_TRUE(f.Link()->PutReadJSON("{\"$c$\":\"connected\",\"ver_serv\":\"1\"}"));
  ASSERT_TRUE(f.Link()->PutReadJSON("{\"$c$\":\"getfileok\",\"name\":\"" + name + "\"}"));
  // The first tick handles only "connected": the map starts working and the file is still present.
  f.Timer1Timer();
  EXPECT_TRUE(ui.DrawMap1->Working());
  EXPECT_TRUE(plat::FileExists(Dir() + "temp/" + name));
  f.Timer1Timer();
  // The second tick handles getfileok, which removes the file from temp.
  EXPECT_FALSE(plat::FileExists(Dir() + "temp/" + name));
}

// With nothing queued the timer waits; a message queued by another thread,
// or news in the history, brings it back to its 20 ms.
TEST_F(StartupTest, IdleTimerWaitsAndTheLinkWakesIt) {
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  ASSERT_FALSE(f.Histories().empty());
  // With REfresh cleared, the history does not keep the timer at its fast pace, so only the link
  // queue decides the interval.
  f.Histories().front()->REfresh = false;
  ASSERT_TRUE(f.Link()->PutReadJSON("{\"$c$\":\"connected\"}"));
  ASSERT_TRUE(f.Link()->PutReadJSON("{\"$c$\":\"connected\"}"));
  f.Timer1Timer();
  EXPECT_EQ(ui.Timer1->interval(), TForm1::kTimer1Ms);  // one still queued
  f.Timer1Timer();
  // Once the queue is empty, the next tick drops the timer to its idle interval.
  EXPECT_EQ(ui.Timer1->interval(), TForm1::kTimer1IdleMs);

  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"link message", [&] { f.Link()->PutReadJSON("{\"$c$\":\"connected\"}"); }},
      {"history news", [&] { f.Histories().front()->MarkRefresh(); }},
  };
  for (const Case& c : cases) {
    // The wake-up happens on another thread, so the change of interval must come from there.
    std::thread link(c.act);
    link.join();
    ASSERT_TRUE(testsupport::WaitUntilQt([&] { return ui.Timer1->interval() == TForm1::kTimer1Ms; },
                                         testsupport::kWaitMs, "Timer1 at its fast pace"))
        << c.what;
    // Drained (history waits for the object index, so it is cleared here).
    f.Timer1Timer();
    f.Histories().front()->REfresh = false;
    // This tick finds nothing queued and returns to idle.
    f.Timer1Timer();
    EXPECT_EQ(ui.Timer1->interval(), TForm1::kTimer1IdleMs) << c.what;
  }
}

}  // namespace

namespace {

// The map's "Подписи без наложения" is on unless setup.ini's [Map] says
// otherwise, and the operator's choice in the popup menu is written back there.
TEST_F(StartupTest, LabelsApartOptionIsRememberedInSetupIni) {
  {
    TForm1 f(TForm1::Kind::Desk);
    f.FormCreateBeforeLogin();
    const apptest::FormControls ui(f);
    EXPECT_TRUE(ui.DrawMap1->LabelsApart());
    // Starting with the default writes nothing under [Map].
    EXPECT_EQ(Ini("Map", "LabelsApart"), "<none>");
  }
  // "0" in setup.ini switches the option off at the next start.
  ASSERT_TRUE(plat::IniFile(Dir() + "setup.ini").WriteString("Map", "LabelsApart", "0"));
  TForm1 f(TForm1::Kind::Desk);
  f.FormCreateBeforeLogin();
  const apptest::FormControls ui(f);
  EXPECT_FALSE(ui.DrawMap1->LabelsApart());
  f.show();
  // SpeedButton2 brings up the page holding the map, so that it can take a right click.
  QTest::mouseClick(ui.SpeedButton2, Qt::LeftButton);
  ASSERT_TRUE(ui.DrawMap1->isVisible());
  const QPoint at(ui.DrawMap1->width() / 2, ui.DrawMap1->height() / 2);
  QTest::mousePress(ui.DrawMap1, Qt::RightButton, {}, at);
  QTest::mouseRelease(ui.DrawMap1, Qt::RightButton, {}, at);
  QMenu* menu = ui.DrawMap1->PopupMenu();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_FALSE(ui.DrawMap1->LabelsApartItem()->isChecked());
  // Clicking the item turns the option on and writes "1" to setup.ini at once.
  QTest::mouseClick(menu, Qt::LeftButton, {},
                    menu->actionGeometry(ui.DrawMap1->LabelsApartItem()).center());
  EXPECT_TRUE(ui.DrawMap1->LabelsApart());
  EXPECT_EQ(Ini("Map", "LabelsApart"), "1");
}

// A workstation left running past midnight switches to the new day's history
// as a start would: new name, the keep-alive's store, the replay empty and the
// map's technicians with it.
TEST_F(StartupTest, ANewDayBeginsAtLocalMidnightWithoutARestart) {
  // The fake clock is set to one second before midnight.
  plat::FakeClock clock(1000, plat::EncodeDate(2026, 12, 12) + plat::EncodeTime(23, 59, 59));
  // SetClock makes the program read the test's clock until it is reset.
  plat::SetClock(&clock);
  // A failed assertion leaves the test early: the program's clock must not
  // point at this one after it.
  struct ClockBack {
    ~ClockBack() { plat::SetClock(nullptr); }
  } clock_back;
  {
    TForm1 f(TForm1::Kind::Desk);
    f.FormCreateBeforeLogin();
    const apptest::FormControls ui(f);
    ASSERT_EQ(f.Histories().size(), 1u);
    EXPECT_EQ(f.Histories().front()->Name, "hx8_20261212");

    // One technician at work today.
    THistoryWriter w(3, 2026, 12, 12);
    const int32_t teh = w.AddString(plat::Utf8ToCp1251("Иванов"));
    const int32_t kind = w.AddString(plat::Utf8ToCp1251("Монтаж"));
    const int32_t obj = w.AddString(plat::Utf8ToCp1251("Банк"));
    w.AddEvent(kHistWorkStarted, 9, 30, 0, 5, obj, teh, kind);
    THistory& today = *f.Histories().front();
    // The segments go straight into today's store. ParseHeaderLocked reads them, MarkRefresh flags
    // the news, and the rebuilt object index lets the next Timer1Timer apply it.
    today.PutSegment(THistorySegment::Memo, 0, w.Memo().data(), w.Memo().size());
    today.PutSegment(THistorySegment::Zap, 0, w.Zap().data(), w.Zap().size());
    today.PutSegment(THistorySegment::Zag, 0, w.Zag().data(), w.Zag().size());
    today.ParseHeaderLocked();
    today.MarkRefresh();
    f.RebuildObjectIndex();
    f.Timer1Timer();
    ASSERT_EQ(f.Teh()->TehWork().size(), 1u);
    ASSERT_EQ(ui.DrawMap1->Technicians(1).size(), 1u);
    // The list in the technicians page's left panel shows him too.
    ASSERT_NE(ui.TehList, nullptr);
    EXPECT_EQ(ui.TehList->parentWidget(), ui.TehPanel);
    EXPECT_EQ(ui.TehPanel->width(), 280);
    ASSERT_EQ(ui.TehList->topLevelItemCount(), 1);
    EXPECT_EQ(ui.TehList->topLevelItem(0)->text(0), QString::fromUtf8("Иванов"));

    // Still the same day: nothing changes at the next look.
    f.Timer2Timer();
    EXPECT_EQ(f.Histories().front()->Name, "hx8_20261212");
    EXPECT_EQ(f.Teh()->TehWork().size(), 1u);

    clock.Advance(1000);
    // The clock moves to half a second past midnight on the next day.
    clock.SetNow(plat::EncodeDate(2026, 12, 13) + plat::EncodeTime(0, 0, 0, 500));
    // The window's own one-second timer notices it.
    ASSERT_TRUE(
        testsupport::WaitUntilQt([&] { return f.Histories().front()->Name == "hx8_20261213"; },
                                 testsupport::kWaitMs, "the new day's history"))
        << f.Histories().front()->Name;
    ASSERT_EQ(f.DeliveryHooks()->Messages.size(), 1u);
    // The delivery hooks now point at the new history object itself.
    EXPECT_EQ(f.DeliveryHooks()->Messages[0], f.Histories().front().get());
    EXPECT_TRUE(f.Teh()->TehWork().empty());
    EXPECT_TRUE(ui.DrawMap1->Technicians(1).empty());
    EXPECT_EQ(ui.TehList->topLevelItemCount(), 0);
    // The new store wakes the window's timer like the first one did.
    ui.Timer1->setInterval(TForm1::kTimer1IdleMs);
    f.Histories().front()->MarkRefresh();
    ASSERT_TRUE(testsupport::WaitUntilQt([&] { return ui.Timer1->interval() == TForm1::kTimer1Ms; },
                                         testsupport::kWaitMs, "Timer1 at its fast pace"));

    // And the next midnight again.
    clock.SetNow(plat::EncodeDate(2026, 12, 14) + plat::EncodeTime(0, 0, 1));
    // A direct call handles a second change of date, and the delivery hook follows again.
    f.Timer2Timer();
    EXPECT_EQ(f.Histories().front()->Name, "hx8_20261214");
    EXPECT_EQ(f.DeliveryHooks()->Messages[0]->Name, "hx8_20261214");
  }
}

}  // namespace

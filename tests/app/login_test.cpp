// The login dialog and the start-up loop: the texts the operator sees at each
// moment, refusal and retry, cancel, and the last user name in setup.ini.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/login_dialog.h"
#include "app/login_loop.h"
#include "app/main_window.h"
#include "app/server_dialog.h"
#include "app/setup_ini.h"
#include "app/splash.h"
#include "fixtures.h"
#include "link/link.h"
#include "platform/inifile.h"
#include "platform/keyboard.h"
#include "platform/text1251.h"
#include "tests/support/files.h"
#include "tests/support/stand_in_server.h"

namespace {

using apptest::U;

// The link's flags, driven by the test.
struct FakeLink {
  std::atomic<bool> Connect{false}, Connected{false}, PasOK{false}, AD{false}, DatabaseLoad{false};
  std::atomic<int64_t> ConnectTime{12345};
  std::string user, password, base, address;
  int credentials = 0;
  bool with_state = false;
  TLoadState state;
  // With notices: what the loop installed for the link to call.
  bool with_notices = false;
  std::mutex notice_mu;
  std::function<void()> notice;
  void Notify() {
    std::lock_guard<std::mutex> g(notice_mu);
    if (notice) notice();
  }
  TLoginLink Link() {
    TLoginLink l;
    l.State = [this] {
      TLinkState s;
      s.Connect = Connect;
      s.Connected = Connected;
      s.PasOK = PasOK;
      s.AD = AD;
      s.DatabaseLoad = DatabaseLoad;
      return s;
    };
    l.SetConnect = [this](bool on) { Connect = on; };
    l.SetConnectTime = [this](int64_t ms) { ConnectTime = ms; };
    l.SetAD = [this](bool on) { AD = on; };
    l.SetConnected = [this](bool on) { Connected = on; };
    l.SetCredentials = [this](const std::string& u, const std::string& p) {
      user = u;
      password = p;
      ++credentials;
    };
    l.LoadBaseName = [this] { return base; };
    if (with_state) l.LoadState = [this] { return state; };
    if (!address.empty()) l.Address = [this] { return address; };
    if (with_notices)
      l.SetOnChange = [this](std::function<void()> f) {
        std::lock_guard<std::mutex> g(notice_mu);
        notice = std::move(f);
      };
    return l;
  }
};

class LoginTest : public apptest::WorkDirTest {};

TEST_F(LoginTest, StatusTextsRefusalRetryAndLoading) {
  plat::IniFile(Dir() + "setup.ini").WriteString("Main", "UserDefault", "ivan");
  TSetupIni ini(Dir());
  FakeLink fl;
  TLoginLoop loop(fl.Link(), ini, 1000);
  TPasZas& d = *loop.Dialog();
  const apptest::LoginControls ui(d);
  EXPECT_EQ(ui.MaskEdit2->text(), "ivan");
  EXPECT_EQ(ui.MaskEdit1->echoMode(), QLineEdit::Password);
  EXPECT_EQ(loop.Step(1001), TLoginLoop::kRunning);
  EXPECT_FALSE(fl.Connect.load());

  ui.MaskEdit1->setText("se\"cret");
  QTest::mouseClick(ui.Button1, Qt::LeftButton);
  EXPECT_EQ(d.push, 1);
  EXPECT_FALSE(ui.Button1->isEnabled());
  EXPECT_EQ(ui.Label1->text(), U("Соединение"));

  loop.Step(2000);
  EXPECT_EQ(d.push, 0);
  EXPECT_TRUE(fl.Connect.load());
  EXPECT_EQ(fl.ConnectTime.load(), 0);
  EXPECT_EQ(fl.user, "ivan");
  EXPECT_EQ(fl.password, "se\"cret");
  EXPECT_EQ(ui.Label1->text(), U("Соединение..."));
  EXPECT_EQ(plat::IniFile(Dir() + "setup.ini").ReadString("Main", "UserDefault", ""), "ivan");
  EXPECT_FALSE(ui.Button1->isEnabled());

  loop.Step(7000);  // exactly 5 s: not yet
  EXPECT_EQ(ui.Label1->text(), U("Соединение..."));
  loop.Step(7001);
  EXPECT_EQ(ui.Label1->text(), U("Нет связи"));

  // Refused: password cleared, user kept, "Ok" back, no further attempts.
  fl.AD = true;
  loop.Step(8000);
  EXPECT_EQ(ui.Label1->text(), U("Доступ запрещен"));
  EXPECT_TRUE(ui.MaskEdit1->text().isEmpty());
  EXPECT_EQ(ui.MaskEdit2->text(), "ivan");
  EXPECT_TRUE(ui.Button1->isEnabled());
  EXPECT_FALSE(fl.AD.load() || fl.Connect.load() || fl.Connected.load());

  // A second attempt with Enter in the user-name field, another user.
  ui.MaskEdit2->setText("petr");
  ui.MaskEdit1->setText("x");
  QTest::keyClick(ui.MaskEdit2, Qt::Key_Return);
  EXPECT_EQ(d.push, 1);
  loop.Step(9000);
  EXPECT_EQ(fl.credentials, 2);
  EXPECT_EQ(fl.user, "petr");
  EXPECT_EQ(ui.Label1->text(), U("Соединение..."));
  EXPECT_TRUE(fl.Connect.load());
  EXPECT_EQ(plat::IniFile(Dir() + "setup.ini").ReadString("Main", "UserDefault", ""), "petr");

  // Accepted: the splash shows the table being loaded.
  fl.Connected = true;
  fl.PasOK = true;
  fl.base = "mobphoto";
  loop.Step(20000);  // long after the attempt, but connected: no "Нет связи"
  EXPECT_EQ(ui.Label1->text(), U("Соединение..."));
  EXPECT_TRUE(loop.Splash()->isVisible());
  EXPECT_EQ(apptest::Child<QLabel>(*loop.Splash(), "Label1")->text(),
            U("Загрузка базы - mobphoto"));
  fl.base = "photo";
  loop.Step(20001);
  EXPECT_EQ(apptest::Child<QLabel>(*loop.Splash(), "Label1")->text(), U("Загрузка базы - photo"));
  EXPECT_EQ(loop.Splash()->size(), QSize(550, 350));

  // Loaded only once the state holds for a second pass.
  fl.DatabaseLoad = true;
  EXPECT_EQ(loop.Step(20002), TLoginLoop::kRunning);
  fl.DatabaseLoad = false;
  EXPECT_EQ(loop.Step(20003), TLoginLoop::kRunning);
  fl.DatabaseLoad = true;
  EXPECT_EQ(loop.Step(20004), TLoginLoop::kRunning);
  EXPECT_EQ(loop.Step(20005), TLoginLoop::kLoaded);
  EXPECT_FALSE(d.isVisible());
}

// The address being tried stands under the buttons; the status texts above
// stay exactly as they are.
TEST_F(LoginTest, AddressBesideTheUnchangedTexts) {
  TSetupIni ini(Dir());
  FakeLink fl;
  fl.address = "server.office.lan (10.0.0.5:9010)";
  TLoginLoop loop(fl.Link(), ini, 1000);
  TPasZas& d = *loop.Dialog();
  const apptest::LoginControls ui(d);
  loop.Step(1001);
  EXPECT_EQ(ui.Label6->text(), "") << "nothing is tried before Ok";
  ui.MaskEdit2->setText("ivan");
  QTest::mouseClick(ui.Button1, Qt::LeftButton);
  loop.Step(2000);
  EXPECT_EQ(ui.Label1->text(), U("Соединение..."));
  EXPECT_EQ(ui.Label6->text(), QString::fromStdString(fl.address));
  fl.address = "10.0.0.6:9010";
  loop.Step(7001);
  EXPECT_EQ(ui.Label1->text(), U("Нет связи"));
  EXPECT_EQ(ui.Label6->text(), "10.0.0.6:9010");
  d.show();
  EXPECT_TRUE(ui.Label6->isVisible());
  EXPECT_LE(ui.Label6->geometry().bottom(), ui.Label6->parentWidget()->height());
  EXPECT_GE(ui.Label6->geometry().top(), ui.Button1->geometry().bottom());
}

TEST_F(LoginTest, CancelEndsTheLoopEvenWhileConnecting) {
  TSetupIni ini(Dir());
  FakeLink fl;
  TLoginLoop loop(fl.Link(), ini, 0);
  EXPECT_TRUE(apptest::LoginControls(*loop.Dialog()).MaskEdit2->text().isEmpty());
  QTest::mouseClick(apptest::LoginControls(*loop.Dialog()).Button1, Qt::LeftButton);
  loop.Step(1);
  EXPECT_TRUE(fl.Connect.load());
  QTest::mouseClick(apptest::LoginControls(*loop.Dialog()).Button2, Qt::LeftButton);
  EXPECT_EQ(loop.Dialog()->push, 2);
  EXPECT_EQ(loop.Step(2), TLoginLoop::kCancelled);
}

// Once the log-in is accepted the splash comes up beside the dialog, never over
// it, and the splash names the table and how much of it has come.
TEST_F(LoginTest, LoadingSplashShowsTableBytesAndProgressBesideTheDialog) {
  const char* kProblemUtf8 = "Таблица object не загружена: недостаточно памяти. Повтор через 45 с.";
  const std::string kProblem = plat::Utf8ToCp1251(kProblemUtf8);
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  TSetupIni ini(Dir());
  FakeLink fl;
  fl.with_state = true;
  fl.base = "ignored";
  TLoginLoop loop(fl.Link(), ini, 0);
  TPasZas& d = *loop.Dialog();
  const apptest::LoginControls ui(d);
  QTest::mouseClick(ui.Button1, Qt::LeftButton);
  loop.Step(1);
  fl.Connected = true;
  fl.PasOK = true;
  struct Case {
    TLoadState state;
    const char* text;
    int bar;
  };
  const Case cases[] = {
      {{"object", 1, 4, 0, 0, ""}, "Загрузка базы - object (1 из 4)", 0},
      {{"object", 1, 4, 10 * 1024, 5 * 1024 * 1024, ""},
       "Загрузка базы - object (1 из 4): 10 КБ из 5,0 МБ",
       0},
      {{"object", 1, 4, 1536 * 1024, 5 * 1024 * 1024, ""},
       "Загрузка базы - object (1 из 4): 1,5 МБ из 5,0 МБ",
       30},
      {{"zamech", 4, 4, 700, 700, ""}, "Загрузка базы - zamech (4 из 4): 1 КБ из 1 КБ", 100},
      {{"photo", 1, 1, 0, 0, ""}, "Загрузка базы - photo", 0},
      // No table known: the link's own name, as before.
      {{"", 0, 4, 0, 0, ""}, "Загрузка базы - ignored", 0},
      // A table that keeps failing: why, and when it is tried again; its
      // file's progress once the next try brings it.
      {{"object", 1, 4, 0, 0, kProblem}, kProblemUtf8, 0},
      {{"object", 1, 4, 700, 700, kProblem}, "Загрузка базы - object (1 из 4): 1 КБ из 1 КБ", 100},
  };
  int64_t now = 100;
  for (const Case& c : cases) {
    fl.state = c.state;
    loop.Step(++now);
    EXPECT_EQ(apptest::Child<QLabel>(*loop.Splash(), "Label1")->text(), U(c.text));
    EXPECT_EQ(apptest::Child<QProgressBar>(*loop.Splash(), "Bar")->value(), c.bar) << c.text;
  }
  ASSERT_TRUE(loop.Splash()->isVisible());
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.frameGeometry().intersects(loop.Splash()->frameGeometry()))
      << "dialog " << d.frameGeometry().y() << " splash " << loop.Splash()->frameGeometry().y();
  // The line fits the splash.
  const QLabel& line = *apptest::Child<QLabel>(*loop.Splash(), "Label1");
  EXPECT_LE(line.fontMetrics().horizontalAdvance(U(cases[2].text)), line.width());
  // The explanation of a table that will not load fits in its two lines.
  EXPECT_LE(line.fontMetrics()
                .boundingRect(QRect(0, 0, line.width(), 10000), Qt::TextWordWrap, U(kProblemUtf8))
                .height(),
            line.height());
  QLocale::setDefault(QLocale::c());
}

// "Отмена" and Esc end the loop in every state the loop polls in, the loading
// splash included.
TEST_F(LoginTest, CancelAndEscapeWorkWhileTheTablesLoad) {
  enum How { kButton, kEscInPassword, kEscOnDialog, kEscOnSplash };
  for (How how : {kButton, kEscInPassword, kEscOnDialog, kEscOnSplash}) {
    for (bool loading : {false, true}) {
      SCOPED_TRACE(std::to_string(how) + (loading ? " loading" : " idle"));
      TSetupIni ini(Dir());
      FakeLink fl;
      TLoginLoop loop(fl.Link(), ini, 0);
      TPasZas& d = *loop.Dialog();
      const apptest::LoginControls ui(d);
      if (loading) {
        QTest::mouseClick(ui.Button1, Qt::LeftButton);
        loop.Step(1);
        fl.Connected = true;
        fl.PasOK = true;
        fl.base = "object";
        EXPECT_EQ(loop.Step(2), TLoginLoop::kRunning);
        ASSERT_TRUE(loop.Splash()->isVisible());
        EXPECT_TRUE(ui.Button2->isVisible() && ui.Button2->isEnabled());
      }
      switch (how) {
        case kButton:
          QTest::mouseClick(ui.Button2, Qt::LeftButton);
          break;
        case kEscInPassword:
          QTest::keyClick(ui.MaskEdit1, Qt::Key_Escape);
          break;
        case kEscOnDialog:
          QTest::keyClick(&d, Qt::Key_Escape);
          break;
        case kEscOnSplash:
          QTest::keyClick(loop.Splash(), Qt::Key_Escape);
          break;
      }
      EXPECT_EQ(d.push, 2);
      EXPECT_EQ(loop.Step(3), TLoginLoop::kCancelled);
    }
  }
}

// Scripted runs log in through the environment: one press of "Ok" with the
// given name and password, which then leaves the environment; a refusal leaves
// the dialog to the operator instead of retrying.
TEST_F(LoginTest, UnattendedLogInFromTheEnvironment) {
  TSetupIni ini(Dir());
  FakeLink fl;
  setenv("SVCDESK_USER", "demo", 1);
  setenv("SVCDESK_PASSWORD", "pw", 1);
  TLoginLoop loop(fl.Link(), ini, 0);
  EXPECT_EQ(std::getenv("SVCDESK_PASSWORD"), nullptr);
  unsetenv("SVCDESK_USER");
  loop.Step(1);
  EXPECT_EQ(fl.credentials, 1);
  EXPECT_EQ(fl.user, "demo");
  EXPECT_EQ(fl.password, "pw");
  EXPECT_TRUE(fl.Connect.load());
  fl.Connected = true;
  fl.AD = true;
  loop.Step(2);
  loop.Step(3);
  EXPECT_EQ(fl.credentials, 1);
  EXPECT_TRUE(apptest::LoginControls(*loop.Dialog()).Button1->isEnabled());

  // Without both variables nothing is pressed.
  setenv("SVCDESK_USER", "demo", 1);
  FakeLink idle;
  TLoginLoop plain(idle.Link(), ini, 0);
  unsetenv("SVCDESK_USER");
  plain.Step(1);
  EXPECT_EQ(idle.credentials, 0);
  EXPECT_FALSE(idle.Connect.load());
}

// GetPassword sleeps in the event loop: it follows the buttons the operator
// clicks and the link's notices (here from another thread, as the link's own),
// long before the five-second "Нет связи" look would come.
TEST_F(LoginTest, GetPasswordFollowsTheButtonsAndTheLinksNotices) {
  TSetupIni ini(Dir());
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "log in");
    FakeLink fl;
    fl.with_notices = true;
    std::atomic<bool> done{false};
    std::thread link([&] {
      while (!done && !fl.Connect) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (done) return;
      fl.Connected = true;
      fl.PasOK = true;
      fl.Notify();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      fl.DatabaseLoad = true;
      fl.Notify();
    });
    QTimer::singleShot(100, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<TPasZas*>(w);
        if (d == nullptr || d->isHidden()) continue;
        const apptest::LoginControls ui(*d);
        ui.MaskEdit2->setText("ivan");
        ui.MaskEdit1->setText("pw");
        QTest::mouseClick(cancel ? ui.Button2 : ui.Button1, Qt::LeftButton);
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetPassword(fl.Link(), ini), !cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    done = true;
    link.join();
    EXPECT_EQ(fl.credentials, cancel ? 0 : 1);
    EXPECT_EQ(fl.user, cancel ? "" : "ivan");
    std::lock_guard<std::mutex> g(fl.notice_mu);
    EXPECT_FALSE(fl.notice) << "removed when the loop ends";
  }
}

// The way to the server settings: there from the start when no setup.ini names
// a server, else once "Нет связи" has stood for a while; never in place of
// anything the dialog has.
TEST_F(LoginTest, ServerSettingsAreOfferedOnAFirstStartOrAfterNoAnswer) {
  const std::string office = Dir() + "office.ini";
  struct Case {
    const char* name;
    std::string user_ini, office_ini;
    bool at_start;
  };
  const Case cases[] = {
      {"no file at all", "", "", true},
      {"the user's file names none", "[Main]\r\nUserDefault=ivan\r\n", "", true},
      {"an empty address", "[ServerHost]\r\nAddress=\r\n", "[ServerHost]\r\nAddress=10.0.0.5\r\n",
       true},
      {"the user's file names one", "[ServerHost]\r\nAddress=10.0.0.5\r\n", "", false},
      {"the office's file names one", "", "[ServerHost]\r\nAddress=10.0.0.5\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Dir() + "setup.ini");
    std::filesystem::remove(office);
    if (!c.user_ini.empty()) testsupport::WriteFile(Dir() + "setup.ini", c.user_ini);
    if (!c.office_ini.empty()) testsupport::WriteFile(office, c.office_ini);
    TSetupIni ini(Dir(), office);
    FakeLink fl;
    TLoginLoop loop(fl.Link(), ini, 1000);
    TPasZas& d = *loop.Dialog();
    const apptest::LoginControls ui(d);
    EXPECT_EQ(d.ServerSettingsOffered(), c.at_start);
    EXPECT_EQ(d.findChild<QPushButton*>("ServerSettings")->isVisibleTo(&d), c.at_start);
    // Everything the dialog had is still there and where it was.
    EXPECT_EQ(ui.Button1->text(), "Ok");
    EXPECT_EQ(ui.Button2->text(), U("Отмена"));
    EXPECT_EQ(ui.Label5->text(), U("Введите"));
    EXPECT_EQ(d.width(), 234);
    ui.MaskEdit2->setText("ivan");
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    loop.Step(2000);
    loop.Step(7001);
    ASSERT_EQ(ui.Label1->text(), U("Нет связи"));
    EXPECT_EQ(loop.OfferAt(), c.at_start ? -1 : 7001 + TLoginLoop::kOfferAfterMs);
    loop.Step(7000 + TLoginLoop::kOfferAfterMs);
    EXPECT_EQ(d.ServerSettingsOffered(), c.at_start) << "not yet";
    loop.Step(7001 + TLoginLoop::kOfferAfterMs);
    EXPECT_TRUE(d.ServerSettingsOffered());
    EXPECT_EQ(ui.Label1->text(), U("Нет связи")) << "the status text stays";
    d.show();
    EXPECT_TRUE(ui.ButtonServer->isVisible());
    EXPECT_LE(ui.ButtonServer->geometry().bottom(), ui.ButtonServer->parentWidget()->height());
    EXPECT_GE(ui.ButtonServer->geometry().top(), ui.Label6->geometry().bottom());
  }
}

TServerDialog* OpenServerDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "ServerDialog" && w->isVisible()) return qobject_cast<TServerDialog*>(w);
  return nullptr;
}

// The settings dialog checks what it is given, writes the user's setup.ini
// (never the office's), and the loop goes on at once with the new settings
// and what the operator had typed.
TEST_F(LoginTest, ServerSettingsDialogWritesTheUserFileAndTriesAgainAtOnce) {
  const std::string office = Dir() + "office.ini";
  const std::string office_text = "[Main]\r\nUserDefault=office\r\n";
  testsupport::WriteFile(office, office_text);
  std::string table;
  for (int i = 0; i < 256; ++i) table += (i ? "," : "") + std::to_string(255 - i);
  testsupport::WriteFile(Dir() + "site.tbl", table);
  testsupport::WriteFile(Dir() + "short.tbl", "1,2,3");
  for (const char* port_key : {"PortU", "Port"}) {
    SCOPED_TRACE(port_key);
    std::filesystem::remove(Dir() + "setup.ini");
    TSetupIni ini(Dir(), office);
    FakeLink fl;
    TLoginLink link = fl.Link();
    link.PortKey = port_key;
    TLoginLoop loop(link, ini, 1000);
    TPasZas& d = *loop.Dialog();
    const apptest::LoginControls ui(d);
    d.show();
    ui.MaskEdit2->setText("ivan");
    ui.MaskEdit1->setText("pw");
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    EXPECT_EQ(loop.Step(1001), TLoginLoop::kRunning);
    EXPECT_EQ(fl.credentials, 1);

    QTest::mouseClick(d.findChild<QPushButton*>("ServerSettings"), Qt::LeftButton);
    TServerDialog* sd = OpenServerDialog();
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->windowTitle(), U("Настройка сервера"));
    auto* address = sd->findChild<QLineEdit*>("Address");
    auto* port = sd->findChild<QSpinBox*>("Port");
    auto* file = sd->findChild<QLineEdit*>("TableFile");
    auto* fingerprint = sd->findChild<QLabel*>("Fingerprint");
    auto* problem = sd->findChild<QLabel*>("Problem");
    auto* save = sd->findChild<QPushButton*>("Save");
    ASSERT_TRUE(address && port && file && fingerprint && problem && save);
    EXPECT_TRUE(sd->findChild<QToolButton*>("Browse")->isEnabled());
    EXPECT_TRUE(address->text().isEmpty()) << "nothing names a server yet";
    EXPECT_EQ(port->value(), 9010);
    EXPECT_TRUE(fingerprint->text().startsWith(U("встроенная (")));

    // Refused: no address; a file that is not a table.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(problem->text(), U("Укажите адрес сервера"));
    EXPECT_TRUE(sd->isVisible());
    QTest::keyClicks(address, "10.0.0.7, server.office.lan");
    port->setValue(9100);
    file->setText(QString::fromStdString(Dir() + "short.tbl"));
    EXPECT_EQ(fingerprint->text(), U("нет: 256 values expected, 3 found"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(problem->text(), U("Таблица скремблера: 256 values expected, 3 found"));
    EXPECT_TRUE(sd->isVisible());
    EXPECT_EQ(loop.Step(1002), TLoginLoop::kRunning);
    EXPECT_FALSE(TSetupIni(Dir(), office).NamesServer()) << "nothing written yet";

    // A relative name is taken in the working folder; its fingerprint is the log's.
    file->setText("site.tbl");
    EXPECT_EQ(fingerprint->text(), "ec6df70f");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(sd->isVisible());
    const TSetupIni after(Dir(), office);
    EXPECT_EQ(after.Address(), "10.0.0.7, server.office.lan");
    EXPECT_EQ(std::string(port_key) == "Port" ? after.Port() : after.PortU(), 9100);
    EXPECT_EQ(after.ScramblerTable(), "site.tbl");
    EXPECT_EQ(after.Source("ServerHost", "Address"), Dir() + "setup.ini");
    EXPECT_EQ(testsupport::ReadFile(office), office_text);

    EXPECT_EQ(loop.Step(1003), TLoginLoop::kServerChanged);
    EXPECT_EQ(loop.Carry().user, "ivan");
    EXPECT_EQ(loop.Carry().password, "pw");
    EXPECT_TRUE(loop.Carry().submit);

    // The next loop (on the link made for the new settings) submits at once.
    FakeLink again;
    TLoginLoop next(again.Link(), ini, 2000, &loop.Carry());
    EXPECT_FALSE(next.Dialog()->ServerSettingsOffered()) << "a server is named now";
    EXPECT_EQ(next.Step(2001), TLoginLoop::kRunning);
    EXPECT_EQ(again.credentials, 1);
    EXPECT_EQ(again.user, "ivan");
    EXPECT_EQ(again.password, "pw");
    EXPECT_TRUE(again.Connect.load());
    EXPECT_EQ(apptest::LoginControls(*next.Dialog()).Label1->text(), U("Соединение..."));
  }
}

// Through the event loop as the program runs it: the loop ends for the new
// settings as soon as they are saved; without a submission nothing is sent
// on by itself afterwards; cancelling the settings changes nothing.
TEST_F(LoginTest, RunLoginEndsForNewServerSettings) {
  FakeLink fl;
  fl.with_notices = true;
  TSetupIni ini(Dir());
  bool cancelled_once = false;
  QTimer poke;
  QObject::connect(&poke, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<TPasZas*>(w);
      if (d != nullptr && d->isVisible() && OpenServerDialog() == nullptr) {
        const apptest::LoginControls ui(*d);
        ui.MaskEdit2->setText("petr");
        // The settings dialog is modal: this timer fires again inside it and
        // answers it there; by the time the click returns, the list of windows
        // read above may name windows that are gone.
        QTest::mouseClick(ui.ButtonServer, Qt::LeftButton);
        return;
      }
    }
    if (TServerDialog* sd = OpenServerDialog()) {
      if (!cancelled_once) {
        cancelled_once = true;
        QTest::mouseClick(sd->Cancel, Qt::LeftButton);
        return;
      }
      sd->Address->setText("10.0.0.8");
      QTest::mouseClick(sd->Save, Qt::LeftButton);
    }
  });
  poke.start(50);
  TLoginCarry carry;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RunLogin(fl.Link(), ini, &carry), TLoginLoop::kServerChanged);
  poke.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_TRUE(cancelled_once);
  EXPECT_EQ(carry.user, "petr");
  EXPECT_FALSE(carry.submit);
  EXPECT_EQ(fl.credentials, 0);
  EXPECT_EQ(ini.Address(), "10.0.0.8");
}

// The whole way as the program goes it: a first start whose setup.ini names no
// server, the operator's name and password, the server settings saved, and a
// window made anew for them logs in at the stand-in server with what the
// operator had typed, without being asked again.
TEST_F(LoginTest, NewServerSettingsLogInOnANewLinkAtOnce) {
  auto server = testsupport::StartStandIn(testsupport::DemoOptions(dir_ / "server", 20));
  ASSERT_TRUE(server);
  testsupport::WriteFile(Dir() + "setup.ini", "[ServerHost]\r\nPort=9\r\n");
  bool typed = false, saved = false;
  QTimer operator_;
  QObject::connect(&operator_, &QTimer::timeout, [&] {
    if (TServerDialog* sd = OpenServerDialog(); sd != nullptr && !saved) {
      sd->Address->setText("127.0.0.1");
      sd->Port->setValue(server->port());
      QTest::mouseClick(sd->Save, Qt::LeftButton);
      saved = true;
      return;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<TPasZas*>(w);
      if (d == nullptr || !d->isVisible() || typed) continue;
      const apptest::LoginControls ui(*d);
      ui.MaskEdit2->setText("demo");
      ui.MaskEdit1->setText("demo");
      QTest::mouseClick(ui.Button1, Qt::LeftButton);
      ASSERT_TRUE(d->ServerSettingsOffered());
      typed = true;
      // Modal: the windows listed above may be gone when the click returns.
      QTest::mouseClick(ui.ButtonServer, Qt::LeftButton);
      return;
    }
  });
  operator_.start(50);
  QTimer give_up;
  give_up.setSingleShot(true);
  QObject::connect(&give_up, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TPasZas*>(w)) apptest::LoginControls(*d).Button2->click();
  });
  give_up.start(30000);

  auto first = std::make_unique<TForm1>(TForm1::Kind::Photo);
  EXPECT_FALSE(first->FormCreate());
  ASSERT_TRUE(first->ServerChanged());
  const TLoginCarry carry = first->LoginCarry();
  first.reset();
  EXPECT_TRUE(carry.submit);
  EXPECT_EQ(carry.user, "demo");
  EXPECT_EQ(server->LoggedIn(), 0);

  auto second = std::make_unique<TForm1>(TForm1::Kind::Photo);
  second->SetLoginCarry(carry);
  EXPECT_TRUE(second->FormCreate()) << "logged in and loaded without a click";
  give_up.stop();
  operator_.stop();
  EXPECT_FALSE(second->ServerChanged());
  EXPECT_EQ(second->Link()->port(), server->port());
  EXPECT_EQ(server->LoggedIn(), 1);
  second.reset();
}

TEST(PasZas, LookAndUnknownKeyboardLayout) {
  TPasZas d;
  const apptest::LoginControls ui(d);
  EXPECT_EQ(d.size(), QSize(234, 148));
  EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(d.windowTitle(), U("Введите пароль"));
  EXPECT_EQ(d.push, 0);
  EXPECT_EQ(ui.Button2->text(), U("Отмена"));
  d.show();
  QImage shot = d.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(3, 60)), QColor(0x00, 0x80, 0x80));    // teal frame
  EXPECT_EQ(QColor(shot.pixel(10, 125)), QColor(0xC7, 0xD8, 0xED));  // $00EDD8C7 panel
  // Offscreen there is no keyboard to ask: the indicator is empty and inert.
  EXPECT_EQ(ui.Label2->text(), "");
  QTest::mouseClick(ui.Label2, Qt::LeftButton);
  EXPECT_EQ(ui.Label2->text(), "");
  d.Timer1Timer();
  EXPECT_EQ(ui.Label2->text(), "");
}

TEST(Keyboard, XkbLayoutNamesMapToLayoutIdentifiers) {
  EXPECT_EQ(plat::XkbLayoutOfGroup("us,ru", 0), "us");
  EXPECT_EQ(plat::XkbLayoutOfGroup("us,ru", 1), "ru");
  EXPECT_EQ(plat::XkbLayoutOfGroup("us,ru", 2), "");
  EXPECT_EQ(plat::XkbLayoutOfGroup("de", 0), "de");
  EXPECT_EQ(plat::XkbLayoutOfGroup("de", -1), "");
  EXPECT_EQ(plat::LayoutIdFromXkbName("us"), "00000409");
  EXPECT_EQ(plat::LayoutIdFromXkbName("ru"), "00000419");
  EXPECT_EQ(plat::LayoutIdFromXkbName("ru(phonetic)"), "00000419");
  EXPECT_EQ(plat::LayoutIdFromXkbName("de"), "");
  EXPECT_EQ(plat::LayoutIdFromXkbName("gb"), "");
  // Without a display nothing is known and nothing switches.
  EXPECT_EQ(plat::ActiveKeyboardLayout(), "");
  EXPECT_FALSE(plat::ActivateKeyboardLayout("00000419"));
}

}  // namespace

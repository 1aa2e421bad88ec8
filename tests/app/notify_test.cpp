// New sendings told on the desktop, against a notification service of the
// test's own on a private session bus: coalescing, the click, a desktop
// without the service; then the whole window against the stand-in server:
// nothing told of what the start-up load brings, a pushed sending told and its
// click showing it on the card, and [Main] Notify=0 with the menu's switch.
#include <QContextMenuEvent>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_notify.h"
#include "app/main_window.h"
#include "app/photo_page.h"
#include "app/sendings_alert.h"
#include "fixtures.h"
#include "platform/clock.h"
#include "platform/inifile.h"
#include "platform/text1251.h"
#include "tests/support/files.h"
#include "tests/support/session_bus.h"
#include "tests/support/stand_in_server.h"

// Texts of the windows read as text in a failure.
static void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

using apptest::WaitFor;

const QString kService = QString::fromLatin1(TDesktopNotify::kService);
const QString kPath = QString::fromLatin1(TDesktopNotify::kPath);
const QString kInterface = QString::fromLatin1(TDesktopNotify::kInterface);

using apptest::U;

// The notification service as a desktop runs it, reduced to what it was
// asked: every Notify and CloseNotification call,
// answered as a desktop answers them (a new id, or the id replaced).
class FakeNotifications : public QDBusVirtualObject {
 public:
  struct Notify {
    QString app;
    uint replaces = 0;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
  };
  std::vector<Notify> notifies;
  std::vector<uint> closes;

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.interface() != kInterface) return false;
    const QList<QVariant> a = m.arguments();
    if (m.member() == QLatin1String("Notify") && a.size() == 8) {
      Notify n;
      n.app = a[0].toString();
      n.replaces = a[1].toUInt();
      n.icon = a[2].toString();
      n.summary = a[3].toString();
      n.body = a[4].toString();
      n.actions = a[5].toStringList();
      n.hints = qdbus_cast<QVariantMap>(a[6]);
      n.id = n.replaces != 0 ? n.replaces : ++next_id_;
      notifies.push_back(n);
      c.send(m.createReply(QVariant::fromValue(n.id)));
      return true;
    }
    if (m.member() == QLatin1String("CloseNotification") && a.size() == 1) {
      closes.push_back(a[0].toUInt());
      c.send(m.createReply());
      return true;
    }
    return false;
  }
  QString introspect(const QString&) const override { return QString(); }

 private:
  uint next_id_ = 40;
};

// A private bus, the fake service on a connection of its own, and
// connections for the program, one per test.
class NotifyBus {
 public:
  NotifyBus() : name_(QStringLiteral("notify-test-%1").arg(++count_)) {}
  ~NotifyBus() {
    QDBusConnection::disconnectFromBus(name_ + QStringLiteral("-service"));
    QDBusConnection::disconnectFromBus(name_ + QStringLiteral("-program"));
  }
  // Starts the bus; the reason in *why when it does not.
  bool Start(std::string* why) {
    bus_ = std::make_unique<testsupport::PrivateSessionBus>();
    *why = bus_->error();
    return !bus_->address().empty();
  }
  // Puts the fake service on the bus.
  bool Serve() {
    QDBusConnection c = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()),
                                                      name_ + QStringLiteral("-service"));
    return c.isConnected() && c.registerService(kService) &&
           c.registerVirtualObject(kPath, &fake, QDBusConnection::SingleNode);
  }
  // What the program is given as its session bus.
  std::function<QDBusConnection()> ForProgram() const {
    const QString address = QString::fromStdString(bus_->address());
    const QString name = name_ + QStringLiteral("-program");
    return [address, name] { return QDBusConnection::connectToBus(address, name); };
  }
  // A signal of the service, as a desktop sends it when the operator clicks.
  void Emit(const char* member, const QList<QVariant>& args) {
    QDBusMessage s = QDBusMessage::createSignal(kPath, kInterface, QString::fromLatin1(member));
    s.setArguments(args);
    QDBusConnection(name_ + QStringLiteral("-service")).send(s);
  }
  FakeNotifications fake;

 private:
  static inline std::atomic<int> count_{0};
  QString name_;
  std::unique_ptr<testsupport::PrivateSessionBus> bus_;
};

TSendingRow Sending(int32_t n_abs, const char* technik, const char* number, const char* desc = "") {
  return {n_abs, plat::Utf8ToCp1251(technik), number, plat::Utf8ToCp1251(desc)};
}

class DesktopNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::DbusDaemonPath().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    std::string why;
    ASSERT_TRUE(bus_.Start(&why)) << why;
    plat::SetClock(&clock_);
    notify_ = std::make_unique<TDesktopNotify>(
        bus_.ForProgram(), [this](const std::string& line) { log_.push_back(line); });
    notify_->SetApplication(QStringLiteral("svcdesk"), QStringLiteral("org.svcdesk.svcdesk"));
  }
  void TearDown() override {
    notify_.reset();
    plat::SetClock(nullptr);
  }
  testing::AssertionResult Notified(size_t n) {
    return WaitFor([&] { return bus_.fake.notifies.size() >= n; }, testsupport::kWaitMs);
  }

  NotifyBus bus_;
  plat::FakeClock clock_;
  std::vector<std::string> log_;
  std::unique_ptr<TDesktopNotify> notify_;
};

TEST_F(DesktopNotifyTest, SendingsWithinAFewSecondsShareOneNotification) {
  ASSERT_TRUE(bus_.Serve());
  notify_->Announce({Sending(11, "Петров", "1005", "Общий вид <b>&")});
  ASSERT_TRUE(Notified(1));
  const FakeNotifications::Notify first = bus_.fake.notifies[0];
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_EQ(first.summary, U("Новая фотография: Петров, объект 1005"));
  EXPECT_EQ(first.body, U("Общий вид &lt;b&gt;&amp;")) << "the server's text is no markup";
  EXPECT_EQ(first.app, QStringLiteral("svcdesk"));
  EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
            QStringLiteral("org.svcdesk.svcdesk"));
  EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));

  // Two more, the second before the service has answered the first of them.
  clock_.Advance(TDesktopNotify::kCoalesceMs - 1000);
  notify_->Announce({Sending(12, "Сидоров", "1006")});
  notify_->Announce({Sending(13, "Иванов", "1007")});
  ASSERT_TRUE(WaitFor([&] { return bus_.fake.notifies.back().summary == U("Новых фотографий: 3"); },
                      30000));
  for (size_t i = 1; i < bus_.fake.notifies.size(); ++i)
    EXPECT_EQ(bus_.fake.notifies[i].replaces, first.id) << "call " << i;
  EXPECT_EQ(bus_.fake.notifies.back().body,
            U("Петров, объект 1005\nСидоров, объект 1006\nИванов, объект 1007"));

  // Long after the last: a notification of its own.
  clock_.Advance(TDesktopNotify::kCoalesceMs);
  const size_t before = bus_.fake.notifies.size();
  notify_->Announce({Sending(14, "Петров", "1008")});
  ASSERT_TRUE(Notified(before + 1));
  EXPECT_EQ(bus_.fake.notifies.back().replaces, 0u);
  EXPECT_NE(bus_.fake.notifies.back().id, first.id);
  EXPECT_EQ(bus_.fake.notifies.back().summary, U("Новая фотография: Петров, объект 1008"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(DesktopNotifyTest, ClickGivesTheNotificationsSendingsAndNothingElseDoes) {
  ASSERT_TRUE(bus_.Serve());
  std::vector<std::vector<int32_t>> clicks;
  notify_->OnActivated = [&](const std::vector<int32_t>& n_abs) { clicks.push_back(n_abs); };
  notify_->Announce({Sending(21, "Петров", "1"), Sending(22, "Сидоров", "2")});
  ASSERT_TRUE(Notified(1));
  const uint id = bus_.fake.notifies[0].id;
  // Another program's notification, and another action of ours: not ours to act on.
  bus_.Emit("ActionInvoked", {QVariant::fromValue(id + 1000), QStringLiteral("default")});
  bus_.Emit("ActionInvoked", {QVariant::fromValue(id), QStringLiteral("other")});
  bus_.Emit("ActionInvoked", {QVariant::fromValue(id), QStringLiteral("default")});
  ASSERT_TRUE(WaitFor([&] { return !clicks.empty(); }, 30000));
  // Signals come in the order sent: the two before were looked at first.
  EXPECT_EQ(clicks, (std::vector<std::vector<int32_t>>{{21, 22}}));

  // Clicked is done with: the next sending, however soon, is told anew.
  notify_->Announce({Sending(23, "Иванов", "3")});
  ASSERT_TRUE(Notified(2));
  EXPECT_EQ(bus_.fake.notifies[1].replaces, 0u);

  // Closing takes it off the desktop.
  notify_->Close();
  ASSERT_TRUE(WaitFor([&] { return !bus_.fake.closes.empty(); }, 30000));
  EXPECT_EQ(bus_.fake.closes.front(), bus_.fake.notifies[1].id);
}

TEST_F(DesktopNotifyTest, WithoutTheServiceOneLogLineThenItWorksWhenTheServiceComes) {
  notify_->Announce({Sending(31, "Петров", "1")});
  ASSERT_TRUE(WaitFor([&] { return !log_.empty(); }, 30000));
  EXPECT_NE(log_[0].find("desktop notifications: org.freedesktop.DBus.Error.ServiceUnknown"),
            std::string::npos)
      << log_[0];
  clock_.Advance(TDesktopNotify::kCoalesceMs);
  notify_->Announce({Sending(32, "Петров", "2")});
  ASSERT_TRUE(bus_.Serve());
  clock_.Advance(TDesktopNotify::kCoalesceMs);
  notify_->Announce({Sending(33, "Петров", "3")});
  ASSERT_TRUE(Notified(1));
  // A second within the window replaces the first: its id has come back, and
  // so has every answer before it.
  notify_->Announce({Sending(34, "Петров", "4")});
  ASSERT_TRUE(Notified(2));
  EXPECT_EQ(bus_.fake.notifies[1].replaces, bus_.fake.notifies[0].id);
  EXPECT_EQ(log_.size(), 1u) << "one line for the failures, however many";
}

TEST(DesktopNotifyNoBus, OneLogLineAndNothingElse) {
  std::vector<std::string> log;
  TDesktopNotify notify(
      [] {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                             QStringLiteral("notify-test-nobus"));
      },
      [&](const std::string& line) { log.push_back(line); });
  notify.Announce({Sending(1, "Петров", "1")});
  notify.Announce({Sending(2, "Петров", "2")});
  notify.Close();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("desktop notifications: no session bus"), std::string::npos) << log[0];
  QDBusConnection::disconnectFromBus(QStringLiteral("notify-test-nobus"));
}

TEST(BadgeIcon, TheNumberIsDrawnOnTheIconAndNoneLeavesItAsItIs) {
  QPixmap plain(64, 64);
  plain.fill(Qt::white);
  const QIcon base(plain);
  EXPECT_EQ(BadgeIcon(base, 0).cacheKey(), base.cacheKey());
  const QImage one = BadgeIcon(base, 1).pixmap(64, 64).toImage();
  const QImage many = BadgeIcon(base, 250).pixmap(64, 64).toImage();
  // The badge's red in the top right corner; the bottom left as it was.
  for (const QImage& img : {one, many}) {
    const QColor badge = img.pixelColor(60, 16);
    EXPECT_GT(badge.red(), 150);
    EXPECT_LT(badge.green(), 100);
    EXPECT_EQ(img.pixelColor(4, 60), QColor(Qt::white));
  }
  EXPECT_NE(one, many) << "the number is drawn";
}

// The window against the stand-in server with its demo sendings. Each test
// runs one of the programs, and so one way of looking away.
class NotifyWindowTest : public apptest::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    if (testsupport::DbusDaemonPath().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    std::string why;
    ASSERT_TRUE(bus_.Start(&why)) << why;
    ASSERT_TRUE(bus_.Serve());
    server_ = testsupport::StartStandIn(testsupport::DemoOptions(dir_ / "server", 50));
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    other_.reset();
    ui_.reset();
    form_.reset();
    server_.reset();
    WorkDirTest::TearDown();
  }
  void LogIn(TForm1::Kind kind, const std::string& more_ini = "") {
    kind_ = kind;
    const char* key = kind == TForm1::Kind::Desk ? "PortU" : "Port";
    testsupport::WriteFile(dir_ / "setup.ini",
                           testsupport::SetupIni(server_->port(), key, "127.0.0.1", more_ini));
    form_ = std::make_unique<TForm1>(kind);
    form_->SetNotifyBus(bus_.ForProgram());
    bool answered = false;
    ASSERT_TRUE(apptest::CreateLoggedInAsDemo(*form_, answered));
    ui_ = std::make_unique<apptest::FormControls>(*form_);
    form_->show();
    ASSERT_TRUE(WaitFor([&] { return !ui_->PhotoPage->PageState().MobPhotoIdx.empty(); },
                        testsupport::kWaitMs));
  }
  // The operator looks elsewhere: svcdesk's technicians page, or (svcphoto)
  // another window.
  void LookAway() {
    if (ui_->SpeedButton2 != nullptr) {
      QTest::mouseClick(ui_->SpeedButton2, Qt::LeftButton);
    } else {
      if (!other_) other_ = std::make_unique<QWidget>();
      other_->show();
      other_->activateWindow();
    }
    ASSERT_TRUE(WaitFor([&] { return !form_->LookingAtPhotos(); }, testsupport::kWaitMs));
  }
  int Push(const std::string& number, const char* technik, int hour) {
    const int64_t day_start =
        static_cast<int64_t>(plat::Date() - plat::EncodeDate(2000, 1, 1)) * 86400;
    return server_->AddRecord("mobphoto", {{"r_dt", std::to_string(day_start + hour * 3600)},
                                           {"number", number},
                                           {"technik", plat::Utf8ToCp1251(technik)},
                                           {"desc", "x"},
                                           {"zam", "0"},
                                           {"filename", "photo\\m1.jpg"}});
  }
  bool Listed(int n_abs) const {
    for (int32_t r = 1; r <= static_cast<int32_t>(ui_->PhotoPage->PageState().MobPhotoIdx.size());
         ++r) {
      TBaseClient& mob = *form_->Table("mobphoto");
      TBaseClient::TableLock lock(mob);
      if (mob.FieldAsInteger("n_abs", ui_->PhotoPage->PageState().MobPhotoIdx[r - 1]) == n_abs)
        return true;
    }
    return false;
  }
  QString Title(int count) const {
    const QString base = kind_ == TForm1::Kind::Desk ? U("КПО Тамир 8 - Техническая служба")
                                                     : U("КПО Тамир 8 - Фотографии");
    return count > 0 ? QStringLiteral("(%1) ").arg(count) + base : base;
  }

  NotifyBus bus_;
  TForm1::Kind kind_ = TForm1::Kind::Desk;
  std::unique_ptr<srv::Server> server_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<apptest::FormControls> ui_;  // once logged in
  std::unique_ptr<QWidget> other_;
};

// svcdesk, looking at the technicians page.
TEST_F(NotifyWindowTest, TheLoadIsQuietAPushedSendingIsToldAndItsClickShowsIt) {
  LogIn(TForm1::Kind::Desk);
  EXPECT_TRUE(ui_->PhotoPage->NotifyItem()->isChecked());
  LookAway();
  const int a = Push("1003", "Петров", 23);
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitFor([&] { return !bus_.fake.notifies.empty(); }, testsupport::kWaitMs));
  // The start-up load's sendings would have been told before it.
  EXPECT_EQ(bus_.fake.notifies[0].summary, U("Новая фотография: Петров, объект 1003"));
  EXPECT_EQ(bus_.fake.notifies[0].replaces, 0u);
  EXPECT_TRUE(WaitFor([&] { return form_->windowTitle() == Title(1); }, testsupport::kWaitMs))
      << form_->windowTitle().toStdString();

  // One more that goes to the top of the list moves the first one's row.
  const int b = Push("1004", "Сидоров", 1);
  ASSERT_TRUE(WaitFor([&] { return Listed(b); }, testsupport::kWaitMs));
  EXPECT_EQ(ui_->Alert->Unreviewed(), 2);
  EXPECT_EQ(form_->windowTitle(), Title(2));
  // The click on the first one's notification shows that one.
  bus_.Emit("ActionInvoked",
            {QVariant::fromValue(bus_.fake.notifies[0].id), QStringLiteral("default")});
  ASSERT_TRUE(WaitFor([&] { return ui_->PhotoPage->ShownSending() == a; }, testsupport::kWaitMs));
  EXPECT_EQ(ui_->Notebook1->currentWidget(), ui_->PhotoPage);
  EXPECT_EQ(apptest::Child<QLineEdit>(*ui_->PhotoPage, "Edit1")->text(), U("1003"));
  EXPECT_FALSE(ui_->Alert->Sendings().IsUnreviewed(a));
  EXPECT_TRUE(ui_->Alert->Sendings().IsUnreviewed(b));
  EXPECT_EQ(form_->windowTitle(), Title(1));

  // The tray icon's click shows the one left.
  LookAway();
  ui_->Alert->TrayActivated();
  EXPECT_EQ(ui_->PhotoPage->ShownSending(), b);
  EXPECT_EQ(form_->windowTitle(), Title(0));
}

// svcphoto, another window in front.
TEST_F(NotifyWindowTest, NotifyOffIsSilentAndTheMenusSwitchIsKeptInTheUsersFile) {
  LogIn(TForm1::Kind::Photo, "[Main]\r\nNotify=0\r\n");
  TPhotoPage& page = *ui_->PhotoPage;
  EXPECT_FALSE(page.NotifyItem()->isChecked());
  EXPECT_FALSE(ui_->Alert->On());
  LookAway();
  const int a = Push("1003", "Петров", 23);
  ASSERT_TRUE(WaitFor([&] { return Listed(a); }, testsupport::kWaitMs));
  EXPECT_EQ(form_->windowTitle(), Title(0));
  EXPECT_EQ(ui_->Alert->Unreviewed(), 0);

  // On through the page's menu, as a right click on the list brings it up.
  TStringGrid& grid = *apptest::Child<TStringGrid>(page, "StringGrid1");
  const QPoint at = grid.viewport()->rect().center();
  QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
  QApplication::sendEvent(grid.viewport(), &menu_event);
  QMenu* menu = page.PopupMenu();
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, testsupport::kWaitMs));
  EXPECT_EQ(page.NotifyItem()->text(), U("Оповещать о новых фотографиях"));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(page.NotifyItem()).center());
  EXPECT_TRUE(page.NotifyItem()->isChecked());
  EXPECT_TRUE(ui_->Alert->On());
  EXPECT_EQ(plat::IniFile(Dir() + "setup.ini").ReadString("Main", "Notify", ""), "1");
  const int b = Push("1005", "Сидоров", 22);
  ASSERT_TRUE(WaitFor([&] { return !bus_.fake.notifies.empty(); }, testsupport::kWaitMs));
  ASSERT_EQ(bus_.fake.notifies.size(), 1u);
  EXPECT_EQ(bus_.fake.notifies[0].summary, U("Новая фотография: Сидоров, объект 1005"))
      << "the sending that came while it was off is not told";
  ASSERT_TRUE(
      WaitFor([&] { return Listed(b) && form_->windowTitle() == Title(1); }, testsupport::kWaitMs));

  // Off again: the count and the notification go.
  page.NotifyItem()->trigger();
  EXPECT_EQ(form_->windowTitle(), Title(0));
  EXPECT_EQ(plat::IniFile(Dir() + "setup.ini").ReadString("Main", "Notify", ""), "0");
  ASSERT_TRUE(WaitFor([&] { return !bus_.fake.closes.empty(); }, testsupport::kWaitMs));
  EXPECT_EQ(bus_.fake.closes[0], bus_.fake.notifies[0].id);
}

}  // namespace

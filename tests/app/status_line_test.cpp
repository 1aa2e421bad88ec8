// The link's state in the main window's status line (both programs), in the
// state dump, and the address beside the login dialog's texts.
#include "app/status_line.h"

#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <fstream>

#include "app/login_dialog.h"
#include "app/login_loop.h"
#include "app/main_window.h"
#include "app/setup_ini.h"
#include "app/state_dump.h"
#include "fixtures.h"
#include "link/link.h"
#include "link/load_backoff.h"
#include "platform/clock.h"
#include "server/log.h"
#include "server/server.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/stand_in_server.h"

namespace {

// U converts a QString to std::string for searching and for failure messages.
std::string U(const QString& q) {
  return q.toStdString();
}

// StatusLineText takes a status, a connected flag and the current time, and returns the line's
// text.
TEST(StatusLine, Texts) {
  // Now is passed as today + 0.5 (noon). A disconnect earlier the same day shows only the time,
  // while one on a previous day also shows the date.
  const double today = plat::EncodeDate(2026, 12, 13);
  TLinkStatus up;
  up.Host = "localhost";
  up.Address = "127.0.0.1:9010";
  up.LoggedIn = true;
  up.User = "demo";
  up.Since = today + plat::EncodeTime(8, 5, 9);
  TLinkStatus lost = up;
  lost.LoggedIn = false;
  lost.Host = "10.0.0.7";
  lost.Address = "10.0.0.7:9010";
  lost.LastCode = 1;
  lost.LastReason = DisconnectReason(1);
  lost.LastTime = today + plat::EncodeTime(9, 0, 0);
  // With only Host and Problem set and no Address, the text gives the host with "адрес не найден"
  // and the problem.
  TLinkStatus unresolved;
  unresolved.Host = "server.office.lan";
  unresolved.Problem = "Name or service not known";
  TLinkStatus failing = up;
  // A table that keeps failing adds a sentence to the connected text. Its 45000 ms are shown as
  // "45 с".
  failing.LoadProblem = LoadProblemText("object", W1251("недостаточно памяти"), 45000);
  TLinkStatus refused = up;
  refused.LoggedIn = false;
  refused.LastCode = -1;
  refused.LastReason = DisconnectReason(-1);
  // Yesterday at 23:00 is shown with its date. Code -1 shows no "(код …)" suffix, unlike code 1 in
  // the lost case.
  refused.LastTime = today - 1 + plat::EncodeTime(23, 0, 0);
  const struct {
    const char* name;
    TLinkStatus s;
    bool connected;
    std::string text;
  } cases[] = {
      {"connected", up, true,
       W1251("Связь с сервером localhost (127.0.0.1:9010), пользователь demo, с 08:05:09")},
      {"a table that keeps failing", failing, true,
       W1251("Связь с сервером localhost (127.0.0.1:9010), пользователь demo, с 08:05:09. "
             "Таблица object не загружена: недостаточно памяти. Повтор через 45 с.")},
      {"flag down before the status", up, false,
       W1251("Нет связи с сервером localhost (127.0.0.1:9010). Идёт повторное соединение...")},
      {"lost", lost, false,
       W1251("Нет связи с сервером 10.0.0.7:9010. Последний разрыв в 09:00:00: ") +
           lost.LastReason + W1251(" (код 1). Идёт повторное соединение...")},
      {"unresolved", unresolved, false,
       W1251("Нет связи с сервером server.office.lan (адрес не найден: Name or service not known). "
             "Идёт повторное соединение...")},
      {"refused yesterday", refused, false,
       W1251("Нет связи с сервером localhost (127.0.0.1:9010). Последний разрыв в 12.12.2026 "
             "23:00:00: ") +
           refused.LastReason + W1251(". Идёт повторное соединение...")},
      {"nothing yet", TLinkStatus{}, false,
       W1251("Нет связи с сервером. Идёт повторное соединение...")},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE names the failing case, since all cases share a single EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusLineText(c.s, c.connected, today + 0.5), c.text);
  }
}

class StatusLineTest : public apptest::WorkDirTest,
                       public ::testing::WithParamInterface<TForm1::Kind> {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    server_ = testsupport::StartStandIn(testsupport::DemoOptions(dir_ / "server", 50));
    ASSERT_TRUE(server_);
    // The desk reads PortU and the photo program reads Port, so setup.ini uses the key that the
    // kind under test reads.
    const char* key = GetParam() == TForm1::Kind::Desk ? "PortU" : "Port";
    testsupport::WriteFile(dir_ / "setup.ini",
                           testsupport::SetupIni(server_->port(), key, "localhost"));
  }
  void TearDown() override {
    // The form is reset first, then the server, then the working directory.
    form_.reset();
    server_.reset();
    WorkDirTest::TearDown();
  }
  std::unique_ptr<srv::Server> server_;
  std::unique_ptr<TForm1> form_;
};

// Logged in, the line names the server and the user; once the server is
// gone (10 s of silence), it says so with the reason, and the photo count
// (and the map) stay in view; the state dump carries the loss.
TEST_P(StatusLineTest, ConnectedThenLostWithItsReason) {
  form_ = std::make_unique<TForm1>(GetParam());
  bool answered = false;
  ASSERT_TRUE(apptest::CreateLoggedInAsDemo(*form_, answered));
  const apptest::FormControls ui(*form_);
  form_->show();
  // Right from the first paint: no stale "Нет связи" in red from the log-in.
  const std::string where = "localhost (127.0.0.1:" + std::to_string(server_->port()) + ")";
  ASSERT_TRUE(ui.StatusLine->text().startsWith(QString::fromUtf8("Связь")))
      << U(ui.StatusLine->text());
  // An empty style sheet means the line carries no red styling.
  EXPECT_TRUE(ui.StatusLine->styleSheet().isEmpty());
  // rfind(prefix, 0) equals 0 only when the text starts with the server, user and "с ".
  EXPECT_EQ(U(ui.StatusLine->text())
                .rfind(plat::Cp1251ToUtf8(W1251("Связь с сервером ") + where +
                                          W1251(", пользователь demo, с ")),
                       0),
            0u)
      << U(ui.StatusLine->text());
  EXPECT_TRUE(ui.StatusLine->isVisible());
  EXPECT_EQ(ui.StatusLine->parentWidget(), form_->statusBar());
  {
    // The dump is built from the link alone, and the other two sources are null.
    const std::string dump = StateDumpJson(CollectState(form_->Link(), nullptr, nullptr));
    EXPECT_NE(dump.find("\"address\": \"" + where + "\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"last_disconnect\": null"), std::string::npos) << dump;
  }
  // Only the photo kind waits for the loss, so the 10 s of silence is spent once across both
  // instances.
  if (GetParam() == TForm1::Kind::Desk) return;  // the loss takes 10 s: once is enough

  const uint16_t port = server_->port();
  server_.reset();
  // 15000 ms leaves room beyond the 10 s of silence before the loss is reported.
  ASSERT_TRUE(apptest::WaitFor(
      [&] { return ui.StatusLine->text().startsWith(QString::fromUtf8("Нет связи с сервером")); },
      15000))
      << U(ui.StatusLine->text());
  const std::string text = U(ui.StatusLine->text());
  EXPECT_NE(text.find(plat::Cp1251ToUtf8(DisconnectReason(1)) + " (код 1)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Идёт повторное соединение..."), std::string::npos);
  EXPECT_TRUE(ui.StatusLine->isVisible());
  // Label2, the photo count, stays visible after the loss.
  EXPECT_TRUE(ui.Label2->isVisible());
  const std::string dump = StateDumpJson(CollectState(form_->Link(), nullptr, nullptr));
  EXPECT_NE(dump.find("\"code\": 1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"reason\": \"" + plat::Cp1251ToUtf8(DisconnectReason(1)) + "\""),
            std::string::npos)
      << dump;
  // The address in the dump uses the port saved before the server was destroyed.
  EXPECT_NE(dump.find("\"address\": \"127.0.0.1:" + std::to_string(port) + "\""), std::string::npos)
      << dump;
}

// A server on another scrambler table (a process: the table is per process)
// cannot understand the workstation: the dialog says "Нет связи" with the
// address beside it, the link keeps trying, and neither side crashes.
class MismatchTest : public apptest::WorkDirTest {};

TEST_F(MismatchTest, MismatchedTablesGiveNoConnection) {
  {
    std::ofstream t(dir_ / "site.tbl");
    // Writes 256 comma-separated values, from 255 down to 0.
    for (int i = 0; i < 256; ++i) t << (i ? "," : "") << 255 - i;
  }
  // The server runs as a separate process with port 0, so it picks a free port and reports it on
  // stderr.
  testsupport::Process srv(
      std::string(SVCDESK_BINARY_DIR) + "/server/svcdesk-server",
      {"--port", "0", "--data", (dir_ / "other").string(), "--demo", "--demo-objects", "20",
       "--live-ms", "0", "--scrambler-table", (dir_ / "site.tbl").string()},
      dir_.string());
  QByteArray err;
  ASSERT_TRUE(apptest::WaitFor(
      [&] {
        err = QByteArray::fromStdString(srv.Stderr());
        // Waiting for the trailing newline ensures the port digits are complete before they are
        // read.
        return err.contains("listening on 127.0.0.1:") && err.endsWith('\n');
      },
      30000))
      << err.toStdString();
  const int port = err.mid(err.indexOf("listening on 127.0.0.1:") + 23).split(',')[0].toInt();
  ASSERT_GT(port, 0) << err.toStdString();
  // Only Port is written, the key the photo program reads, with CRLF line ends.
  std::ofstream(dir_ / "setup.ini", std::ios::trunc)
      << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << port << "\r\n";

  auto form = std::make_unique<TForm1>(TForm1::Kind::Photo);
  form->FormCreateBeforeLogin();
  TSetupIni ini(Dir());
  // TLoginLoop advances only when Step is called with the current tick, so the test drives it by
  // hand.
  TLoginLoop loop(LoginLinkOf(*form->Link(), &form->Base()), ini, plat::TickMs());
  TPasZas& d = *loop.Dialog();
  const apptest::LoginControls ui(d);
  ui.MaskEdit2->setText(QStringLiteral("demo"));
  ui.MaskEdit1->setText(QStringLiteral("demo"));
  QTest::mouseClick(ui.Button1, Qt::LeftButton);
  ASSERT_TRUE(apptest::WaitFor(
      [&] {
        // Step is called on every poll so that the login attempt can progress and fail.
        loop.Step(plat::TickMs());
        return ui.Label1->text() == QString::fromUtf8("Нет связи");
      },
      10000))
      << ui.Label1->text().toStdString();
  // Label6 shows the address that was tried, next to the dialog's "Нет связи".
  EXPECT_EQ(ui.Label6->text().toStdString(), "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(form->Link()->Connected());
  EXPECT_FALSE(form->Link()->Status().LoggedIn);
  EXPECT_TRUE(srv.Running()) << "the server survives what it cannot read";
  ui.Button2->click();
  // Button2 cancels the dialog, and the next Step reports kCancelled.
  EXPECT_EQ(loop.Step(plat::TickMs()), TLoginLoop::kCancelled);
  srv.Signal(SIGTERM);
  const int code = srv.Wait(10000);
  ASSERT_NE(code, -1);
  EXPECT_FALSE(srv.Signalled());
  // After SIGTERM, the server must end within 10 s by exiting with code 0, not by being killed by
  // the signal.
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, StatusLineTest,
                         ::testing::Values(TForm1::Kind::Desk, TForm1::Kind::Photo),
                         [](const auto& info) {
                           // The instances are named svcdesk and svcphoto rather than by enum
                           // value.
                           return info.param == TForm1::Kind::Desk ? "svcdesk" : "svcphoto";
                         });

}  // namespace

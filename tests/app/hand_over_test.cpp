// One window per operator: the holder of a working folder answers a second
// start by bringing its window forward; a holder that does not answer leaves
// the second start to say the folder is taken.
#include "app/hand_over.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/qt_wait.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(HandOver, SocketNamedFromTheFolder) {
  testsupport::TempFolder dir("ho");
  const std::string a = dir.Path(), b = dir.Path() + "/sub/..";
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string run = dir.Path() + "/run";
  // The same folder however it is written; another program, another socket.
  EXPECT_EQ(HandOverSocketPath(a, "svcdesk", run), HandOverSocketPath(b, "svcdesk", run));
  EXPECT_EQ(HandOverSocketPath(a + "/", "svcdesk", run), HandOverSocketPath(a, "svcdesk", run));
  EXPECT_NE(HandOverSocketPath(a, "svcdesk", run), HandOverSocketPath(a, "svcphoto", run));
  EXPECT_NE(HandOverSocketPath(a, "svcdesk", run),
            HandOverSocketPath(dir.Path() + "/sub", "svcdesk", run));
  EXPECT_EQ(HandOverSocketPath(a, "svcdesk", run).rfind(run + "/svcdesk-", 0), 0u);
  // Without a runtime folder: in the working folder itself.
  EXPECT_EQ(HandOverSocketPath(a, "svcdesk", ""), a + "/.svcdesk.sock");
  EXPECT_EQ(HandOverSocketPath(a, "svcdesk", "relative"), a + "/.svcdesk.sock");
  // Too long for a socket address: none.
  EXPECT_EQ(HandOverSocketPath("/" + std::string(200, 'x'), "svcdesk", ""), "");
}

// The holder's window comes forward (activated), the second start hears so.
TEST(HandOver, TheHolderBringsItsWindowForward) {
  testsupport::TempFolder dir("ho");
  const std::string path = HandOverSocketPath(dir.Path(), "svcdesk", dir.Path());
  // A socket file left by a holder that crashed does not stand in the way.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  QWidget window;
  window.setWindowTitle("holder");
  QWidget other;
  window.show();
  other.show();
  other.activateWindow();
  ASSERT_TRUE(testsupport::WaitUntilQt([&] { return other.isActiveWindow(); }));
  window.showMinimized();

  THandOver holder;
  std::string error;
  ASSERT_TRUE(holder.Listen(path, error)) << error;
  std::string token_seen = "-";
  holder.OnActivate = [&](const std::string& token) {
    token_seen = token;
    BringForward(&window);
  };
  QSignalSpy activated(&holder, &THandOver::Activated);
  for (const std::string& token : {std::string(), std::string("launcher-1234\nx")}) {
    SCOPED_TRACE(token);
    std::atomic<int> result{-1};
    std::string why;
    std::thread second([&] { result = HandOverTo(path, token, 5000, why) ? 1 : 0; });
    EXPECT_TRUE(testsupport::WaitUntilQt([&] { return result.load() >= 0; }));
    second.join();
    EXPECT_EQ(result.load(), 1) << why;
    EXPECT_EQ(token_seen, token.empty() ? "" : "launcher-1234x") << "one line, no control bytes";
  }
  EXPECT_EQ(activated.count(), 2);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(testsupport::WaitUntilQt([&] { return window.isActiveWindow(); }));
}

// A holder that closes removes its socket, but never a newer holder's that
// took the path after it.
TEST(HandOver, CloseRemovesOnlyItsOwnSocket) {
  testsupport::TempFolder dir("ho");
  const std::string path = dir.File("s");
  std::string error;
  THandOver old_holder, new_holder;
  ASSERT_TRUE(old_holder.Listen(path, error)) << error;
  old_holder.Close();
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(old_holder.Listen(path, error)) << error;
  ASSERT_TRUE(new_holder.Listen(path, error)) << error;  // the old one's file replaced
  old_holder.Close();
  EXPECT_TRUE(std::filesystem::exists(path));
  std::atomic<int> result{-1};
  std::thread second([&] {
    std::string why;
    result = HandOverTo(path, "", 5000, why) ? 1 : 0;
  });
  EXPECT_TRUE(testsupport::WaitUntilQt([&] { return result.load() >= 0; }));
  second.join();
  EXPECT_EQ(result.load(), 1) << "the new holder still answers";
  new_holder.Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Nobody listening, or a holder that takes the call and never answers (hung):
// no hand-over, within the deadline.
TEST(HandOver, NoAnswerMeansNoHandOver) {
  testsupport::TempFolder dir("ho");
  const std::string missing = dir.File("missing");
  const std::string hung = dir.File("hung");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, hung.data(), hung.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel takes the call; no one reads it
  const struct {
    std::string path;
    const char* why;
  } cases[] = {{missing, "No such file or directory"}, {hung, "no answer"}, {"", "no socket"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(HandOverTo(c.path, "", 300, why));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  ::close(fd);
}

}  // namespace

// The stop signals: a SIGHUP ignored at start stays ignored, and a second
// SIGINT or SIGTERM ends the program at once, its logs written out, even
// when the main thread never comes back to read the first.
#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/tlog.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

void (*Handler(int sig))(int) {
  struct sigaction sa = {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

TEST(StopSignals, ASighupIgnoredAtStartStaysIgnored) {
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "started under nohup" : "started plainly");
    signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL);
    {
      TStopSignals stop;
      EXPECT_EQ(Handler(SIGHUP) == SIG_IGN, ignored);
      EXPECT_NE(Handler(SIGHUP), SIG_DFL);
      EXPECT_NE(Handler(SIGTERM), SIG_DFL);
      EXPECT_NE(Handler(SIGTERM), SIG_IGN);
    }
    // What was there before comes back.
    EXPECT_EQ(Handler(SIGHUP), ignored ? SIG_IGN : SIG_DFL);
    EXPECT_EQ(Handler(SIGTERM), SIG_DFL);
  }
  signal(SIGHUP, SIG_DFL);
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SVCDESK_UNDER_TSAN 1
#endif
#endif

TEST(StopSignals, ASecondStopSignalEndsTheProgramAtOnce) {
#ifdef SVCDESK_UNDER_TSAN
  // The child is a fork of this threaded process and starts threads of its
  // own, which ThreadSanitizer refuses; the other builds run it.
  GTEST_SKIP() << "a forked child that starts threads is not followed by ThreadSanitizer";
#endif
  for (const int sig : {SIGTERM, SIGINT}) {
    testsupport::TempFolder dir;
    EXPECT_EXIT(
        {
          TLog log(dir.Path());
          log.SetName("stop");
          log.Log = true;
          TStopSignals stop;
          log.Add("before the stop");
          raise(sig);
          raise(sig);
          // The main thread is busy elsewhere: it never reads the first signal.
          for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          _exit(0);
        },
        ::testing::ExitedWithCode(128 + sig), "")
        << sig;
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("logs")))
      text += testsupport::ReadFile(e.path().string());
    EXPECT_NE(text.find("before the stop"), std::string::npos) << text;
  }
}

}  // namespace

// svcdesk-server as a process: where its data go without --data, how they are
// kept, and a clean stop on each signal a service manager or terminal sends.
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace {

const std::string kServer = SVCDESK_BINARY_DIR "/server/svcdesk-server";

TEST(ServerProcess, EachStopSignalStopsItCleanly) {
  struct Case {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder dir("srv-signal");
    testsupport::Process srv(kServer, {"--port", "0", "--data", dir.File("data")}, dir.Path());
    ASSERT_TRUE(srv.StderrHas("listening on", 30000)) << srv.Stderr();
    srv.Signal(c.signal);
    EXPECT_EQ(srv.Wait(30000), 0) << srv.Stderr();
    EXPECT_NE(srv.Stderr().find("stopped"), std::string::npos) << srv.Stderr();
  }
}

// Started from / without --data: the user's own data folder, never one
// relative to wherever it was started, readable by that user alone.
TEST(ServerProcess, WithoutDataItUsesTheUsersDataFolder) {
  testsupport::TempFolder dir("srv-home");
  const std::string home = dir.File("home");
  std::filesystem::create_directories(home);
  struct Case {
    std::string xdg, expected;
  } cases[] = {
      {"\x01", home + "/.local/share/svcdesk-server"},
      {dir.File("xdg"), dir.File("xdg") + "/svcdesk-server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    testsupport::Process srv(kServer, {"--port", "0"}, "/",
                             {{"HOME", home}, {"XDG_DATA_HOME", c.xdg}});
    ASSERT_TRUE(srv.StderrHas("data in " + c.expected, 30000)) << srv.Stderr();
    srv.Signal(SIGTERM);
    EXPECT_EQ(srv.Wait(30000), 0) << srv.Stderr();
    struct stat st = {};
    ASSERT_EQ(stat((c.expected + "/svcdesk.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(c.expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the data folder is open to others";
  }
}

}  // namespace

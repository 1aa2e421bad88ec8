/*
 * Checks that the handler from plat::InstallCrashHandler writes exactly one report into a logs
 * folder under the given path when a signal kills the process, and that the process still dies by
 * that signal. The report must name the signal, hold a backtrace, open with the program and
 * version header, and carry the build-id from plat::ProgramBuildId and a load address. One case
 * compares that build-id with what readelf prints for the running executable. Another checks that
 * installing fails when logs cannot be made a folder.
 */
#include "platform/crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace {

// Returns the text of the only entry in logs, or an empty string when there are zero or several,
// so every search below fails if the handler wrote no report or more than one.
std::string OnlyReport(const std::string& logs) {
  std::string found;
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    ++count;
    found = e.path().string();
  }
  if (count != 1) return {};
  std::string text;
  plat::ReadWholeFile(found, text);
  return text;
}

TEST(CrashHandler, WritesAReportAndStillDies) {
  struct C {
    int sig;
    const char* name;
  };
  for (const C& c : {C{SIGSEGV, "SIGSEGV"}, C{SIGABRT, "SIGABRT"}, C{SIGFPE, "SIGFPE"}}) {
    // A fresh folder for each signal keeps a report left by an earlier signal from being counted.
    testsupport::TempFolder dir;
    // EXPECT_EXIT runs the block in a child process; a failed install exits with status 3, which
    // KilledBySignal does not accept, so it is told apart from a handler that swallowed the
    // signal.
    EXPECT_EXIT(
        {
          if (!plat::InstallCrashHandler(dir.Path(), "svcphoto", "1.2.3")) _exit(3);
          raise(c.sig);
        },
        ::testing::KilledBySignal(c.sig), "")
        << c.name;
    const std::string report = OnlyReport(dir.File("logs"));
    EXPECT_NE(report.find(c.name), std::string::npos) << report;
    EXPECT_NE(report.find("backtrace:"), std::string::npos) << report;
    // Which program and which build, so the matching symbols can be found.
    EXPECT_EQ(report.rfind("svcphoto crash report\nprogram: svcphoto\nversion: 1.2.3\n", 0), 0u)
        << report;
    EXPECT_NE(report.find("build-id: " + plat::ProgramBuildId() + "\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("load address: 0x"), std::string::npos) << report;
  }
}

// The build-id read from the running program's own ELF note is the one the
// file carries (as readelf shows it).
TEST(CrashHandler, BuildIdOfTheRunningProgram) {
  const std::string id = plat::ProgramBuildId();
  ASSERT_FALSE(id.empty()) << "the build links with --build-id";
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  std::string notes;
  char exe[4096];
  // readlink writes no terminating NUL, so one byte is kept free and set to 0 below.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  const std::string command = std::string("readelf -n '") + exe + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) notes.append(buf, got);
  pclose(p);
  // stderr is discarded, so empty output is taken to mean readelf is missing, and the test skips
  // rather than fails.
  if (notes.empty()) GTEST_SKIP() << "no readelf here";
  EXPECT_NE(notes.find("Build ID: " + id), std::string::npos) << notes;
}

TEST(CrashHandler, RefusesAFolderItCannotMake) {
  testsupport::TempFolder dir;
  // A plain file named logs stands where the handler must create its folder.
  ASSERT_TRUE(plat::WriteFileAtomic(dir.File("logs"), std::string("a file, not a folder")));
  EXPECT_FALSE(plat::InstallCrashHandler(dir.Path()));
}

}  // namespace

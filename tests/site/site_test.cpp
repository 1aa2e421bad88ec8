// The workstation at a site, run as real processes: the site's scrambler
// table on both sides (and the messages for bad table files), a clean stop
// on each stop signal, the working folder chosen, made and locked.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/site_start.h"
#include "foundation/scrambler.h"
#include "foundation/scrambler_table.h"
#include "server/server.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

using testsupport::FreshDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

using testsupport::Process;

const std::string kDesk = SVCDESK_BINARY_DIR "/app/svcdesk";
const std::string kPhoto = SVCDESK_BINARY_DIR "/app/svcphoto";
const std::string kServer = SVCDESK_BINARY_DIR "/server/svcdesk-server";

std::string Values(int n, int twice = -1) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const int v = (i == 200 && twice >= 0) ? twice : 255 - i;
    s += (i ? "," : "") + std::to_string(v);
  }
  return s;
}

// The reversed identity: md5 of its bytes starts ec6df70f.
const std::string kSiteTable = "{ " + Values(256) + " }\n";
const std::string kSiteFingerprint = "ec6df70f";

std::string LogText(const fs::path& workdir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(workdir / "logs", ec)) all += ReadFile(e.path());
  return all;
}

// Whether another process holds the folder's lock.
bool LockHeld(const fs::path& workdir) {
  const int fd = ::open((workdir / TFolderLock::kFileName).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The process has settled its start: its name is in the lock.
bool Settled(const fs::path& workdir, Process& p) {
  return Process::WaitFor(
      [&] {
        return ReadFile(workdir / TFolderLock::kFileName).rfind(std::to_string(p.pid()) + " ", 0) ==
               0;
      },
      15000);
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDir("t");
    // The machine's own office settings stay out of the programs started here.
    ::setenv("SVCDESK_SYSTEM_SETUP_INI", "", 1);
  }
  void TearDown() override {
    server.reset();
    SetScramblerTable(BuiltinScramblerTable());
    fs::remove_all(dir);
  }
  // The stand-in server in this process, on the table in use here.
  void StartServer() {
    server = testsupport::StartStandIn(testsupport::DemoOptions(dir / "data", 60));
    ASSERT_TRUE(server);
  }
  fs::path Work(const std::string& name, const std::string& table_key) {
    fs::path w = dir / name;
    fs::create_directories(w);
    std::string ini = "[ServerHost]\r\nAddress=127.0.0.1\r\nPortU=" +
                      std::to_string(server ? server->port() : 9) +
                      "\r\nPort=" + std::to_string(server ? server->port() : 9) + "\r\n";
    if (!table_key.empty()) ini += "ScramblerTable=" + table_key + "\r\n";
    WriteFile(w / "setup.ini", ini);
    return w;
  }
  int Count(const std::string& command) {
    int n = 0;
    for (const std::string& c : server->ReceivedCommands())
      if (c.find("\"$c$\":\"" + command + "\"") != std::string::npos) ++n;
    return n;
  }

  fs::path dir;
  std::unique_ptr<srv::Server> server;
};

// A bad table file stops either program before it sends anything: the server
// with exit code 2, the workstation with a message box (it waits there until
// the operator or, here, a stop signal closes it) and exit code 1.
TEST_F(SiteTest, BadTableFilesStopTheStartWithTheirReason) {
  StartServer();
  WriteFile(dir / "short.tbl", Values(255));
  WriteFile(dir / "twice.tbl", Values(256, 17));
  WriteFile(dir / "raw.tbl", std::string(256, '\x05'));
  const struct {
    const char* file;
    std::string reason;
  } cases[] = {
      {"short.tbl", "256 values expected, 255 found"},
      {"twice.tbl", "value 17 appears twice"},
      {"raw.tbl", "value 5 appears twice"},
      {"missing.tbl", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    Process srv(kServer,
                {"--port", "0", "--data", (dir / "sdata").string(), "--scrambler-table", path},
                dir.string());
    EXPECT_EQ(srv.Wait(15000), 2);
    EXPECT_NE(srv.Stderr().find("svcdesk-server: scrambler table " + path + ": " + c.reason),
              std::string::npos)
        << srv.Stderr();

    // The workstation takes a relative name in its working folder.
    const fs::path w = Work("w", std::string("../") + c.file);
    Process ws(kDesk, {}, w.string(), {{"SVCDESK_USER", "demo"}, {"SVCDESK_PASSWORD", "demo"}});
    EXPECT_TRUE(
        ws.StderrHas("Таблица скремблера ../" + std::string(c.file) + ": " + c.reason, 15000))
        << ws.Stderr();
    EXPECT_TRUE(ws.Running()) << "the message box waits for the operator";
    ws.Signal(SIGTERM);
    EXPECT_EQ(ws.Wait(10000), 1);
    EXPECT_FALSE(LockHeld(w));
  }
  EXPECT_TRUE(server->ReceivedCommands().empty()) << "nothing is sent with a bad table";
}

// Both sides on the site's table: the workstation logs in and loads every
// table, and each stop signal ends it with the farewell, its last log lines
// written and the folder's lock free. The second and third starts read the
// caches the first wrote under the same table.
TEST_F(SiteTest, SiteTableLogInLoadAndAGoodbyeOnEachStopSignal) {
  WriteFile(dir / "site.tbl", kSiteTable);
  TScramblerTable site;
  std::string error;
  ASSERT_TRUE(LoadScramblerTable((dir / "site.tbl").string(), site, error)) << error;
  SetScramblerTable(site.data());
  StartServer();
  const fs::path w = Work("w", (dir / "site.tbl").string());
  const struct {
    int sig;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  int farewells = 0;
  for (const auto& s : signals) {
    SCOPED_TRACE(s.name);
    const fs::path dump = w / "state.json";
    fs::remove(dump);
    Process ws(kDesk, {"--state-dump", dump.string()}, w.string(),
               {{"SVCDESK_USER", "demo"}, {"SVCDESK_PASSWORD", "demo"}});
    ASSERT_TRUE(Process::WaitFor(
        [&] { return ReadFile(dump).find("\"tables_loaded\": true") != std::string::npos; }, 30000))
        << ReadFile(dump) << ws.Stderr();
    const std::string state = ReadFile(dump);
    EXPECT_NE(state.find("\"object\": 60"), std::string::npos) << state;
    for (const char* t : {"\"mobphoto\":", "\"photo\":", "\"zamech\":"})
      EXPECT_NE(state.find(t), std::string::npos) << t;
    EXPECT_TRUE(LockHeld(w));
    ws.Signal(s.sig);
    EXPECT_EQ(ws.Wait(10000), 0) << ws.Stderr();
    ++farewells;
    EXPECT_TRUE(Process::WaitFor([&] { return Count("closeclient") == farewells; }, 5000));
    const std::string log = LogText(w);
    EXPECT_NE(
        log.find("scrambler table: " + (dir / "site.tbl").string() + " (" + kSiteFingerprint + ")"),
        std::string::npos);
    EXPECT_NE(log.find(std::string("stop: signal ") + s.name), std::string::npos) << log;
    EXPECT_FALSE(LockHeld(w));
  }
}

// Both programs as a site runs them: the server given the table on its
// command line, the workstation in setup.ini, its server named by host name.
TEST_F(SiteTest, ServerAndWorkstationProcessesOnTheSiteTable) {
  WriteFile(dir / "site.tbl", kSiteTable);
  Process srv(kServer,
              {"--port", "0", "--data", (dir / "sdata").string(), "--demo", "--demo-objects", "40",
               "--live-ms", "0", "--verbose", "--scrambler-table", (dir / "site.tbl").string()},
              dir.string());
  ASSERT_TRUE(srv.StderrHas("listening on 127.0.0.1:", 30000)) << srv.Stderr();
  EXPECT_NE(srv.Stderr().find("scrambler table: " + (dir / "site.tbl").string() + " (" +
                              kSiteFingerprint + ")"),
            std::string::npos);
  const std::string& e = srv.Stderr();
  const size_t at = e.find("listening on 127.0.0.1:") + std::strlen("listening on 127.0.0.1:");
  const int port = std::atoi(e.c_str() + at);
  ASSERT_GT(port, 0);
  const fs::path w = dir / "w";
  fs::create_directories(w);
  WriteFile(w / "setup.ini", "[ServerHost]\r\nAddress=localhost\r\nPortU=" + std::to_string(port) +
                                 "\r\nScramblerTable=../site.tbl\r\n");
  const fs::path dump = w / "state.json";
  Process ws(kDesk, {"--state-dump", dump.string()}, w.string(),
             {{"SVCDESK_USER", "demo"}, {"SVCDESK_PASSWORD", "demo"}});
  ASSERT_TRUE(Process::WaitFor(
      [&] { return ReadFile(dump).find("\"tables_loaded\": true") != std::string::npos; }, 30000))
      << ReadFile(dump) << ws.Stderr();
  EXPECT_NE(ReadFile(dump).find("\"object\": 40"), std::string::npos);
  ws.Signal(SIGTERM);
  EXPECT_EQ(ws.Wait(10000), 0);
  EXPECT_TRUE(srv.StderrHas("{\"$c$\":\"closeclient\"}", 5000));
  srv.Signal(SIGTERM);
  EXPECT_EQ(srv.Wait(10000), 0);
}

// The workstation on another table than its server: nothing it sends makes
// sense there, nothing comes back, it keeps trying and stops cleanly.
TEST_F(SiteTest, MismatchedTablesNeverLogInAndStopCleanly) {
  StartServer();  // the built-in table
  WriteFile(dir / "site.tbl", kSiteTable);
  const fs::path w = Work("w", "../site.tbl");
  const fs::path dump = w / "state.json";
  Process ws(kDesk, {"--state-dump", dump.string()}, w.string(),
             {{"SVCDESK_USER", "demo"}, {"SVCDESK_PASSWORD", "demo"}});
  ASSERT_TRUE(Settled(w, ws)) << ws.Stderr();
  // Beyond the 5 s of "Нет связи": the third attempt comes 8 s after the first.
  auto attempts = [&] {
    const std::string log = LogText(w);
    int n = 0;
    for (size_t at = log.find("connection attempt:"); at != std::string::npos;
         at = log.find("connection attempt:", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(Process::WaitFor([&] { return attempts() >= 3; }, 30000)) << LogText(w);
  EXPECT_TRUE(ws.Running());
  EXPECT_NE(ReadFile(dump).find("\"connected\": false"), std::string::npos) << ReadFile(dump);
  EXPECT_EQ(server->LoggedIn(), 0);
  EXPECT_TRUE(server->ReceivedCommands().empty());
  ws.Signal(SIGTERM);
  EXPECT_EQ(ws.Wait(10000), 0);
}

// One program per working folder: a second start of the same program hands
// over to the first, whose window comes forward, and ends with 0; the other
// program, which cannot hand over to it, names the holder and ends. Once the
// holder stops, the folder is free.
TEST_F(SiteTest, SecondStartHandsOverToTheHolder) {
  const fs::path w = Work("w", "");
  const fs::path run = dir / "run";
  fs::create_directories(run);
  const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", run.string()}};
  Process first(kDesk, {}, w.string(), env);
  ASSERT_TRUE(Settled(w, first)) << first.Stderr();
  ASSERT_TRUE(Process::WaitFor(
      [&] {
        return LogText(w).find("second starts hand over through " + run.string()) !=
               std::string::npos;
      },
      15000))
      << LogText(w);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    Process second(kDesk, {"--workdir", w.string()}, dir.string(), env);
    EXPECT_EQ(second.Wait(15000), 0) << second.Stderr();
    EXPECT_NE(second.Stdout().find("brought forward"), std::string::npos) << second.Stdout();
    auto raised = [&] {
      const std::string log = LogText(w);
      int count = 0;
      for (size_t at = log.find("second start: window brought forward"); at != std::string::npos;
           at = log.find("second start: window brought forward", at + 1))
        ++count;
      return count;
    };
    EXPECT_TRUE(Process::WaitFor([&] { return raised() == n; }, 15000)) << LogText(w);
  }
  Process photo(kPhoto, {"--workdir", w.string()}, dir.string(), env);
  EXPECT_TRUE(photo.StderrHas("Рабочая папка " + w.string() + " уже занята: процесс " +
                                  std::to_string(first.pid()) + " svcdesk",
                              15000))
      << photo.Stderr();
  photo.Signal(SIGTERM);
  EXPECT_EQ(photo.Wait(10000), 1);
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(LockHeld(w));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10000), 0);
  EXPECT_FALSE(LockHeld(w));
  Process again(kPhoto, {}, w.string(), env);
  EXPECT_TRUE(Settled(w, again)) << again.Stderr();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(10000), 0);
}

// A holder that does not answer (stopped here with SIGSTOP, as a hung program
// or another machine's would be): the second start names it and ends.
TEST_F(SiteTest, AHolderThatDoesNotAnswerIsNamed) {
  const fs::path w = Work("w", "");
  Process first(kDesk, {}, w.string());
  ASSERT_TRUE(Settled(w, first)) << first.Stderr();
  ASSERT_TRUE(Process::WaitFor(
      [&] { return LogText(w).find("second starts hand over") != std::string::npos; }, 15000));
  first.Signal(SIGSTOP);
  Process second(kDesk, {"--workdir", w.string()}, dir.string());
  EXPECT_TRUE(second.StderrHas("Рабочая папка " + w.string() + " уже занята: процесс " +
                                   std::to_string(first.pid()) + " svcdesk",
                               15000))
      << second.Stderr();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(10000), 1);
  first.Signal(SIGCONT);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10000), 0);
}

// The office's setup.ini names the server for a user who has none: the
// workstation started from the menu (its own data folder) logs in there, and
// the log says where each server setting came from.
TEST_F(SiteTest, TheOfficeFileNamesTheServerForANewUser) {
  StartServer();
  const fs::path home = dir / "home";
  fs::create_directories(home);
  WriteFile(dir / "etc" / "setup.ini",
            "; the office\r\n[ServerHost]\r\n;Address=\r\nAddress=127.0.0.1\r\nPortU=" +
                std::to_string(server->port()) + "\r\n");
  const fs::path own = home / ".local" / "share" / "svcdesk";
  const fs::path dump = dir / "state.json";
  Process ws(kDesk, {"--state-dump", dump.string()}, home.string(),
             {{"HOME", home.string()},
              {"XDG_DATA_HOME", "\x01"},
              {"SVCDESK_SYSTEM_SETUP_INI", (dir / "etc" / "setup.ini").string()},
              {"SVCDESK_USER", "demo"},
              {"SVCDESK_PASSWORD", "demo"}});
  ASSERT_TRUE(Process::WaitFor(
      [&] { return ReadFile(dump).find("\"tables_loaded\": true") != std::string::npos; }, 30000))
      << ReadFile(dump) << ws.Stderr();
  ws.Signal(SIGTERM);
  EXPECT_EQ(ws.Wait(10000), 0);
  const std::string log = LogText(own);
  const std::string office = (dir / "etc" / "setup.ini").string();
  for (const std::string& line :
       {"setting [ServerHost] Address=127.0.0.1 (from " + office + ")",
        "setting [ServerHost] PortU=" + std::to_string(server->port()) + " (from " + office + ")",
        std::string("setting [ServerHost] ScramblerTable= (default)")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  const std::string user_ini = ReadFile(own / "setup.ini");
  EXPECT_EQ(user_ini.find("ServerHost"), std::string::npos) << "the user's file keeps its own";
  EXPECT_NE(user_ini.find("UserDefault=demo"), std::string::npos) << user_ini;
  EXPECT_EQ(ReadFile(dir / "etc" / "setup.ini").find("UserDefault"), std::string::npos);
}

// Started from the home folder (a desktop menu), each program keeps to its
// own data folder, made for the user alone; its files are the user's alone.
TEST_F(SiteTest, FromTheHomeFolderEachProgramUsesItsOwnDataFolder) {
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const struct {
    std::string program;
    std::string xdg;  // "\x01": unset
    fs::path expected;
  } cases[] = {
      {kDesk, "\x01", home / ".local" / "share" / "svcdesk"},
      {kPhoto, (dir / "xdg").string(), dir / "xdg" / "svcphoto"},
      {kDesk, "relative/ignored", home / ".local" / "share" / "svcdesk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.xdg);
    Process p(c.program, {}, home.string(), {{"HOME", home.string()}, {"XDG_DATA_HOME", c.xdg}});
    ASSERT_TRUE(Settled(c.expected, p)) << p.Stderr();
    struct stat st {};
    ASSERT_EQ(::stat(c.expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(10000), 0);
    EXPECT_FALSE(fs::exists(home / "logs")) << "nothing written into the home folder";
    EXPECT_NE(LogText(c.expected).find("working folder: " + c.expected.string()),
              std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(c.expected)) {
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
    }
  }
}

TEST_F(SiteTest, AFolderThatCannotBeWrittenStopsTheStart) {
  WriteFile(dir / "file", "x");
  const fs::path bad = dir / "file" / "work";
  Process p(kDesk, {"--workdir", bad.string()}, dir.string());
  EXPECT_TRUE(p.StderrHas(
      "Рабочая папка " + bad.string() + " недоступна для записи: Not a directory", 15000))
      << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10000), 1);
}

// A folder held by a process whose line cannot be trusted (a dead process's,
// none at all, half a line) names no holder rather than a wrong one.
TEST(FolderLock, AHolderThatCannotBeReadIsUnknown) {
  testsupport::TempFolder dir("lock");
  const std::string file = dir.File(TFolderLock::kFileName);
  // 4194304 is above any pid the kernel hands out (pid_max's bound).
  const char* const lines[] = {"", "4194304 svcdesk\n", "12", "x svcdesk\n"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    WriteFile(file, line);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    TFolderLock lock;
    std::string holder, error;
    EXPECT_FALSE(lock.Acquire(dir.Path(), "svcdesk", holder, error));
    EXPECT_EQ(holder, TFolderLock::kUnknownHolder);
    ::close(fd);
    EXPECT_TRUE(lock.Acquire(dir.Path(), "svcdesk", holder, error)) << error;
    EXPECT_EQ(ReadFile(file), std::to_string(::getpid()) + " svcdesk\n");
  }
}

// Two starts at once, over and over: the one that finds the folder held names
// the other (or, at worst, no one), never itself or half a line.
TEST(FolderLock, SimultaneousStartsNameTheRightHolder) {
  testsupport::TempFolder dir("lock");
  const std::string first_line = std::to_string(::getpid()) + " first";
  std::atomic<bool> stop{false};
  int named = 0, unknown = 0;
  std::vector<std::string> wrong;
  std::thread first([&] {
    while (!stop) {
      TFolderLock lock;
      std::string holder, error;
      lock.Acquire(dir.Path(), "first", holder, error);
    }
  });
  // Until they have met often enough to show a wrong holder if there is one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (named < 2000 && wrong.empty() && std::chrono::steady_clock::now() < until) {
    TFolderLock lock;
    std::string holder, error;
    if (lock.Acquire(dir.Path(), "second", holder, error)) continue;
    if (holder == first_line)
      ++named;
    else if (holder == TFolderLock::kUnknownHolder)
      ++unknown;
    else
      wrong.push_back(holder.empty() ? "(none: " + error + ")" : holder);
  }
  stop = true;
  first.join();
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  EXPECT_EQ(named, 2000) << "the two met too seldom";
  EXPECT_EQ(unknown, 0);
}

TEST(WorkDirChoice, Rules) {
  const fs::path d = FreshDir("choice");
  const std::string home = (d / "home").string(), other = (d / "other").string(),
                    kept = (d / "kept").string(), odd = (d / "odd").string();
  for (const auto& f : {home, other, kept}) fs::create_directories(f);
  fs::create_directories(fs::path(odd) / "setup.ini");
  WriteFile(fs::path(kept) / "setup.ini", "");
  const struct {
    const char* name;
    std::string option, cwd, xdg, program, dir;
    bool own;
  } cases[] = {
      {"option wins", "/srv/site", home, "", "svcdesk", "/srv/site", false},
      {"relative option", "sub", other, "", "svcdesk", other + "/sub", false},
      {"setup.ini here", "", kept, "", "svcdesk", kept, false},
      {"home", "", home, "", "svcdesk", home + "/.local/share/svcdesk", true},
      {"home, photo", "", home, "", "svcphoto", home + "/.local/share/svcphoto", true},
      {"home, xdg", "", home, "/data/x", "svcdesk", "/data/x/svcdesk", true},
      {"root", "", "/", "", "svcdesk", home + "/.local/share/svcdesk", true},
      {"elsewhere: never a folder without setup.ini", "", other, "", "svcdesk",
       home + "/.local/share/svcdesk", true},
      {"elsewhere, xdg", "", other, "/data/x", "svcphoto", "/data/x/svcphoto", true},
      {"relative xdg ignored", "", other, "rel", "svcdesk", home + "/.local/share/svcdesk", true},
      {"setup.ini a folder, not a file", "", odd, "", "svcdesk", home + "/.local/share/svcdesk",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TWorkDirChoice got = ChooseWorkDir(c.option, c.cwd, home, c.xdg, c.program);
    EXPECT_EQ(got.dir, c.dir);
    EXPECT_EQ(got.own, c.own);
    EXPECT_FALSE(got.why.empty());
  }
  // Neither a home folder nor XDG_DATA_HOME: no working folder at all.
  const TWorkDirChoice none = ChooseWorkDir("", other, "", "", "svcdesk");
  EXPECT_EQ(none.dir, "");
  EXPECT_FALSE(none.why.empty());
  fs::remove_all(d);
}

}  // namespace

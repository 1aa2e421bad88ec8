// The command line of svcdesk and svcphoto, parsed and as the programs answer it.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using Kind = TForm1::Kind;

TCommandLine Parse(Kind kind, const std::vector<std::string>& args) {
  QStringList list{QStringLiteral("/usr/bin/prog")};
  for (const std::string& a : args) list << QString::fromStdString(a);
  return ParseCommandLine(list, kind);
}

TEST(CommandLine, HelpVersionStateDumpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    int code;
    std::string contains;  // in the output
    std::string dump;
  };
  const std::string hint = "Try \"svcdesk --help\" for the options.\n";
  // A relative snapshot name is taken where the command was typed, before
  // the program moves to its working folder.
  const std::string here = std::filesystem::current_path().string() + "/";
  const Case cases[] = {
      {{}, Kind::Desk, -1, "", ""},
      {{"--help"}, Kind::Desk, 0, "PortU=9010", ""},
      {{"-h"}, Kind::Desk, 0, "Usage: svcdesk [options]\n", ""},
      {{"--help"}, Kind::Desk, 0, "--state-dump FILE", ""},
      {{"--help"}, Kind::Photo, 0, "  Port=9010", ""},
      {{"--help"}, Kind::Desk, 0, "--workdir DIR", ""},
      {{"--help"}, Kind::Desk, 0, "ScramblerTable=", ""},
      {{"--help"}, Kind::Photo, 0, "(~/.local/share/svcphoto)", ""},
      {{"--help"}, Kind::Photo, 0, "SIGTERM, SIGINT and SIGHUP", ""},
      {{"--workdir="}, Kind::Desk, 2, "svcdesk: --workdir needs a folder\n", ""},
      {{"--version"}, Kind::Desk, 0, std::string("svcdesk ") + SVCDESK_VERSION + "\n", ""},
      {{"--version"}, Kind::Photo, 0, std::string("svcphoto ") + SVCDESK_VERSION + "\n", ""},
      // Qt's own options are left to Qt, with or without their values attached.
      {{"-platform", "offscreen"}, Kind::Desk, -1, "", ""},
      {{"-style=fusion", "-reverse"}, Kind::Desk, -1, "", ""},
      {{"--state-dump", "s.json"}, Kind::Desk, -1, "", here + "s.json"},
      {{"--state-dump=../d/s.json"}, Kind::Desk, -1, "", here + "../d/s.json"},
      {{"-platform", "xcb", "--state-dump=/tmp/x y.json"}, Kind::Photo, -1, "", "/tmp/x y.json"},
      {{"--frobnicate"}, Kind::Desk, 2, "svcdesk: unknown option --frobnicate\n" + hint, ""},
      {{"--frobnicate=1"}, Kind::Desk, 2, "svcdesk: unknown option --frobnicate\n" + hint, ""},
      {{"-x"}, Kind::Photo, 2, "svcphoto: unknown option -x\n", ""},
      {{"--state-dumpx"}, Kind::Desk, 2, "unknown option --state-dumpx\n", ""},
      {{"--state-dump"}, Kind::Desk, 2, "svcdesk: missing value after '--state-dump'\n" + hint, ""},
      {{"--state-dump="}, Kind::Desk, 2, "svcdesk: --state-dump needs a file name\n", ""},
      {{"work"}, Kind::Desk, 2, "svcdesk: unexpected argument work\n" + hint, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const TCommandLine cl = Parse(c.kind, c.args);
    EXPECT_EQ(cl.exit_code, c.code);
    EXPECT_NE(cl.output.find(c.contains), std::string::npos) << cl.output;
    EXPECT_EQ(cl.state_dump, c.dump);
    if (c.code == 2) {
      // One line of error, one of hint.
      EXPECT_EQ(std::count(cl.output.begin(), cl.output.end(), '\n'), 2) << cl.output;
    }
  }
  EXPECT_EQ(Parse(Kind::Desk, {"--workdir", "/srv/w"}).workdir, "/srv/w");
  EXPECT_EQ(Parse(Kind::Photo, {"--workdir=w 2", "--state-dump", "s"}).workdir, "w 2");
  EXPECT_EQ(Parse(Kind::Desk, {}).workdir, "");
  // Each program lists only its own keys.
  EXPECT_EQ(Parse(Kind::Photo, {"--help"}).output.find("PortU"), std::string::npos);
  EXPECT_EQ(Parse(Kind::Photo, {"--help"}).output.find("Cache="), std::string::npos);
  // Qt's options are not offered in the help.
  EXPECT_EQ(Parse(Kind::Desk, {"--help"}).output.find("--platform"), std::string::npos);
}

// The programs themselves, started as a user would.
struct ProgramRun {
  int code = -1;
  std::string out, err;
};

ProgramRun Start(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  testsupport::Process p(std::string(SVCDESK_BINARY_DIR) + "/app/" + program, args,
                         std::filesystem::current_path().string(), env);
  ProgramRun run;
  run.code = p.Wait(30000);
  EXPECT_NE(run.code, -1) << program << " did not end";
  run.out = p.Stdout();
  run.err = p.Stderr();
  return run;
}

TEST(CommandLine, ProgramsAnswerWithoutADisplay) {
  // No display at all: --help and --version must not need one ("\x01" removes).
  const std::map<std::string, std::string> env = {
      {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "\x01"}, {"WAYLAND_DISPLAY", "\x01"}};
  for (const char* program : {"svcdesk", "svcphoto"}) {
    SCOPED_TRACE(program);
    ProgramRun v = Start(program, {"--version"}, env);
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, std::string(program) + " " + SVCDESK_VERSION + "\n");
    ProgramRun h = Start(program, {"--help"}, env);
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("--state-dump FILE"), std::string::npos);
    ProgramRun bad = Start(program, {"--frobnicate"}, env);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, std::string(program) + ": unknown option --frobnicate\nTry \"" + program +
                           " --help\" for the options.\n");
  }
}

// A crash report names the program that crashed, its version and its build,
// so support finds the matching symbols.
TEST(CommandLine, ACrashLeavesAReportInLogs) {
  for (const char* program : {"svcdesk", "svcphoto"}) {
    SCOPED_TRACE(program);
    const std::filesystem::path dir = testsupport::FreshDir("crash");
    testsupport::WriteFile(dir / "setup.ini", "[ServerHost]\r\nAddress=127.0.0.1\r\n");
    const std::string binary = std::string(SVCDESK_BINARY_DIR) + "/app/" + program;
    testsupport::Process p(binary, {}, dir.string(), {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(p.Started());
    // The handler is in place before the window makes its link; the link's daily
    // log (its first lines say which working folder is used) shows it exists.
    const std::filesystem::path logs = dir / "logs";
    auto has_link_log = [&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(logs, ec)) {
        if (e.path().filename().string().rfind("udpc_", 0) == 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(apptest::WaitFor(has_link_log, 30000));
    p.Signal(SIGSEGV);
    ASSERT_NE(p.Wait(20000), -1);
    EXPECT_TRUE(p.Signalled());
    std::string report;
    for (const auto& e : std::filesystem::directory_iterator(logs)) {
      if (e.path().filename().string().rfind("crash_", 0) == 0) report = e.path().string();
    }
    ASSERT_FALSE(report.empty()) << "no crash report in " << logs;
    const std::string text = testsupport::ReadFile(report);
    EXPECT_NE(text.find("signal: SIGSEGV"), std::string::npos) << text;
    EXPECT_NE(text.find("backtrace:"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("program: ") + program + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("version: ") + SVCDESK_VERSION + "\n"), std::string::npos)
        << text;
    // The build-id is the binary's own, as readelf reads it from the file.
    const size_t at = text.find("build-id: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string id = text.substr(at + 10, text.find('\n', at) - at - 10);
    EXPECT_GE(id.size(), 16u) << text;
    std::string notes;
    if (FILE* f = popen(("readelf -n '" + binary + "' 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      size_t got;
      while ((got = fread(buf, 1, sizeof buf, f)) > 0) notes.append(buf, got);
      pclose(f);
    }
    if (!notes.empty()) {
      EXPECT_NE(notes.find("Build ID: " + id), std::string::npos) << notes;
    }
    std::filesystem::remove_all(dir);
  }
}

// --help fits a terminal of 80 columns, and each program speaks of what it
// does: svcphoto of photos, not of the map.
TEST(CommandLine, HelpFitsEightyColumnsAndSpeaksOfTheProgram) {
  for (Kind kind : {Kind::Desk, Kind::Photo}) {
    const std::string help = Parse(kind, {"--help"}).output;
    SCOPED_TRACE(help);
    size_t start = 0;
    while (start < help.size()) {
      size_t end = help.find('\n', start);
      if (end == std::string::npos) end = help.size();
      const QString line = QString::fromUtf8(help.substr(start, end - start));
      EXPECT_LE(line.size(), 80) << line.toStdString();
      start = end + 1;
    }
    EXPECT_NE(help.find("/etc/svcdesk/setup.ini"), std::string::npos);
    EXPECT_NE(help.find("brings the running program's window forward"), std::string::npos);
    const bool desk = kind == Kind::Desk;
    for (const char* desk_only : {"map", "LabelsApart", "cache0", "DefaultScreen"})
      EXPECT_EQ(help.find(desk_only) != std::string::npos, desk) << desk_only;
  }
}

}  // namespace

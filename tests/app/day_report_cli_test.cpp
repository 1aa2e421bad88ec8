// svcdesk --day-report: the options as parsed, and the program itself on a
// working folder the test fills with a day's history.
#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/day_report_run.h"
#include "history/history_writer.h"
#include "platform/text1251.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

TCommandLine ParseArgs(TForm1::Kind kind, const std::vector<std::string>& args) {
  QStringList list{QStringLiteral("/usr/bin/prog")};
  for (const std::string& a : args) list << QString::fromStdString(a);
  return ParseCommandLine(list, kind);
}

TEST(DayReportCommandLine, Options) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string date, csv, pdf;
    std::string says;  // in the message of a refusal
  };
  const Case cases[] = {
      {{"--day-report"}, -1, "", "", "", ""},
      {{"--day-report", "2026-12-11"}, -1, "20261211", "", "", ""},
      {{"--day-report", "2026-12-11", "--csv", "r.csv"}, -1, "20261211", "r.csv", "", ""},
      {{"--pdf=r.pdf", "--day-report"}, -1, "", "", "r.pdf", ""},
      {{"--day-report", "2026-13-01"}, 2, "", "", "", "needs a date as yyyy-mm-dd, not 2026-13-01"},
      {{"--day-report", "11.12.2026"}, 2, "", "", "", "needs a date as yyyy-mm-dd"},
      {{"--day-report", "2026-12-1"}, 2, "", "", "", "needs a date as yyyy-mm-dd"},
      {{"--day-report", "2026-12-11", "2026-12-12"},
       2,
       "",
       "",
       "",
       "unexpected argument 2026-12-12"},
      {{"--day-report", "--csv", "a", "--pdf", "b"},
       2,
       "",
       "",
       "",
       "--csv and --pdf go one at a time"},
      {{"--day-report", "--csv="}, 2, "", "", "", "--csv needs a file name"},
      {{"--day-report", "--csv"}, 2, "", "", "", "missing value after '--csv'"},
      {{"--csv", "r.csv"}, 2, "", "", "", "--csv goes with --day-report"},
      {{"--pdf", "r.pdf"}, 2, "", "", "", "--pdf goes with --day-report"},
  };
  for (const Case& c : cases) {
    std::string title;
    for (const std::string& a : c.args) title += a + " ";
    SCOPED_TRACE(title);
    const TCommandLine cl = ParseArgs(TForm1::Kind::Desk, c.args);
    EXPECT_EQ(cl.exit_code, c.code) << cl.output;
    if (c.code == -1) {
      EXPECT_TRUE(cl.day_report);
      EXPECT_EQ(cl.report_date, c.date);
      EXPECT_EQ(cl.report_csv, c.csv);
      EXPECT_EQ(cl.report_pdf, c.pdf);
    } else {
      EXPECT_EQ(cl.output.rfind("svcdesk: ", 0), 0u) << cl.output;
      EXPECT_NE(cl.output.find(c.says), std::string::npos) << cl.output;
    }
  }
  // The photo workstation has no technicians and no report.
  EXPECT_EQ(ParseArgs(TForm1::Kind::Photo, {"--day-report"}).exit_code, 2);
  EXPECT_NE(ParseArgs(TForm1::Kind::Desk, {"--help"}).output.find("--day-report [yyyy-mm-dd]"),
            std::string::npos);
}

// A working folder holding the history of 11 December 2026 as the link
// keeps it, and no object table.
class DayReportProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    THistoryWriter w(3, 2026, 12, 11);
    const int32_t bank = w.AddString(W1251("Банк")), ivanov = w.AddString(W1251("Иванов"));
    const int32_t mount = w.AddString(W1251("Монтаж"));
    w.AddEvent(kHistWorkStarted, 9, 0, 0, 5, bank, ivanov, mount);
    w.AddEvent(kHistWorkEnded2, 10, 15, 0, 5, bank, ivanov, mount);
    const std::filesystem::path day = dir_.path() / "temp" / "127.0.0.1-9010" / "2026" / "12";
    testsupport::WriteFile(day / "hx8_20261211.fz8", w.Zag());
    testsupport::WriteFile(day / "hx8_20261211.fp8", w.Zap());
    testsupport::WriteFile(day / "hx8_20261211.fm8", w.Memo());
  }

  struct Run {
    int code = -1;
    std::string out, err;
  };
  // In the working folder, named by --workdir unless named is false.
  Run Svcdesk(std::vector<std::string> args, bool named = true) {
    if (named) args.insert(args.begin(), "--workdir=" + dir_.Path());
    // No display: the report needs none, the PDF included. The program's own
    // data folder is an empty one.
    testsupport::Process p(
        std::string(SVCDESK_BINARY_DIR) + "/app/svcdesk", args, dir_.Path(),
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "\x01"}, {"XDG_DATA_HOME", dir_.File("xdg")}});
    Run r;
    r.code = p.Wait(30000);
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
  }

  testsupport::TempFolder dir_{"day-report"};
};

TEST_F(DayReportProgram, WritesTheReportOrSaysWhyNot) {
  EXPECT_EQ(FindDayHistory(dir_.Path() + "/", "20261211"),
            (dir_.path() / "temp/127.0.0.1-9010/2026/12/hx8_20261211").string());

  const Run text = Svcdesk({"--day-report", "2026-12-11"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Отчёт за день 11.12.2026\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("Иванов  5       Банк"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("09:00     10:15   1:15"), std::string::npos) << text.out;
  // Without the object table the report still comes, and says what it lacks.
  EXPECT_NE(text.err.find("no local copy of the object table"), std::string::npos) << text.err;

  const std::string csv = dir_.File("r.csv");
  const Run c = Svcdesk({"--day-report", "2026-12-11", "--csv", csv});
  EXPECT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.out, "");
  const std::string bytes = testsupport::ReadFile(csv);
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFТехник;Объект;", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("\r\nИванов;5;Банк;;Монтаж;09:00;10:15;1:15;;\r\n"), std::string::npos)
      << bytes;

  const std::string pdf = dir_.File("r.pdf");
  const Run p = Svcdesk({"--day-report", "2026-12-11", "--pdf", pdf});
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(testsupport::ReadFile(pdf).rfind("%PDF-", 0), 0u);

  // Another day's history is not there: exit 1 with the reason, nothing written.
  const Run missing = Svcdesk({"--day-report", "2026-12-10", "--csv", dir_.File("none.csv")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("svcdesk: the history of 10.12.2026 is not in the working folder"),
            std::string::npos)
      << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.csv")));

  // A copy of the folder without setup.ini is read where the command is typed.
  const Run here = Svcdesk({"--day-report", "2026-12-11", "--csv", dir_.File("here.csv")}, false);
  EXPECT_EQ(here.code, 0) << here.err;
  EXPECT_EQ(testsupport::ReadFile(dir_.File("here.csv")), bytes);

  const Run bad = Svcdesk({"--day-report", "2026-02-30"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("needs a date as yyyy-mm-dd"), std::string::npos) << bad.err;
}

}  // namespace

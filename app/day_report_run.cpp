/*
 * Runs the day-report command without a server. It picks the working folder, falling back to the
 * current folder, and finds the day's newest history copy under temp. It reads the history's three
 * files and parses their header. It attaches an object-name lookup if a usable local object cache
 * exists, then builds the report with open work counted up to a cutoff minute. Only one output is
 * written: CSV if asked, otherwise PDF if asked, otherwise plain text on stdout. A PDF needs a
 * QGuiApplication, which is made only on that path.
 */
#include "app/day_report_run.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "app/day_report_print.h"
#include "app/main_window.h"
#include "app/object_table.h"
#include "app/site_start.h"
#include "app/working_dir.h"
#include "history/history.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text1251.h"
#include "tables/base_client.h"

namespace fs = std::filesystem;

namespace {

// Prints the reason and hands back the exit code, so callers can write return Fail(...).
int Fail(int code, const std::string& why_utf8) {
  std::fprintf(stderr, "svcdesk: %s\n", why_utf8.c_str());
  return code;
}

// The object table with its index, alive as long as the lookup.
struct LocalObjects {
  TBaseList list;
  // Maps an object number to its record position in the table's first entry; positions count from
  // 1, and the lookup rejects anything outside 1..Count.
  std::vector<int32_t> index;
};

}  // namespace

std::string FindDayHistory(const std::string& dir, const std::string& ymd) {
  const std::string name = "hx8_" + ymd;
  const fs::path nested = fs::path(THistory::PeriodFolder(name)) / name;
  std::error_code ec;
  std::string best;
  fs::file_time_type best_time{};
  // The error_code overloads keep an unreadable temp folder or entry from throwing: such entries
  // are skipped, and if nothing qualifies the result is empty.
  for (const fs::directory_entry& server : fs::directory_iterator(dir + "temp", ec)) {
    if (!server.is_directory(ec)) continue;
    // Both the dated subfolder layout and the flat layout are tried on every server folder. The
    // copy whose .fz8 was written last wins across all of them. For example, serverA's flat copy
    // written at 10:00 loses to serverB's nested copy written at 11:00. With equal times, the
    // first one seen is kept.
    for (const fs::path& base : {server.path() / nested, server.path() / name}) {
      fs::path index = base;
      index += ".fz8";
      if (!fs::is_regular_file(index, ec)) continue;
      const fs::file_time_type t = fs::last_write_time(index, ec);
      if (ec) continue;
      if (best.empty() || t > best_time) {
        best = base.string();
        best_time = t;
      }
    }
  }
  return best;
}

TDayReportObjects LocalObjectTable(const std::string& dir, std::string& note) {
  const std::string structure = dir + "temp/object/object.cacheb";
  if (!plat::FileExists(structure)) {
    note =
        "no local copy of the object table: object names as the history gives them, "
        "no addresses";
    return nullptr;
  }
  std::string line, error;
  if (!InstallSiteScramblerTable(dir, line, error)) {
    note = "the object table cannot be read (scrambler table " + plat::Cp1251ToUtf8(error) +
           "): no addresses";
    return nullptr;
  }
  auto objects = std::make_shared<LocalObjects>();
  TBaseClient& t =
      *objects->list[static_cast<size_t>(CreateBaseMain(objects->list, "object", "", true, dir))];
  // The cache's columns hold as many records as its structure file says;
  // the table file that would say it comes only from the server.
  const int32_t records = t.CacheLoad();
  // A negative record count is the cache's way of saying it could not be loaded.
  if (records < 0) {
    note = "the local copy of the object table is damaged: no addresses";
    return nullptr;
  }
  t.SetCountRecord(records);
  t.RefreshData();
  if (!BuildObjectIndex(t, kObjectNumberColumn, objects->index)) {
    note = "the object table does not fit in memory: no addresses";
    return nullptr;
  }
  // The lambda holds the shared_ptr, so the table and its index live as long as the returned
  // lookup. It answers false for a number outside the index or for an index entry outside the
  // table's records. The address comes out as "addrnp - address". The table lock is held while the
  // three fields are read.
  return [objects](int32_t n, std::string& name, std::string& address) {
    if (n < 0 || static_cast<size_t>(n) >= objects->index.size()) return false;
    const int32_t p = objects->index[static_cast<size_t>(n)];
    TBaseClient& table = *objects->list.front();
    TBaseClient::TableLock lock(table);
    if (p < 1 || p > table.Count()) return false;
    name = table.FieldAsString("name", p);
    address = table.FieldAsString("addrnp", p) + " - " + table.FieldAsString("address", p);
    return true;
  };
}

int RunDayReport(const TCommandLine& cmd, int argc, char** argv) {
  const double now = plat::Now();
  const std::string today = plat::DateToYmd(now);
  const std::string ymd = cmd.report_date.empty() ? today : cmd.report_date;
  TWorkDirChoice choice = ChooseWorkDir(cmd.workdir, "svcdesk");
  std::string base;
  std::error_code ec;
  if (!choice.dir.empty() && fs::is_directory(choice.dir, ec))
    base = FindDayHistory(WorkingDir(choice.dir), ymd);
  // A copy of a working folder without its setup.ini (taken for the report
  // alone) is read where the command is typed.
  if (base.empty() && cmd.workdir.empty()) {
    // Tried only when no folder was given on the command line, so an explicit --workdir is never
    // silently replaced.
    const std::string here = WorkingDir(plat::CurrentDir());
    if (std::string found = FindDayHistory(here, ymd); !found.empty()) {
      choice.dir = here;
      base = std::move(found);
    }
  }
  // With no folder chosen, ChooseWorkDir's reason is shown; with a folder that is not a directory,
  // its path is shown.
  if (choice.dir.empty() || !fs::is_directory(choice.dir, ec)) {
    return Fail(1,
                "no working folder" + (choice.dir.empty() ? ": " + choice.why : " " + choice.dir));
  }
  const std::string dir = WorkingDir(choice.dir);
  if (base.empty()) {
    const std::string name = "hx8_" + ymd;
    return Fail(1, "the history of " + DayDate(ymd) + " is not in the working folder " + dir +
                       " (temp/<server>/" + THistory::PeriodFolder(name) + "/" + name + ".fz8)");
  }
  THistoryData history;
  // Each extension is read into its own THistoryData member; ParseHeader below runs only after all
  // three are in place.
  const std::pair<const char*, std::string*> files[] = {
      {".fm8", &history.Memo}, {".fp8", &history.Zap}, {".fz8", &history.Zag}};
  for (const auto& [ext, bytes] : files) {
    // A missing records or pool file reads as empty, as the store reads it.
    const std::string path = base + ext;
    if (plat::FileExists(path) && !plat::ReadWholeFile(path, *bytes, THistory::kMaxArray))
      return Fail(1, "cannot read " + path);
  }
  history.ParseHeader();

  std::string note;
  const TDayReportObjects objects = LocalObjectTable(dir, note);
  // A note only warns: the report still runs, with a null lookup, when the object table is missing
  // or unusable.
  if (!note.empty()) std::fprintf(stderr, "svcdesk: %s\n", note.c_str());
  // Open work counts to now on the day itself, to midnight on a day past.
  int hour = 0, minute = 0, second = 0, ms = 0;
  plat::DecodeTime(now, hour, minute, second, ms);
  // The dates are fixed-width yyyymmdd strings, so comparing them as strings orders them by date.
  // At 14:35 on the day itself, until = 14*60+35 = 875. A past day gets 1440, the end of the day.
  // A date after today gets 0.
  const int32_t until = ymd == today ? hour * 60 + minute : ymd < today ? 1440 : 0;
  TDayReport report;
  // Only running out of memory while building the report is turned into an exit code; other
  // exceptions pass through.
  try {
    report = MakeDayReport(history, objects, until);
  } catch (const std::bad_alloc&) {
    return Fail(1, "not enough memory for the report");
  }
  const std::string title = W1251("Отчёт за день ") + DayDate(ymd);

  // The CSV option takes precedence: when it is set, the PDF option and the text output are not
  // produced.
  if (!cmd.report_csv.empty()) {
    if (!plat::WriteFileAtomic(cmd.report_csv, DayReportCsv(report)))
      return Fail(1, "cannot write " + cmd.report_csv + ": " + std::strerror(errno));
    return 0;
  }
  if (!cmd.report_pdf.empty()) {
    // Fonts and the PDF writer need a QGuiApplication, not a display. Qt's
    // notes about the session (no runtime folder and the like) are no concern
    // of a report; its errors are.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Debug, info and warning messages are dropped; only critical and fatal ones reach stderr.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "svcdesk: %s\n", text.toLocal8Bit().constData());
    });
    QGuiApplication app(argc, argv);
    std::string error;
    if (!WriteDayReportPdf(cmd.report_pdf, report, title, error))
      return Fail(1, "cannot write " + cmd.report_pdf + ": " + error);
    return 0;
  }
  // With neither file option given, the text form goes to stdout.
  const std::string text = DayReportText(report, title);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

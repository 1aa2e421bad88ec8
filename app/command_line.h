// The command line of svcdesk and svcphoto. It is read before the application
// object exists, so --help and --version work without a display; Qt's own
// options (-platform, -style, ...) are accepted here and left to Qt.
#pragma once
#include <QStringList>
#include <string>

#include "app/main_window.h"

struct TCommandLine {
  // >= 0: print `output` (stdout for 0, stderr otherwise) and exit with it.
  int exit_code = -1;
  std::string output;
  std::string state_dump;  // --state-dump FILE; empty when absent
  std::string workdir;     // --workdir DIR; empty when absent
  // --day-report [yyyy-mm-dd]: the report instead of the window.
  bool day_report = false;
  std::string report_date;  // "yyyymmdd"; empty: today
  std::string report_csv;   // --csv FILE
  std::string report_pdf;   // --pdf FILE
};

// args as the process got them, the program's path first.
TCommandLine ParseCommandLine(const QStringList& args, TForm1::Kind kind);
QStringList ArgumentList(int argc, char** argv);
const char* ProgramName(TForm1::Kind kind);

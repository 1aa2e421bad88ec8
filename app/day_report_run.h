// svcdesk --day-report: the day report per technician from the history the
// working folder already holds: no server, no login, no display (a PDF is
// drawn on Qt's offscreen platform). Exit status 0, 1 when the date's history
// is not in the working folder or the file cannot be written.
#pragma once
#include <string>

#include "app/command_line.h"
#include "tehwork/day_report.h"

// Where the history of day ymd ("yyyymmdd") lies in working folder dir (ending
// in '/'): the path of its files without the extension, or empty. The link
// keeps it as temp/<server>/yyyy/mm/hx8_yyyymmdd (older versions: directly in
// temp/<server>); of several servers' copies the one written last is taken.
std::string FindDayHistory(const std::string& dir, const std::string& ymd);

// Object names and addresses from the local copy of the "object" table in dir
// (its cache files under temp/object); an empty lookup when there is none.
// note: why names and addresses are missing, for the operator.
TDayReportObjects LocalObjectTable(const std::string& dir, std::string& note);

int RunDayReport(const TCommandLine& cmd, int argc, char** argv);

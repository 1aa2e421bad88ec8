// The day report per technician: the visits of one day in order, the road
// between them, the pauses (lunch, office, exchange fund) and the totals.
// It follows the technicians replay step by step (TTehWorkFollower), so the
// report and the page read the history by the same rules. Events that
// contradict each other are kept, with a note, where they fall.
//
// Pure logic, no widgets: texts are Windows-1251; the CSV and the plain-text
// table are UTF-8, as they leave the program.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/history.h"

// Object number -> its name and "addrnp - address" from the object table;
// false when the table does not hold it (or there is no table).
using TDayReportObjects =
    std::function<bool(int32_t number, std::string& name, std::string& address)>;

struct TDayVisit {
  enum class What : uint8_t {
    kSite,   // work at an object (an instruction included)
    kPause,  // lunch, office or exchange fund
    kEvent,  // an event that opened or closed nothing of its own: see Note
  };
  What Kind = What::kSite;
  std::string Teh;
  int32_t ObjectNumber = -1;  // -1: the event named no object
  std::string ObjectName;
  std::string Address;
  std::string WorkKind;
  int32_t Arrival = -1;    // minute of the day; -1: none
  int32_t Departure = -1;  // minute of the day; -1: none, or still open
  bool Open = false;       // not closed yet: Duration counts to "now"
  int32_t Duration = -1;   // minutes; -1: none
  int32_t Road = -1;       // minutes on the road before the arrival; -1: none
  std::string Note;
  bool operator==(const TDayVisit&) const = default;
};

struct TDayTotals {
  std::string Teh;
  int32_t Visits = 0;   // work at objects, each object of a period once
  int32_t OnSites = 0;  // minutes in work periods at objects
  int32_t OnRoad = 0;   // minutes between periods
  int32_t Other = 0;    // minutes of lunch, office and exchange fund
  bool operator==(const TDayTotals&) const = default;
};

struct TDayReport {
  // Grouped by technician (in order of first appearance), each in the order
  // of the day.
  std::vector<TDayVisit> Rows;
  std::vector<TDayTotals> Totals;  // one per technician, the same order
};

// now: the minute of the day up to which open work counts (the current
// minute for today's history, 1440 for a day past).
TDayReport MakeDayReport(const THistoryData& history, const TDayReportObjects& objects,
                         int32_t now);

// The columns of the two tables and their texts (Windows-1251).
std::vector<std::string> DayReportHeader();
std::vector<std::string> DayReportCells(const TDayVisit& v);
std::vector<std::string> DayTotalsHeader();
std::vector<std::string> DayTotalsCells(const TDayTotals& t);
// "09:05" for minute 545; "24:00" for 1440.
std::string DayClock(int32_t minute);
// "1:05" for 65 minutes.
std::string DayDuration(int32_t minutes);
// "13.12.2026" for the day "20261213", as titles show it; other texts as they are.
std::string DayDate(const std::string& ymd);

// The report as CSV for a spreadsheet: UTF-8 with a byte-order mark, ';'
// between fields, CRLF line ends, fields quoted where they must be; the
// visits, an empty line, then the totals.
std::string DayReportCsv(const TDayReport& r);
// The report as a text table for a terminal (UTF-8): title, visits, totals.
std::string DayReportText(const TDayReport& r, const std::string& title);

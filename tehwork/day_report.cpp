/*
 * Builds a day report of technicians' visits by letting TTehWorkReplay rebuild the history and
 * turning its start, add, close, end and ignore callbacks into TDayVisit rows and per-technician
 * totals. ReportFollower keeps one state per technician name: the rows, the objects still open,
 * the current period and the end of the last one, which gives road time. The replay's entry
 * numbers are mapped onto these states. Finish must run after the replay to close what is still
 * open at `now`. The rows and totals are then turned into cells and written as CSV or as an
 * aligned text table, both in UTF-8.
 */
#include "tehwork/day_report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "platform/text1251.h"
#include "tehwork/tehwork.h"

namespace {

// Follows the replay and writes the rows as the events fall.
class ReportFollower : public TTehWorkFollower {
 public:
  // Only a view of the memo and a reference to the lookup are kept, so both must outlive the
  // follower.
  ReportFollower(std::string_view memo, const TDayReportObjects& objects)
      : memo_(memo), objects_(objects) {}

  void Started(const TTehWorkEvent& ev, uint32_t teh, bool instruction, bool pause) override {
    Teh& t = Entry(teh, ev.Teh);
    TDayVisit& v = NewRow(t, ev, pause ? TDayVisit::What::kPause : TDayVisit::What::kSite);
    v.WorkKind = instruction ? W1251("Инструктаж") : Pool(ev.Kind);
    v.Arrival = Minute(ev);
    // Road time is the gap since the previous period ended, never negative: an end at 600 and an
    // arrival at 630 give 30 minutes. A technician with no earlier end (last_end -1) gets no road
    // time.
    if (t.last_end >= 0) {
      v.Road = std::max(0, v.Arrival - t.last_end);
      t.totals.OnRoad += v.Road;
    }
    // The row is stored as an index, not a reference, because later emplace_back calls may move
    // the rows.
    t.open.push_back({ev.Object, t.rows.size() - 1});
    t.period_start = v.Arrival;
    t.period_pause = pause;
  }

  void Added(const TTehWorkEvent& ev, uint32_t teh, bool instruction, bool pause,
             bool added) override {
    Teh& t = Entry(teh, ev.Teh);
    std::string others;
    // Lists only the objects already open, before this event's object is added below.
    for (const Open& o : t.open) {
      if (!others.empty()) others += ", ";
      others += std::to_string(o.object);
    }
    TDayVisit& v = NewRow(t, ev,
                          added ? (pause ? TDayVisit::What::kPause : TDayVisit::What::kSite)
                                : TDayVisit::What::kEvent);
    v.WorkKind = instruction ? W1251("Инструктаж") : Pool(ev.Kind);
    v.Arrival = Minute(ev);
    if (added) {
      v.Note = W1251("начата при открытой работе: объект ") + others;
      t.open.push_back({ev.Object, t.rows.size() - 1});
    } else {
      v.Note = W1251("повторное начало: работа на объекте уже открыта");
    }
  }

  void Closed(const TTehWorkEvent& ev, uint32_t teh, bool last) override {
    // Unlike the other callbacks this one does not create an entry, so `teh` must already be
    // mapped by an earlier callback.
    Teh& t = tehs_[entries_[teh]];
    const int32_t at = Minute(ev);
    // The first open row of the object gets the departure: arrival 540 and close at 600 give a
    // duration of 60, shown as 1:00.
    auto o = std::find_if(t.open.begin(), t.open.end(),
                          [&](const Open& x) { return x.object == ev.Object; });
    if (o != t.open.end()) {
      TDayVisit& v = t.rows[o->row];
      v.Departure = at;
      v.Duration = std::max(0, at - v.Arrival);
      const std::string_view by = PoolView(ev.Teh);
      if (by != t.name) AddNote(v, W1251("закрыт окончанием работы: ") + std::string(by));
      t.open.erase(o);
    }
    // Ended reads this flag and clears it.
    if (PoolView(ev.Teh) == t.name) closed_named_ = true;
    // Only the last close ends the period, whose time goes to the totals.
    if (last) ClosePeriod(t, at);
  }

  void Ended(const TTehWorkEvent& ev, uint32_t named, bool created) override {
    Teh& t = Entry(named, ev.Teh);
    // An end that closed none of the named technician's objects is reported as an end without a
    // start.
    if (!closed_named_) {
      TDayVisit& v = NewRow(t, ev, TDayVisit::What::kEvent);
      const bool instruction =
          ev.Type == kHistInstructionEnded1 || ev.Type == kHistInstructionEnded2;
      v.WorkKind = instruction ? W1251("Инструктаж") : Pool(ev.Kind);
      v.Departure = Minute(ev);
      v.Note = W1251("окончание без начала");
      // The replay starts a technician first seen at an end on the road from there.
      if (created) t.last_end = v.Departure;
    }
    closed_named_ = false;
  }

  // Looks the technician up by name, since no entry is involved. The row gets an arrival but no
  // departure, and it neither opens an object nor starts a period, so it adds nothing to the
  // totals.
  void Ignored(const TTehWorkEvent& ev) override {
    Teh& t = tehs_[ByName(PoolView(ev.Teh))];
    TDayVisit& v = NewRow(t, ev, TDayVisit::What::kEvent);
    v.WorkKind = W1251("Инструктаж");
    v.Arrival = Minute(ev);
    v.Note = W1251("инструктаж без начатой работы: не учтён");
  }

  // Rows come out grouped by technician, in the order each name first appeared. They are moved
  // out, so Finish is meant to run once.
  TDayReport Finish(int32_t now) {
    TDayReport r;
    for (Teh& t : tehs_) {
      for (const Open& o : t.open) {
        TDayVisit& v = t.rows[o.row];
        v.Open = true;
        v.Duration = std::max(0, now - v.Arrival);
      }
      // Taking the later of now and the period start keeps the span from going negative when `now`
      // is earlier.
      if (t.period_start >= 0) ClosePeriod(t, std::max(now, t.period_start));
      t.totals.Teh = t.name;
      for (TDayVisit& v : t.rows) {
        // Only site rows count as visits; pause and event rows do not.
        if (v.Kind == TDayVisit::What::kSite) ++t.totals.Visits;
        r.Rows.push_back(std::move(v));
      }
      r.Totals.push_back(t.totals);
    }
    return r;
  }

 private:
  struct Open {
    int32_t object;
    size_t row;  // in Teh::rows
  };
  struct Teh {
    std::string name;
    std::vector<TDayVisit> rows;
    std::vector<Open> open;  // the objects of the open period, oldest first
    // -1 means no period is open.
    int32_t period_start = -1;
    bool period_pause = false;
    int32_t last_end = -1;  // the end of the last period
    TDayTotals totals;
  };

  // Minute of the day: 9:05 gives 545.
  static int32_t Minute(const TTehWorkEvent& ev) { return ev.Hour * 60 + ev.Minute; }
  std::string_view PoolView(int32_t ref) const { return HistoryPoolView(memo_, ref); }
  std::string Pool(int32_t ref) const { return std::string(PoolView(ref)); }

  static void AddNote(TDayVisit& v, const std::string& note) {
    if (!v.Note.empty()) v.Note += "; ";
    v.Note += note;
  }

  // A pause period adds to Other and any other period to OnSites: a start at 540 closed at 600
  // adds 60. Resetting period_start keeps Finish from counting the period again.
  void ClosePeriod(Teh& t, int32_t at) {
    const int32_t span = std::max(0, at - t.period_start);
    (t.period_pause ? t.totals.Other : t.totals.OnSites) += span;
    t.last_end = at;
    t.period_start = -1;
  }

  size_t ByName(std::string_view name) {
    // try_emplace stores tehs_.size() only for a new name, and the Teh appended next lands at
    // exactly that index. Entries with the same name share one Teh.
    auto [it, added] = by_name_.try_emplace(std::string(name), tehs_.size());
    if (added) tehs_.emplace_back().name = name;
    return it->second;
  }

  // The report's technician of the replay's entry teh; a new entry is the
  // technician the event names.
  Teh& Entry(uint32_t teh, int32_t name_ref) {
    // Only entries not yet seen are filled. Once set, an entry keeps its technician even if later
    // events name someone else.
    if (teh >= entries_.size()) entries_.resize(teh + 1, ByName(PoolView(name_ref)));
    return tehs_[entries_[teh]];
  }

  // The returned reference holds only until the next row is added to t.
  TDayVisit& NewRow(Teh& t, TDayVisit::What kind) {
    TDayVisit& v = t.rows.emplace_back();
    v.Kind = kind;
    v.Teh = t.name;
    return v;
  }

  TDayVisit& NewRow(Teh& t, const TTehWorkEvent& ev, TDayVisit::What kind) {
    TDayVisit& v = NewRow(t, kind);
    // As the replay: an event without an object name has no object.
    if (ev.ObjectName < 0) return v;
    v.ObjectNumber = ev.Object;
    v.ObjectName = Pool(ev.ObjectName);
    std::string name, address;
    // The lookup runs only when objects_ tests true. Its name is used only when the history gives
    // an empty one, while its address is always taken.
    if (objects_ && objects_(ev.Object, name, address)) {
      v.Address = address;
      if (v.ObjectName.empty()) v.ObjectName = name;
    }
    return v;
  }

  std::string_view memo_;
  const TDayReportObjects& objects_;
  std::vector<Teh> tehs_;
  std::unordered_map<std::string, size_t> by_name_;
  std::vector<size_t> entries_;  // the replay's entry -> tehs_
  bool closed_named_ = false;    // the current end closed the named technician's object
};

// A field as CSV wants it: quoted when it holds the separator, a quote, a
// line break or spaces at either end, quotes doubled.
std::string CsvField(const std::string& utf8) {
  // `a;b` becomes `"a;b"`, and `say "hi"` becomes `"say ""hi"""`.
  const bool quote = utf8.find_first_of(";\"\r\n") != std::string::npos ||
                     (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' '));
  if (!quote) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void CsvLine(std::string& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) out += ';';
    // Cells are converted from Windows-1251 before quoting, so the checks see UTF-8.
    out += CsvField(plat::Cp1251ToUtf8(cells[i]));
  }
  out += "\r\n";
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): the six Cyrillic letters of
// the header take 12 bytes and count as 6.
size_t Columns(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Rows of cells (UTF-8) as aligned columns, two spaces apart.
void TextTable(std::string& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    // Rows may differ in length; each column's width is the widest cell any row has there.
    width.resize(std::max(width.size(), row.size()), 0);
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], Columns(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column width plus two spaces: width 6 and a 4-wide cell give 4 spaces. The
      // last cell is not padded, and trailing spaces left by empty cells are trimmed.
      if (i + 1 < row.size()) line += std::string(width[i] - Columns(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
}

std::vector<std::string> Utf8(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const std::string& c : cells) out.push_back(plat::Cp1251ToUtf8(c));
  return out;
}

}  // namespace

TDayReport MakeDayReport(const THistoryData& history, const TDayReportObjects& objects,
                         int32_t now) {
  ReportFollower follower(history.Memo, objects);
  TTehWorkReplay replay;
  // Rebuild drives the follower's callbacks; Finish then closes what is still open at minute
  // `now`.
  replay.Rebuild(history, nullptr, follower);
  return follower.Finish(now);
}

std::string DayClock(int32_t minute) {
  // Negative minutes give an empty cell. Otherwise 545 gives "09:05".
  if (minute < 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d", minute / 60, minute % 60);
  return buf;
}

std::string DayDate(const std::string& ymd) {
  // An 8-character year-month-day string becomes day.month.year; any other length is returned
  // unchanged.
  if (ymd.size() != 8) return ymd;
  return ymd.substr(6, 2) + "." + ymd.substr(4, 2) + "." + ymd.substr(0, 4);
}

std::string DayDuration(int32_t minutes) {
  // Hours are not zero-padded and may exceed 23: 125 gives "2:05".
  if (minutes < 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d:%02d", minutes / 60, minutes % 60);
  return buf;
}

std::vector<std::string> DayReportHeader() {
  // The order must match DayReportCells.
  return {W1251("Техник"),    W1251("Объект"),    W1251("Название"), W1251("Адрес"),
          W1251("Вид работ"), W1251("Прибытие"),  W1251("Убытие"),   W1251("Время"),
          W1251("Дорога"),    W1251("Примечание")};
}

std::vector<std::string> DayReportCells(const TDayVisit& v) {
  return {v.Teh,
          v.ObjectNumber >= 0 ? std::to_string(v.ObjectNumber) : std::string(),
          v.ObjectName,
          v.Address,
          v.WorkKind,
          DayClock(v.Arrival),
          v.Open ? W1251("не закрыт") : DayClock(v.Departure),
          DayDuration(v.Duration),
          DayDuration(v.Road),
          v.Note};
}

std::vector<std::string> DayTotalsHeader() {
  // The order must match DayTotalsCells.
  return {W1251("Техник"), W1251("Визитов"), W1251("На объектах"), W1251("В дороге"),
          W1251("Прочее")};
}

std::vector<std::string> DayTotalsCells(const TDayTotals& t) {
  return {t.Teh, std::to_string(t.Visits), DayDuration(t.OnSites), DayDuration(t.OnRoad),
          DayDuration(t.Other)};
}

std::string DayReportCsv(const TDayReport& r) {
  // The output starts with the UTF-8 byte order mark, and an empty line separates the visit table
  // from the totals table.
  std::string out = "\xEF\xBB\xBF";
  CsvLine(out, DayReportHeader());
  for (const TDayVisit& v : r.Rows) CsvLine(out, DayReportCells(v));
  out += "\r\n";
  CsvLine(out, DayTotalsHeader());
  for (const TDayTotals& t : r.Totals) CsvLine(out, DayTotalsCells(t));
  return out;
}

std::string DayReportText(const TDayReport& r, const std::string& title) {
  std::string out = plat::Cp1251ToUtf8(title) + "\n\n";
  // With no rows, only the title and a notice are written, without a totals table.
  if (r.Rows.empty()) return out + plat::Cp1251ToUtf8(W1251("Событий техников нет.")) + "\n";
  // Cells are converted to UTF-8 before TextTable, since its widths count UTF-8 code points.
  std::vector<std::vector<std::string>> rows{Utf8(DayReportHeader())};
  for (const TDayVisit& v : r.Rows) rows.push_back(Utf8(DayReportCells(v)));
  TextTable(out, rows);
  out += "\n";
  rows = {Utf8(DayTotalsHeader())};
  for (const TDayTotals& t : r.Totals) rows.push_back(Utf8(DayTotalsCells(t)));
  TextTable(out, rows);
  return out;
}

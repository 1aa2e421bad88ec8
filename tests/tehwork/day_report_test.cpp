// The day report: histories written as real ones and the rows they must give,
// the CSV's bytes, and the report's open work agreeing with the replay's.
#include "tehwork/day_report.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/text1251.h"
#include "string_refs.h"
#include "tehwork/tehwork.h"

namespace {

using tehtest::Ev;
using tehtest::WriteDay;

using Cells = std::vector<std::string>;  // UTF-8

// One day's history and what the report must make of it. now is the minute of the day that open
// work counts up to, 1440 being the day's end.
struct Case {
  const char* title;
  std::vector<Ev> events;
  int32_t now;
  std::vector<Cells> rows;    // as DayReportCells gives them
  std::vector<Cells> totals;  // as DayTotalsCells gives them
};

// The object table of the cases: only object 5 is in it.
bool Objects(int32_t n, std::string& name, std::string& address) {
  // Returning false leaves the address empty, as for object 7 in the first case. For object 5, the
  // rows take this address but keep the event's object name, so case one shows "Банк".
  if (n != 5) return false;
  name = W1251("Банк из таблицы");
  address = W1251("Центр - Ленина 1");
  return true;
}

// The case literals are UTF-8, so the report's Windows-1251 cells are converted before comparison.
Cells Utf8(const std::vector<std::string>& cells) {
  Cells out;
  for (const std::string& c : cells) out.push_back(plat::Cp1251ToUtf8(c));
  return out;
}

// The note on a row whose work the technician started while object 5 was still open.
const char* const kJoined = "начата при открытой работе: объект 5";

// Lunch and office time count as other, not as visits. The 0:10 of road before lunch still adds to
// the road total: 0:10 + 0:20 = 0:30. An instruction with no work begun before it is listed but
// not counted.
const std::vector<Case>& Cases() {
  // A row's road time runs from the technician's previous end to this arrival; in the first case,
  // 10:30 to 11:00 gives 0:30. On-object totals cover the span the visits fill, not their sum.
  // With now at 15:00, object 5 (13:00–14:00) and object 7 (13:10 to now, 1:50) overlap, so the
  // total is 2:00.
  static const std::vector<Case> cases = {
      {"normal day: two visits and the road between them",
       {{kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkEnded2, 10, 30, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkStarted, 11, 0, 7, "Склад", "Иванов", "Заявка"},
        {kHistWorkEnded1, 12, 15, 7, "Склад", "Иванов", "Заявка"}},
       1440,
       {{"Иванов", "5", "Банк", "Центр - Ленина 1", "Монтаж", "09:00", "10:30", "1:30", "", ""},
        {"Иванов", "7", "Склад", "", "Заявка", "11:00", "12:15", "1:15", "0:30", ""}},
       {{"Иванов", "2", "2:45", "0:30", "0:00"}}},
      {"lunch counts as other, not as a visit",
       {{kHistWorkStarted, 9, 0, 3, "Дом", "Петров", "Заявка"},
        {kHistWorkEnded2, 12, 0, 3, "Дом", "Петров", "Заявка"},
        {kHistWorkStarted, 12, 10, 0, nullptr, "Петров", "Обед"},
        {kHistWorkEnded2, 13, 0, 0, nullptr, "Петров", "Обед"},
        {kHistWorkStarted, 13, 20, 8, "Аптека", "Петров", "Заявка"},
        {kHistWorkEnded3, 14, 0, 8, "Аптека", "Петров", "Заявка"}},
       1440,
       {{"Петров", "3", "Дом", "", "Заявка", "09:00", "12:00", "3:00", "", ""},
        {"Петров", "", "", "", "Обед", "12:10", "13:00", "0:50", "0:10", ""},
        {"Петров", "8", "Аптека", "", "Заявка", "13:20", "14:00", "0:40", "0:20", ""}},
       {{"Петров", "2", "3:40", "0:30", "0:50"}}},
      {"instruction, and one for a technician the day has not seen",
       {{kHistWorkStarted, 8, 0, 4, "Школа", "Сидоров", "Заявка"},
        {kHistWorkEnded3, 8, 20, 4, "Школа", "Сидоров", "Заявка"},
        {kHistInstructionStarted, 9, 0, 6, "Сад", "Сидоров", nullptr},
        {kHistInstructionEnded1, 9, 45, 6, "Сад", "Сидоров", nullptr},
        {kHistInstructionStarted, 10, 0, 9, "Кафе", "Новиков", nullptr}},
       1440,
       {{"Сидоров", "4", "Школа", "", "Заявка", "08:00", "08:20", "0:20", "", ""},
        {"Сидоров", "6", "Сад", "", "Инструктаж", "09:00", "09:45", "0:45", "0:40", ""},
        {"Новиков", "9", "Кафе", "", "Инструктаж", "10:00", "", "", "",
         "инструктаж без начатой работы: не учтён"}},
       {{"Сидоров", "2", "1:05", "0:40", "0:00"}, {"Новиков", "0", "0:00", "0:00", "0:00"}}},
      {"two technicians at one object: one end closes both",
       {{kHistWorkStarted, 8, 0, 5, "Банк", "Иванов", "Заявка"},
        {kHistWorkStarted, 8, 10, 5, "Банк", "Петров", "Заявка"},
        {kHistWorkEnded2, 9, 0, 5, "Банк", "Петров", "Заявка"}},
       1440,
       {{"Иванов", "5", "Банк", "Центр - Ленина 1", "Заявка", "08:00", "09:00", "1:00", "",
         "закрыт окончанием работы: Петров"},
        {"Петров", "5", "Банк", "Центр - Ленина 1", "Заявка", "08:10", "09:00", "0:50", "", ""}},
       {{"Иванов", "1", "1:00", "0:00", "0:00"}, {"Петров", "1", "0:50", "0:00", "0:00"}}},
      {"an end without a start is kept where it falls",
       {{kHistWorkEnded2, 9, 0, 7, "Склад", "Иванов", "Заявка"},
        {kHistWorkStarted, 9, 30, 5, nullptr, "Иванов", "Заявка"},
        {kHistWorkEnded2, 10, 0, 5, nullptr, "Иванов", "Заявка"},
        {kHistInstructionEnded2, 10, 5, 4, "Школа", "Иванов", nullptr}},
       1440,
       {{"Иванов", "7", "Склад", "", "Заявка", "", "09:00", "", "", "окончание без начала"},
        {"Иванов", "", "", "", "Заявка", "09:30", "10:00", "0:30", "0:30", ""},
        {"Иванов", "4", "Школа", "", "Инструктаж", "", "10:05", "", "", "окончание без начала"}},
       {{"Иванов", "1", "0:30", "0:30", "0:00"}}},
      {"a work left open counts to now; a start while another is open",
       {{kHistWorkStarted, 13, 0, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkStarted, 13, 10, 7, "Склад", "Иванов", "Заявка"},
        {kHistWorkStarted, 13, 20, 7, "Склад", "Иванов", "Заявка"},
        {kHistWorkEnded2, 14, 0, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkStarted, 14, 30, 2, "Кафе", "Петров", "Офис"}},
       15 * 60,
       {{"Иванов", "5", "Банк", "Центр - Ленина 1", "Монтаж", "13:00", "14:00", "1:00", "", ""},
        {"Иванов", "7", "Склад", "", "Заявка", "13:10", "не закрыт", "1:50", "", kJoined},
        {"Иванов", "7", "Склад", "", "Заявка", "13:20", "", "", "",
         "повторное начало: работа на объекте уже открыта"},
        {"Петров", "2", "Кафе", "", "Офис", "14:30", "не закрыт", "0:30", "", ""}},
       {{"Иванов", "2", "2:00", "0:00", "0:00"}, {"Петров", "0", "0:00", "0:00", "0:30"}}},
      {"no technician name and the alarm-button check are no work",
       {{kHistWorkStarted, 8, 0, 5, "Банк", "", "Заявка"},
        {kHistWorkStarted, 8, 5, 5, "Банк", "Иванов", "Проверка тревожных кнопок"},
        {kHistWorkEnded2, 8, 6, 5, "Банк", "Иванов", "Проверка тревожных кнопок"}},
       1440,
       {},
       {}},
  };
  return cases;
}

TEST(DayReport, Histories) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.title);
    // Each case is written as a real history and reported with the object table above at the
    // case's minute; every row and totals line is compared in order.
    const TDayReport r = MakeDayReport(WriteDay(c.events), Objects, c.now);
    std::vector<Cells> rows, totals;
    for (const TDayVisit& v : r.Rows) rows.push_back(Utf8(DayReportCells(v)));
    for (const TDayTotals& t : r.Totals) totals.push_back(Utf8(DayTotalsCells(t)));
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(totals, c.totals);
  }
}

TEST(DayReport, CsvBytes) {
  const TDayReport r = MakeDayReport(
      WriteDay({{kHistWorkStarted, 9, 5, 5, "Банк \"Центр\"", "Иванов", "Монтаж"},
                {kHistWorkEnded2, 9, 50, 5, "Банк \"Центр\"", "Иванов", "Монтаж"}}),
      [](int32_t, std::string& name, std::string& address) {
        // Every object is found here but given an empty name, yet the name cell still comes from
        // the event.
        name.clear();
        address = W1251("Центр - Мира; 2");
        return true;
      },
      1440);
  // The expected bytes have a UTF-8 byte-order mark, semicolon-separated cells and CRLF line ends,
  // with an empty line between the rows and the totals. Cells holding a quote or a semicolon are
  // quoted, with inner quotes doubled, and the empty road and note cells end the row in two
  // semicolons.
  const std::string want =
      "\xEF\xBB\xBF"
      "Техник;Объект;Название;Адрес;Вид работ;Прибытие;Убытие;Время;Дорога;Примечание\r\n"
      "Иванов;5;\"Банк \"\"Центр\"\"\";\"Центр - Мира; 2\";Монтаж;09:05;09:50;0:45;;\r\n"
      "\r\n"
      "Техник;Визитов;На объектах;В дороге;Прочее\r\n"
      "Иванов;1;0:45;0:00;0:00\r\n";
  EXPECT_EQ(DayReportCsv(r), want);
}

TEST(DayReport, TextTableAlignsColumns) {
  // No object table is given, and at minute 600 (10:00) both works are still open.
  const TDayReport r =
      MakeDayReport(WriteDay({{kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
                              {kHistWorkStarted, 9, 1, 77, "Склад", "Ли", "Заявка"}}),
                    nullptr, 600);
  // The title goes in as Windows-1251 but is found as UTF-8 at the very start, followed by an
  // empty line.
  const std::string text = DayReportText(r, W1251("Отчёт за день 11.12.2026"));
  EXPECT_EQ(text.rfind("Отчёт за день 11.12.2026\n\n", 0), 0u) << text;
  // The object column starts at the same character on every line of the table.
  const std::string ivanov = "Иванов  5 ", li = "Ли      77";
  EXPECT_NE(text.find(ivanov), std::string::npos) << text;
  EXPECT_NE(text.find(li), std::string::npos) << text;
  EXPECT_NE(text.find("не закрыт"), std::string::npos) << text;
  // A day without events gives the no-events line instead of a table.
  const TDayReport empty = MakeDayReport(WriteDay({}), nullptr, 600);
  EXPECT_NE(DayReportText(empty, "x").find("Событий техников нет."), std::string::npos);
}

// Whatever the events, the work the report leaves open is the work the
// replay leaves open: the two follow one set of rules.
TEST(DayReport, OpenWorkAgreesWithTheReplay) {
  const char* tehs[] = {"А", "Б", "В"};
  const uint16_t types[] = {kHistWorkStarted,       kHistInstructionStarted, kHistInstructionEnded1,
                            kHistInstructionEnded2, kHistWorkEnded1,         kHistWorkEnded2,
                            kHistWorkEnded3};
  const char* kinds[] = {"Заявка", "Обед", "Проверка тревожных кнопок"};
  // Two hundred seeded days, each with 1 to 30 random events by three technicians on objects 0 to
  // 3. Events fall ten minutes apart, six to an hour from 8:00, so 30 events end at 12:50. Lunch
  // and the alarm-button check are among the kinds.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<Ev> events;
    const int n = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      events.push_back({types[rng() % 7], 8 + i / 6, (i % 6) * 10, static_cast<int32_t>(rng() % 4),
                        "О", tehs[rng() % 3], kinds[rng() % 3]});
    }
    const THistoryData d = WriteDay(events);
    TTehWorkReplay replay;
    replay.Rebuild(d, nullptr);
    // The report reads the same data as the replay, with no object table and now at the day's end.
    const TDayReport r = MakeDayReport(d, nullptr, 1440);
    std::map<std::string, std::set<int32_t>> replay_open, report_open;
    for (const stru_tehwork& e : replay.TehWork()) {
      auto& open = replay_open[e.Name];
      // Each number is read from between a comma and the next comma, and the search resumes past
      // that closing comma, so ",5,,7," yields 5 and 7.
      for (size_t p = 0; (p = e.OpenObjects.find(',', p)) != std::string::npos;) {
        const size_t q = e.OpenObjects.find(',', p + 1);
        open.insert(std::stoi(e.OpenObjects.substr(p + 1, q - p - 1)));
        p = q + 1;
      }
      // The replay marks a technician at work exactly when one or more objects are left open.
      EXPECT_EQ(e.AtWork, !open.empty());
    }
    for (const TDayVisit& v : r.Rows) {
      // Touching the entry records every technician the report lists, even one with no open rows.
      report_open[v.Teh];
      if (v.Open) report_open[v.Teh].insert(v.ObjectNumber);
    }
    // The report may also list technicians the replay never created
    // (instruction starts it ignored); their work is never open.
    for (const auto& [name, open] : report_open) {
      if (!replay_open.count(name)) {
        EXPECT_TRUE(open.empty()) << plat::Cp1251ToUtf8(name);
      }
    }
    for (const auto& [name, open] : replay_open) {
      // operator[] gives an empty set for a technician the report never lists, so that technician
      // passes only if the replay leaves nothing open.
      EXPECT_EQ(report_open[name], open) << plat::Cp1251ToUtf8(name);
    }
  }
}

}  // namespace

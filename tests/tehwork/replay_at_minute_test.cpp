// The technicians at a minute of the day: the replay limited to a minute must
// leave exactly what the replay of the history cut at that minute leaves (only
// the events of that minute and before, in their index order), at every
// minute of the day.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_writer.h"
#include "platform/text1251.h"
#include "string_refs.h"
#include "tehwork/tehwork.h"

namespace {

struct Ev {
  uint16_t type;
  int h, m;
  int32_t object;
  const char* teh;   // UTF-8
  const char* kind;  // UTF-8; nullptr: none
};

struct Case {
  const char* title;
  std::vector<Ev> events;  // in index order
  int first;               // FirstMinute
  // Points looked at by hand besides the whole day: minute -> the first
  // technician's status there ("" for no technician yet).
  std::map<int, const char*> status;
};

// The history of the events, only those up to `last` when it is given.
THistoryData Write(const std::vector<Ev>& events, int last = TTehWorkReplay::kWholeDay) {
  THistoryWriter w(3, 2026, 12, 11);
  tehtest::TStringRefs ref(w);
  const int32_t object_name = ref("Объект");
  for (const Ev& e : events) {
    // Other records of the day lie between the technicians' and never count.
    w.AddRecord(0x0100, static_cast<uint8_t>(e.h), static_cast<uint8_t>(e.m), 0, "xx");
    if (e.h * 60 + e.m > last) continue;
    w.AddEvent(e.type, static_cast<uint8_t>(e.h), static_cast<uint8_t>(e.m), 0, e.object,
               object_name, ref(e.teh), ref(e.kind));
  }
  return w.Data();
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"start, end and a new start in the same minute",
       {{kHistWorkStarted, 9, 0, 5, "Иванов", "Монтаж"},
        {kHistWorkEnded2, 9, 0, 5, "Иванов", "Монтаж"},
        {kHistWorkStarted, 9, 0, 7, "Иванов", "Заявка"},
        {kHistWorkEnded1, 9, 40, 7, "Иванов", "Заявка"}},
       540,
       {{539, ""}, {540, "На объекте"}, {541, "На объекте"}, {580, "В дороге"}}},
      {"a work left open, another technician on the road",
       {{kHistWorkStarted, 8, 0, 5, "Иванов", "Заявка"},
        {kHistWorkStarted, 8, 30, 6, "Петров", "Обед"},
        {kHistWorkEnded2, 9, 15, 6, "Петров", "Обед"},
        {kHistInstructionStarted, 10, 0, 9, "Петров", nullptr}},
       480,
       {{479, ""}, {480, "На объекте"}, {1439, "На объекте"}}},
      {"an end closing the object for two technicians",
       {{kHistWorkStarted, 11, 0, 5, "Иванов", "Заявка"},
        {kHistWorkStarted, 11, 10, 5, "Петров", "Заявка"},
        {kHistWorkEnded2, 12, 0, 5, "Петров", "Заявка"}},
       660,
       {{659, ""}, {719, "На объекте"}, {720, "В дороге"}}},
      {"a record that came late with an earlier time",
       {{kHistWorkStarted, 9, 0, 5, "Иванов", "Заявка"},
        {kHistWorkEnded2, 8, 30, 4, "Сидоров", "Заявка"}},
       510,
       {{509, ""}, {510, "В дороге"}, {540, "На объекте"}}},
      {"the first and last minutes of the day",
       {{kHistWorkStarted, 0, 0, 5, "Иванов", "Офис"},
        {kHistWorkEnded2, 23, 59, 5, "Иванов", "Офис"}},
       0,
       {{0, "Офис"}, {1438, "Офис"}, {1439, "В дороге"}}},
      {"no technician events at all", {}, -1, {{0, ""}, {1439, ""}}},
  };
  return cases;
}

TEST(TehWorkAtMinute, EqualsTheReplayOfTheHistoryCutAtThatMinute) {
  TTehWorkReplay at, cut;  // the same replays for every minute: nothing may carry over
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.title);
    const THistoryData whole = Write(c.events);
    for (int minute = -1; minute <= 1440; ++minute) {
      at.Rebuild(whole, minute, nullptr);
      cut.Rebuild(Write(c.events, minute), nullptr);
      ASSERT_EQ(at.TehWork(), cut.TehWork()) << "minute " << minute;
      // The span of the day comes from the whole history, whatever the minute.
      ASSERT_EQ(at.FirstMinute(), c.first) << "minute " << minute;
    }
    for (const auto& [minute, status] : c.status) {
      at.Rebuild(whole, minute, nullptr);
      const std::string got =
          at.TehWork().empty() ? "" : plat::Cp1251ToUtf8(at.TehWork().front().Status);
      EXPECT_EQ(got, status) << "minute " << minute;
    }
    // Past the last event, and without a limit: the whole day.
    at.Rebuild(whole, 1439, nullptr);
    cut.Rebuild(whole, nullptr);
    EXPECT_EQ(at.TehWork(), cut.TehWork());
  }
}

}  // namespace

// The technicians replay: event sequences written as a real history and the
// TehWork they must leave behind.
#include "tehwork/tehwork.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_writer.h"
#include "platform/text1251.h"
#include "string_refs.h"

namespace {

using tehtest::Ev;
using tehtest::WriteDay;

// One expected TehWork entry: the name, status and kind texts are UTF-8 and are compared after
// converting the replay's CP1251 output. `start` and `end` are minutes since midnight (hour * 60 +
// minute), so 9:00 gives 540, and 0 means the field was never set.
struct Want {
  const char* name;
  const char* status;
  bool at_work;
  const char* open;
  int32_t object;
  const char* kind;
  int start, end;
};

// Each case replays its events as one day's history into a fresh replay and expects exactly these
// entries, in order of each technician's first appearance.
struct Case {
  const char* title;
  std::vector<Ev> events;
  std::vector<Want> want;
};

// Each event reads as type, hour, minute, object number, object name, technician and work kind,
// with nullptr leaving that string out. In the first case, Иванов opens 5 at 540 and then 7, which
// only appends ",7,". Ending 5 leaves ",7,", so he stays at work with start 540 and object 5
// unchanged.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"two objects, ended one by one",
       {{kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkStarted, 9, 10, 7, "Склад", "Иванов", "Монтаж"},
        {kHistWorkEnded2, 10, 0, 5, "Банк", "Иванов", "Монтаж"}},
       {{"Иванов", "На объекте", true, ",7,", 5, "Монтаж", 540, 0}}},
      {"last object ended: on the road",
       {{kHistWorkStarted, 9, 0, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkStarted, 9, 10, 7, "Склад", "Иванов", "Монтаж"},
        {kHistWorkEnded2, 10, 0, 5, "Банк", "Иванов", "Монтаж"},
        {kHistWorkEnded1, 11, 25, 7, "Склад", "Иванов", "Монтаж"}},
       {{"Иванов", "В дороге", false, "", 5, "Монтаж", 540, 685}}},
      {"lunch, and the alarm-button check changes nothing",
       {{kHistWorkStarted, 12, 0, 3, "Офис", "Петров", "Обед"},
        {kHistWorkStarted, 12, 5, 9, "Дом", "Сидоров", "Проверка тревожных кнопок"},
        {kHistWorkEnded2, 12, 6, 3, "Офис", "Петров", "Проверка тревожных кнопок"}},
       {{"Петров", "Обед", true, ",3,", 3, "Обед", 720, 0}}},
      {"office and exchange stock are statuses of their own",
       {{kHistWorkStarted, 8, 0, 1, "A", "Один", "Офис"},
        {kHistWorkStarted, 8, 1, 2, "B", "Два", "Обменный фонд"}},
       {{"Один", "Офис", true, ",1,", 1, "Офис", 480, 0},
        {"Два", "Обменный фонд", true, ",2,", 2, "Обменный фонд", 481, 0}}},
      {"instruction start for an unknown technician; end creates an entry",
       {{kHistInstructionStarted, 8, 0, 4, "Школа", "Новиков", nullptr},
        {kHistInstructionEnded1, 8, 30, 4, "Школа", "Новиков", nullptr}},
       {{"Новиков", "В дороге", false, "", 4, "", 0, 510}}},
      {"instruction for a known technician",
       {{kHistWorkStarted, 8, 0, 4, "Школа", "Новиков", "Заявка"},
        {kHistWorkEnded3, 8, 20, 4, "Школа", "Новиков", "Заявка"},
        {kHistInstructionStarted, 9, 0, 6, "Сад", "Новиков", nullptr}},
       {{"Новиков", "На объекте", true, ",6,", 6, "Инструктаж", 540, 500}}},
      {",15, does not contain ,5,",
       {{kHistWorkStarted, 8, 0, 15, "Кафе", "Иванов", "Заявка"},
        {kHistWorkEnded2, 9, 0, 5, "Банк", "Петров", "Заявка"}},
       {{"Иванов", "На объекте", true, ",15,", 15, "Заявка", 480, 0},
        {"Петров", "В дороге", false, "", 5, "", 0, 540}}},
      {"an end closes the object for everyone who has it open",
       {{kHistWorkStarted, 8, 0, 5, "Банк", "Иванов", "Заявка"},
        {kHistWorkStarted, 8, 10, 5, "Банк", "Петров", "Заявка"},
        {kHistWorkEnded2, 9, 0, 5, "Банк", "Петров", "Заявка"}},
       {{"Иванов", "В дороге", false, "", 5, "Заявка", 480, 540},
        {"Петров", "В дороге", false, "", 5, "Заявка", 490, 540}}},
      {"no object name: number -1; empty technician ignored",
       {{kHistWorkStarted, 8, 0, 5, nullptr, "Иванов", "Заявка"},
        {kHistWorkStarted, 8, 0, 6, "X", "", "Заявка"}},
       {{"Иванов", "На объекте", true, ",5,", -1, "Заявка", 480, 0}}},
      {"same object started twice is listed once",
       {{kHistWorkStarted, 8, 0, 5, "Банк", "Иванов", "Заявка"},
        {kHistWorkStarted, 8, 5, 5, "Банк", "Иванов", "Заявка"}},
       {{"Иванов", "На объекте", true, ",5,", 5, "Заявка", 480, 0}}},
  };
  // The vector is built once on first call and shared by every later call.
  return cases;
}

// The same address lookup serves every case: only object 5 has an address, and any other number is
// refused.
TEST(TehWorkReplay, EventSequences) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.title);
    THistoryData d = WriteDay(c.events);
    TTehWorkReplay replay;
    // The lookup fills the string and returns true only for object 5, so other objects end with an
    // empty Address.
    replay.Rebuild(d, [](int32_t n, std::string& a) {
      if (n != 5) return false;
      a = plat::Utf8ToCp1251("Центр - ул. Ленина, 1");
      return true;
    });
    const auto& got = replay.TehWork();
    // ASSERT stops this case on a count mismatch, so the loop below never indexes past `want`.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Want& w = c.want[i];
      EXPECT_EQ(plat::Cp1251ToUtf8(got[i].Name), w.name);
      EXPECT_EQ(plat::Cp1251ToUtf8(got[i].Status), w.status);
      EXPECT_EQ(got[i].AtWork, w.at_work);
      EXPECT_EQ(got[i].OpenObjects, w.open);
      EXPECT_EQ(got[i].ObjectNumber, w.object);
      EXPECT_EQ(plat::Cp1251ToUtf8(got[i].WorkKind), w.kind);
      EXPECT_EQ(got[i].StartMinute, w.start);
      EXPECT_EQ(got[i].EndMinute, w.end);
    }
  }
}

// The lookup is asked only for objects that have a name. Object 6 is refused, so entry 1 keeps its
// number but has an empty Address.
TEST(TehWorkReplay, AddressFromObjectTableOnlyForKnownObjects) {
  THistoryData d = WriteDay({{kHistWorkStarted, 8, 0, 5, "Банк", "Иванов", "Заявка"},
                             {kHistWorkStarted, 8, 0, 6, "Склад", "Петров", "Заявка"}});
  TTehWorkReplay replay;
  replay.Rebuild(d, [](int32_t n, std::string& a) {
    if (n != 5) return false;
    a = "addr5";
    return true;
  });
  ASSERT_EQ(replay.TehWork().size(), 2u);
  EXPECT_EQ(replay.TehWork()[0].Address, "addr5");
  EXPECT_EQ(plat::Cp1251ToUtf8(replay.TehWork()[0].ObjectName), "Банк");
  EXPECT_EQ(replay.TehWork()[1].Address, "");
  EXPECT_EQ(replay.TehWork()[1].ObjectNumber, 6);
}

// The index garbage sits between two events, and the second start must still be read past it.
// Because T is already at work, that start only appends ",6,". Rebuilding twice must give one
// entry, not two, so each Rebuild starts from an empty list.
TEST(TehWorkReplay, RebuildStartsFromEmptyAndSkipsDamagedIndex) {
  THistoryWriter w(3, 2026, 12, 11);
  const int32_t teh = w.AddString("T");
  const int32_t kind = w.AddString("K");
  w.AddEvent(kHistWorkStarted, 8, 0, 0, 5, teh, teh, kind);
  w.AddIndexGarbage(std::string("\x01\x02\x03", 3));
  w.AddEvent(kHistWorkStarted, 8, 1, 0, 6, teh, teh, kind);
  const THistoryData d = w.Data();
  TTehWorkReplay replay;
  replay.Rebuild(d, nullptr);
  replay.Rebuild(d, nullptr);
  ASSERT_EQ(replay.TehWork().size(), 1u);
  EXPECT_EQ(replay.TehWork()[0].OpenObjects, ",5,,6,");
}

// The replay's rules written out plainly, texts all the way: the fast replay
// must leave exactly what this one leaves, on any history.
class TPlainReplay {
 public:
  // Entries are appended in order of first appearance and never removed, so they line up index by
  // index with the fast replay's list.
  std::vector<stru_tehwork> work;

  // Each record type picks which technician and kind references to read. Work starts read 13 and
  // 17, and so does end type 2. Ends 1 and 3 read 9 and 13. Instruction ends pass 0 as the kind
  // position, which skips the alarm-button filter. Every other type is ignored.
  void Rebuild(const THistoryData& h, const TehObjectAddress& address) {
    work.clear();
    THistoryWalk walk(h);
    THistoryRecord r;
    while (walk.Next(r)) {
      switch (r.Type) {
        case kHistWorkStarted:
          Start(r, h, address, false);
          break;
        case kHistInstructionStarted:
          Start(r, h, address, true);
          break;
        case kHistInstructionEnded1:
        case kHistInstructionEnded2:
          End(r, h, 13, 0);
          break;
        case kHistWorkEnded2:
          End(r, h, 13, 17);
          break;
        case kHistWorkEnded1:
        case kHistWorkEnded3:
          End(r, h, 9, 13);
          break;
        default:
          break;
      }
    }
  }

 private:
  // Commas on both sides keep ",15," from matching ",5,", and negative or extreme numbers format
  // the same way.
  static std::string Mark(int32_t n) { return "," + std::to_string(n) + ","; }

  stru_tehwork* Find(const std::string& name) {
    for (stru_tehwork& e : work)
      if (e.Name == name) return &e;
    return nullptr;
  }

  // An empty technician reference and the alarm-button check kind leave the list untouched. An
  // instruction start for a technician not yet listed is dropped.
  void Start(const THistoryRecord& r, const THistoryData& h, const TehObjectAddress& address,
             bool instruction) {
    const std::string teh = HistoryPoolString(h.Memo, r.I32(13));
    if (teh.empty()) return;
    std::string kind;
    if (!instruction) {
      kind = HistoryPoolString(h.Memo, r.I32(17));
      if (kind == W1251("Проверка тревожных кнопок")) return;
    }
    stru_tehwork* e = Find(teh);
    if (instruction && e == nullptr) return;
    const int32_t n = r.I32(1);
    // A technician already at work only gains the object mark if it is absent. Status, kind, start
    // minute and object fields stay as they were at the first open.
    if (e != nullptr && e->AtWork) {
      if (e->OpenObjects.find(Mark(n)) == std::string::npos) e->OpenObjects += Mark(n);
      return;
    }
    if (e == nullptr) {
      work.emplace_back();
      e = &work.back();
      e->Name = teh;
    }
    e->StartMinute = r.Hour * 60 + r.Minute;
    e->AtWork = true;
    e->OpenObjects = Mark(n);
    // Lunch, office and exchange stock show their own kind as the status, and every other kind
    // shows "На объекте".
    const bool pause =
        kind == W1251("Обед") || kind == W1251("Офис") || kind == W1251("Обменный фонд");
    e->Status = pause ? kind : W1251("На объекте");
    e->WorkKind = instruction ? W1251("Инструктаж") : kind;
    const int32_t name_ref = r.I32(5);
    e->Address.clear();
    // A negative object-name reference leaves no name, sets number -1 and skips the address
    // lookup. Address was already cleared above.
    if (name_ref < 0) {
      e->ObjectName.clear();
      e->ObjectNumber = -1;
      return;
    }
    e->ObjectName = HistoryPoolString(h.Memo, name_ref);
    e->ObjectNumber = n;
    // The lookup may write into Address before refusing, so a refusal clears it again. An empty
    // lookup leaves Address empty.
    if (address && !address(n, e->Address)) e->Address.clear();
  }

  // The end first closes the object for every entry holding its mark, whichever technician the
  // record names. An entry is closed only when its last mark goes: it becomes "В дороге", not at
  // work, with the end minute set. Only then, if the named technician is still unlisted, a road
  // entry is created for them. That entry has no start minute, open objects or kind.
  void End(const THistoryRecord& r, const THistoryData& h, size_t name_at, size_t kind_at) {
    const std::string teh = HistoryPoolString(h.Memo, r.I32(name_at));
    if (teh.empty()) return;
    if (kind_at != 0 &&
        HistoryPoolString(h.Memo, r.I32(kind_at)) == W1251("Проверка тревожных кнопок"))
      return;
    const int32_t n = r.I32(1);
    const int32_t t = r.Hour * 60 + r.Minute;
    for (stru_tehwork& e : work) {
      const size_t at = e.OpenObjects.find(Mark(n));
      if (at == std::string::npos) continue;
      e.OpenObjects.erase(at, Mark(n).size());
      if (!e.OpenObjects.empty()) continue;
      e.Status = W1251("В дороге");
      e.AtWork = false;
      e.EndMinute = t;
    }
    if (Find(teh) != nullptr) return;
    work.emplace_back();
    stru_tehwork& e = work.back();
    e.Name = teh;
    e.Status = W1251("В дороге");
    e.EndMinute = t;
    const int32_t name_ref = r.I32(5);
    // As in Start, a negative name reference gives number -1 and leaves ObjectName empty.
    e.ObjectNumber = name_ref < 0 ? -1 : n;
    if (name_ref >= 0) e.ObjectName = HistoryPoolString(h.Memo, name_ref);
  }
};

// A day of a few technicians with every kind of trouble a real history may
// bring: a name under two pool references, empty and broken references,
// negative and neighbouring object numbers (5, 15, 51), one object open with
// several technicians, unrelated records and damaged index bytes.
THistoryData RandomDay(uint32_t seed) {
  // The seed fixes the whole day, so a failing seed can be replayed.
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  THistoryWriter w(3, 2026, 12, 11);
  std::vector<int32_t> tehs, kinds, names;
  // The crew has 1 to 6 technicians. A second "T0" under a new reference and an empty name follow,
  // so ref(tehs, crew + 2) usually picks one of these.
  const size_t crew = 1 + pick(6);
  for (size_t i = 0; i < crew; ++i) tehs.push_back(w.AddString("T" + std::to_string(i)));
  tehs.push_back(w.AddString("T0"));
  tehs.push_back(w.AddString(""));
  for (const char* k : {"Монтаж", "Заявка", "Обед", "Офис", "Обменный фонд",
                        "Проверка тревожных кнопок", "", "Обед"})
    kinds.push_back(w.AddString(plat::Utf8ToCp1251(k)));
  for (const char* o : {"Банк", "Склад", "", "Школа"})
    names.push_back(w.AddString(plat::Utf8ToCp1251(o)));
  // The last string of the pool, read one byte late, runs past the end.
  const int32_t runs_over = w.AddString("zzzz") + 1;
  // Each pool gets a negative, a far-out and an over-running reference, placed after its good
  // entries.
  for (int32_t bad : {-1, -7, runs_over, 1 << 20}) {
    tehs.push_back(bad);
    kinds.push_back(bad);
    names.push_back(bad);
  }
  // Besides the neighbours 5, 15 and 51, the list holds zero, negatives and both int32 extremes,
  // so the marks must format them without clashing.
  const int32_t numbers[] = {5, 15, 51, 1, 0, -5, 7, 2147483647, -2147483647 - 1, 12345};
  const uint16_t types[] = {
      kHistWorkStarted, kHistInstructionStarted, kHistInstructionEnded1, kHistInstructionEnded2,
      kHistWorkEnded1,  kHistWorkEnded2,         kHistWorkEnded3,        0x0100};
  // Mostly good references, now and then a bad one.
  auto ref = [&](const std::vector<int32_t>& v, size_t good) {
    // Seven times in eight the pick comes from the first `good` entries, and otherwise from the
    // whole list, bad references included.
    return pick(8) != 0 ? v[pick(good)] : v[pick(v.size())];
  };
  const size_t events = pick(80);
  for (size_t i = 0; i < events; ++i) {
    // Hours fall in 0..23 and minutes in 0..59, and events come in no time order.
    const uint8_t h = static_cast<uint8_t>(pick(24)), m = static_cast<uint8_t>(pick(60));
    const uint16_t type = types[pick(std::size(types))];
    // Three times in four the number is one of 5, 15, 51 and 1, so the same objects recur.
    // Otherwise it can be any of the ten.
    const int32_t n = numbers[pick(pick(4) == 0 ? std::size(numbers) : 4)];
    if (type == 0x0100) {
      // Type 0x0100 is written with a filler payload of up to 29 bytes, and both replays must skip
      // it.
      w.AddRecord(type, h, m, 0, std::string(pick(30), '\x05'));
    } else {
      w.AddEvent(type, h, m, 0, n, ref(names, 4), ref(tehs, crew + 2), ref(kinds, 8));
    }
    // About one event in forty is followed by 1 to 3 damaged index bytes.
    if (pick(40) == 0) w.AddIndexGarbage(std::string("\x01\x02\x03", 1 + pick(3)));
  }
  return w.Data();
}

// Objects whose number divides by 3 are not in the object table; the lookup
// writes something before it says so, which must not show.
bool AddressOf(int32_t n, std::string& a) {
  // Writing before answering checks that a refused lookup leaves no text behind.
  a = "addr " + std::to_string(n);
  return n % 3 != 0;
}

TEST(TehWorkReplay, AgreesWithPlainReplayOnRandomDays) {
  // A replay that kept anything between Rebuild calls would differ from the fresh TPlainReplay on
  // some later seed.
  TTehWorkReplay replay;  // one replay for all days: nothing may carry over
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const THistoryData d = RandomDay(seed);
    // Every seventh seed passes an empty lookup, so the replay must cope with having no table at
    // all.
    const bool with_table = seed % 7 != 0;
    std::map<int32_t, int> asked;
    TehObjectAddress counted;
    if (with_table) {
      counted = [&](int32_t n, std::string& a) {
        ++asked[n];
        return AddressOf(n, a);
      };
    }
    replay.Rebuild(d, counted);
    TPlainReplay plain;
    plain.Rebuild(d, with_table ? TehObjectAddress(AddressOf) : TehObjectAddress());
    // The fast replay may ask the table about each object number at most once per day. The plain
    // one asks on every fresh start.
    for (const auto& [n, times] : asked) EXPECT_EQ(times, 1) << "object " << n;
    const auto& got = replay.TehWork();
    ASSERT_EQ(got.size(), plain.work.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const stru_tehwork& g = got[i];
      const stru_tehwork& p = plain.work[i];
      EXPECT_EQ(g.Name, p.Name);
      EXPECT_EQ(g.Status, p.Status);
      EXPECT_EQ(g.AtWork, p.AtWork);
      EXPECT_EQ(g.OpenObjects, p.OpenObjects);
      EXPECT_EQ(g.ObjectNumber, p.ObjectNumber);
      EXPECT_EQ(g.ObjectName, p.ObjectName);
      EXPECT_EQ(g.Address, p.Address);
      EXPECT_EQ(g.WorkKind, p.WorkKind);
      EXPECT_EQ(g.StartMinute, p.StartMinute);
      EXPECT_EQ(g.EndMinute, p.EndMinute);
    }
    // After the first failing seed the loop stops, so one fault does not repeat over thousands of
    // days.
    if (HasFailure()) break;
  }
}

}  // namespace

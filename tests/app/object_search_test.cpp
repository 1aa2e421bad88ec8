// The object search: folding, ranking and the cap by tables of cases, the
// catalog read from a real "object" table, and the search thread.
#include "app/object_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/text1251.h"
#include "teh_fixture.h"
#include "tests/support/wait.h"

namespace objsearch {
namespace {

std::string U(const std::string& cp1251) {
  return plat::Cp1251ToUtf8(cp1251);
}
std::string W(const char* utf8) {
  return plat::Utf8ToCp1251(utf8);
}

TEST(ObjectSearchFold, TableOfCases) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"ЁЛКА", "елка"},
      {"Ёлочка ёжик", "елочка ежик"},
      {"ПРОСПЕКТ Мира", "проспект мира"},
      {"Latin ABC xyz", "latin abc xyz"},
      {"ІЇЄҐЎ Ђ Ѓ Љ Њ Ќ Ћ Џ Ј Ѕ", "іїєґў ђ ѓ љ њ ќ ћ џ ј ѕ"},
      {"  два\t\tпробела  ", "два пробела"},
      {"№ 5, «Уют»", "№ 5, «уют»"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(U(FoldText(W(c.text))), c.folded) << c.text;
  // Every byte folds to itself or to one that folds to itself.
  for (int b = 0; b < 256; ++b) {
    const unsigned char f = Fold(static_cast<unsigned char>(b));
    EXPECT_EQ(Fold(f), f) << b;
  }
}

TEST(ObjectSearchPlace, TableOfCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double lon, lat;
    bool has;
  } cases[] = {
      {49.1, 55.8, true}, {0, 0, false},      {49.1, 0, false},    {0, 55.8, false},
      {180, 85, true},    {-180, -85, true},  {180.01, 55, false}, {49.1, 85.01, false},
      {-181, 55, false},  {49.1, -86, false}, {nan, 55, false},    {49.1, HUGE_VAL, false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasPlace(c.lon, c.lat), c.has) << c.lon << " " << c.lat;
}

TEST(ObjectSearchBytes, FindsLikeAPlainSearch) {
  // Every needle place and length near the 16-byte steps of the fast path.
  std::string hay;
  for (int i = 0; i < 100; ++i) hay += static_cast<char>('a' + (i * 7) % 26);
  for (size_t at = 0; at < hay.size(); at += 3)
    for (size_t m = 1; m <= 20 && at + m <= hay.size(); ++m) {
      const std::string needle = hay.substr(at, m);
      const char* got = FindBytes(hay.data(), hay.size(), needle.data(), m);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(static_cast<size_t>(got - hay.data()), hay.find(needle)) << at << " " << m;
    }
  EXPECT_EQ(FindBytes(hay.data(), hay.size(), "zzz", 3), nullptr);
  EXPECT_EQ(FindBytes("ab", 2, "abc", 3), nullptr);
}

struct Obj {
  int32_t number;
  const char* name;
  const char* address;
};

TObjectCatalog Catalog(const std::vector<Obj>& objs) {
  TObjectCatalog c;
  int32_t pos = 1;
  for (const Obj& o : objs) c.Add(o.number, pos++, W(o.name), W(o.address), 49.1f, 55.8f);
  c.Finish();
  return c;
}

// "number:kind" for each hit, kinds as n (number), W/w (name at a word start /
// inside), A/a (address).
std::string Ranked(const TObjectCatalog& c, const char* query, size_t limit = kMaxMatches) {
  std::string out;
  for (const THit& h : Find(c, W(query), limit)) {
    static const char kKind[] = {'n', 'W', 'w', 'A', 'a'};
    if (!out.empty()) out += ' ';
    out += std::to_string(c.Entry(h.Entry).Number) + ':' + kKind[static_cast<int>(h.Kind)];
  }
  return out;
}

TEST(ObjectSearchRanking, TableOfCases) {
  // Added out of number order: the catalog sorts.
  const TObjectCatalog c = Catalog({
      {300, "Кафе «Аромат»", "Центр - ул. Ромашковая, 8"},
      {12, "Аптека Ромашка", "ул. Садовая, 1"},
      {4441, "Школа №5", "Вахитовский - ул. Ленина, 12"},
      {7, "РОМАШКА детский сад", "пр. Мира, 3"},
      {44410, "Склад", "ул. Заводская, 4441"},
      {5, "ЁЛКА", "пер. Еловый, 2"},
      {6, "ёлка-2", "ул. Ленина, 1"},
      {9, "Гараж 4441", "ул. Мира, 7"},
      {8, "Паром на Ромашку", "наб. Волги"},
  });
  struct Case {
    const char* query;
    const char* ranked;
  } cases[] = {
      // The name at a word start, by number; then the address.
      {"ромашка", "7:W 12:W"},
      {"ромашк", "7:W 8:W 12:W 300:A"},
      // Inside a word ("аРОМат") after every word start, also one that comes
      // later in its name ("паРОМ на РОМашку").
      {"ром", "7:W 8:W 12:W 300:w"},
      // Starting with a sign: at a word start wherever it stands.
      {"-2", "6:W"},
      {"«уют", ""},
      {"№5", "4441:W"},
      // The number itself first, then the name, then the address.
      {"4441", "4441:n 9:W 44410:A"},
      {" 4441 ", "4441:n 9:W 44410:A"},
      // "ё" is "е" both ways, in any case.
      {"ёлка", "5:W 6:W"},
      {"ЕЛКА", "5:W 6:W"},
      {"Еловый", "5:A"},
      // Several words, spaces as typed.
      {"ромашка   детский", "7:W"},
      {"ленина, 1", "6:A 4441:A"},
      {"мира", "7:A 9:A"},
      // A number nobody has is searched as text.
      {"8", "8:n 300:A"},
      {"80", ""},
      {"zzz", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c2 : cases) EXPECT_EQ(Ranked(c, c2.query), c2.ranked) << c2.query;
}

TEST(ObjectSearchRanking, SameNumberKeepsTableOrder) {
  TObjectCatalog c;
  c.Add(10, 3, W("Склад третий"), "", 1, 1);
  c.Add(10, 1, W("Склад первый"), "", 1, 1);
  c.Add(2, 2, W("Склад второй"), "", 1, 1);
  c.Finish();
  std::vector<int32_t> positions;
  for (const THit& h : Find(c, W("склад"))) positions.push_back(c.Entry(h.Entry).Position);
  EXPECT_EQ(positions, (std::vector<int32_t>{2, 1, 3}));
  positions.clear();
  for (const THit& h : Find(c, "10")) positions.push_back(c.Entry(h.Entry).Position);
  EXPECT_EQ(positions, (std::vector<int32_t>{1, 3}));
}

TEST(ObjectSearchRanking, AtMostTheLimitBestFirst) {
  // 40 word-start matches with high numbers, 40 inside a word with low ones,
  // 20 in the address only.
  TObjectCatalog c;
  for (int i = 0; i < 40; ++i) c.Add(1000 + i, i + 1, W("Склад ") + std::to_string(i), "", 1, 1);
  for (int i = 0; i < 40; ++i) c.Add(1 + i, 100 + i, W("Стройсклад"), "", 1, 1);
  for (int i = 0; i < 20; ++i) c.Add(500 + i, 200 + i, W("Гараж"), W("Складской пер."), 1, 1);
  c.Finish();
  struct Case {
    const char* query;
    size_t limit;
    int word, inner, address;  // counts expected of each kind, in this order
  } cases[] = {
      {"склад", 50, 40, 10, 0},
      {"склад", 45, 40, 5, 0},
      {"склад", 10, 10, 0, 0},
      {"складской", 50, 0, 0, 20},
  };
  for (const Case& k : cases) {
    const std::vector<THit> hits = Find(c, W(k.query), k.limit);
    ASSERT_EQ(hits.size(), static_cast<size_t>(k.word + k.inner + k.address)) << k.query;
    for (size_t i = 0; i < hits.size(); ++i) {
      const TMatchKind want = i < static_cast<size_t>(k.word)             ? TMatchKind::NameWord
                              : i < static_cast<size_t>(k.word + k.inner) ? TMatchKind::Name
                                                                          : TMatchKind::AddressWord;
      EXPECT_EQ(hits[i].Kind, want) << k.query << " " << i;
      if (i > 0 && hits[i].Kind == hits[i - 1].Kind) {
        EXPECT_LT(c.Entry(hits[i - 1].Entry).Number, c.Entry(hits[i].Entry).Number);
      }
    }
  }
  EXPECT_EQ(c.Entry(Find(c, W("склад"))[0].Entry).Number, 1000);
  EXPECT_EQ(c.Entry(Find(c, W("склад"))[40].Entry).Number, 1);
}

// The ranking by its definition, entry by entry, for a catalog of many blocks
// of entries (what the fast scan skips is checked against this).
std::vector<std::pair<int32_t, TMatchKind>> Reference(const TObjectCatalog& c,
                                                      const std::string& query, size_t limit) {
  const std::string q = FoldText(query);
  std::vector<std::pair<int32_t, TMatchKind>> by_kind[5];
  if (q.empty()) return {};
  const bool digits = q.size() <= 9 && q.find_first_not_of("0123456789") == std::string::npos;
  auto where = [&q](const std::string& text) {  // 0 none, 1 inside a word, 2 at a word start
    int best = 0;
    for (size_t at = text.find(q); at != std::string::npos; at = text.find(q, at + 1)) {
      const bool start = !IsWordByte(static_cast<unsigned char>(q[0])) || at == 0 ||
                         !IsWordByte(static_cast<unsigned char>(text[at - 1]));
      best = std::max(best, start ? 2 : 1);
    }
    return best;
  };
  for (size_t i = 0; i < c.Size(); ++i) {
    const int32_t n = c.Entry(i).Number;
    TMatchKind k;
    if (digits && n == std::stoi(q))
      k = TMatchKind::Number;
    else if (const int w = where(c.Name(i)); w != 0)
      k = w == 2 ? TMatchKind::NameWord : TMatchKind::Name;
    else if (const int a = where(c.Address(i)); a != 0)
      k = a == 2 ? TMatchKind::AddressWord : TMatchKind::Address;
    else
      continue;
    by_kind[static_cast<int>(k)].push_back({n, k});
  }
  std::vector<std::pair<int32_t, TMatchKind>> out;
  for (const auto& group : by_kind)
    for (const auto& h : group)
      if (out.size() < limit) out.push_back(h);
  return out;
}

TEST(ObjectSearchRanking, ManyBlocksAgreeWithTheDefinition) {
  const unsigned seed = 20261213;
  std::mt19937 rng(seed);
  const std::vector<std::string> words = {W("Ромашка"), W("ёлка"),  W("Елово"),   W("ул."),
                                          W("д."),      W("12"),    W("Пушкина"), W("пушкинская"),
                                          W("«Уют»"),   W("ов"),    W("Сова"),    W("№5"),
                                          W("-"),       W("склад"), W("а")};
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += rng() % 5 == 0 ? ", " : " ";
      s += words[rng() % words.size()];
    }
    return s;
  };
  TObjectCatalog c;
  for (int i = 0; i < 3000; ++i)
    c.Add(static_cast<int32_t>(rng() % 2500), i + 1, text(1 + static_cast<int>(rng() % 3)),
          text(1 + static_cast<int>(rng() % 4)), 1, 1);
  // Rare words in a few entries only, so that most blocks have none.
  c.Add(2600, 4000, W("Щука редкая"), W("пер. Жёлтый"), 1, 1);
  c.Add(2601, 4001, W("Квартира"), W("ул. Щукина, 12"), 1, 1);
  c.Finish();
  std::vector<std::string> queries = {W("щук"),  W("Щ"),   W("ж"),    W("желтый"), W("12"),
                                      W("пушк"), W("ов"),  W("ова"),  W("а"),      W("ул. п"),
                                      W("-"),    W("№"),   W("«"),    W("ка ёл"),  W("zz"),
                                      W("уют»"), W(", д"), W("2600"), W("2601"),   W("сова, ")};
  for (int i = 0; i < 200; ++i) {
    const std::string t = c.Name(rng() % c.Size()) + " " + c.Address(rng() % c.Size());
    const size_t at = rng() % t.size();
    queries.push_back(t.substr(at, 1 + rng() % 8));
  }
  for (const std::string& q : queries)
    for (const size_t limit : {size_t{50}, size_t{7}}) {
      std::vector<std::pair<int32_t, TMatchKind>> got;
      for (const THit& h : Find(c, q, limit)) got.push_back({c.Entry(h.Entry).Number, h.Kind});
      EXPECT_EQ(got, Reference(c, q, limit))
          << "query \"" << U(q) << "\" limit " << limit << " seed " << seed;
    }
}

// ---- from the real table ----

class ObjectSearchTable : public teh::TehTest {
 protected:
  void SetUp() override {
    teh::TehTest::SetUp();
    Make();
    LoadObjects({
        {4441, "Магазин «Ёлочка»", "Вахитовский", "ул. Баумана, 5", 49.12, 55.79},
        {17, "Склад без места", "Советский", "ул. Пушкина, 1", 0, 0},
        {18, "Гараж за краем", "", "ул. Мира, 2", 49.1, 86.5},
    });
  }
};

TEST_F(ObjectSearchTable, ReadsTheTableAndGivesItsOwnTexts) {
  {
    TBaseClient::TableLock lock(*objects_);
    objects_->SetRecNoTemp(2);
  }
  TObjectCatalog c;
  ASSERT_TRUE(BuildCatalog(*objects_, 7, c));
  {
    TBaseClient::TableLock lock(*objects_);
    EXPECT_EQ(objects_->RecNoTemp(), 2) << "the table's read cursor is left where it was";
  }
  ASSERT_EQ(c.Size(), 3u);

  const std::vector<THit> hits = Find(c, W("елочка"));
  ASSERT_EQ(hits.size(), 1u);
  const TObjectMatch m = Describe(objects_, 7, c, hits[0]);
  EXPECT_EQ(m.Number, 4441);
  EXPECT_EQ(U(m.Name), "Магазин «Ёлочка»");
  EXPECT_EQ(U(m.Address), "Вахитовский - ул. Баумана, 5");
  EXPECT_TRUE(m.HasPlace);
  EXPECT_NEAR(m.Lon, 49.12, 1e-5);
  EXPECT_NEAR(m.Lat, 55.79, 1e-5);

  // Listed, and said to have no place: none at all, or beyond what the map shows.
  struct Case {
    const char* query;
    int32_t number;
    const char* address;
  } cases[] = {{"17", 17, "Советский - ул. Пушкина, 1"}, {"гараж", 18, "ул. Мира, 2"}};
  for (const Case& k : cases) {
    const std::vector<THit> h = Find(c, W(k.query));
    ASSERT_EQ(h.size(), 1u) << k.query;
    const TObjectMatch n = Describe(objects_, 7, c, h[0]);
    EXPECT_EQ(n.Number, k.number);
    EXPECT_EQ(U(n.Address), k.address);
    EXPECT_FALSE(n.HasPlace) << k.query;
  }
}

TEST_F(ObjectSearchTable, ServiceAnswersTheNewestQueryAndFollowsTheTable) {
  std::mutex mu;
  std::vector<TSearchService::TReply> replies;
  TSearchService service(objects_, 7, [&](TSearchService::TReply r) {
    std::lock_guard<std::mutex> g(mu);
    replies.push_back(std::move(r));
  });
  auto answered = [&](uint64_t seq) {
    return [&, seq] {
      std::lock_guard<std::mutex> g(mu);
      return !replies.empty() && replies.back().Seq == seq;
    };
  };
  auto last_numbers = [&] {
    std::lock_guard<std::mutex> g(mu);
    std::vector<int32_t> n;
    for (const TObjectMatch& m : replies.back().Matches) n.push_back(m.Number);
    return n;
  };
  uint64_t seq = service.Find(W("склад"));
  ASSERT_TRUE(testsupport::WaitUntil(answered(seq), testsupport::kWaitMs, "the first answer"));
  EXPECT_EQ(last_numbers(), (std::vector<int32_t>{17}));
  EXPECT_EQ(service.Builds(), 1);

  // The table is loaded anew: the next query sees the new rows.
  LoadObjects({{900, "Склад новый", "", "ул. Новая, 1", 49.2, 55.7},
               {17, "Склад без места", "Советский", "ул. Пушкина, 1", 0, 0}});
  service.Invalidate();
  seq = service.Find(W("склад"));
  ASSERT_TRUE(testsupport::WaitUntil(answered(seq), testsupport::kWaitMs, "the answer after"));
  EXPECT_EQ(last_numbers(), (std::vector<int32_t>{17, 900}));
  EXPECT_EQ(service.Builds(), 2);
  // Every answer given belongs to a query asked, in the order asked.
  std::lock_guard<std::mutex> g(mu);
  for (size_t i = 1; i < replies.size(); ++i) EXPECT_LT(replies[i - 1].Seq, replies[i].Seq);
}

}  // namespace
}  // namespace objsearch

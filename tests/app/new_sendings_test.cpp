// Which sendings are new: the records a load brings (the first one and those
// after a reconnection) are not; records pushed after it are, until the
// operator has looked at them or they leave the table.
#include "app/new_sendings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<TSendingRow> Rows(const std::vector<int32_t>& n_abs) {
  std::vector<TSendingRow> rows;
  for (int32_t n : n_abs) rows.push_back({n, "tech" + std::to_string(n), std::to_string(n), ""});
  return rows;
}

std::vector<int32_t> NAbs(const std::vector<TSendingRow>& rows) {
  std::vector<int32_t> out;
  for (const TSendingRow& r : rows) out.push_back(r.n_abs);
  return out;
}

TEST(NewSendings, LoadsBringNothingNewPushedRecordsDoUntilTheyGo) {
  struct Look {
    std::vector<int32_t> table;
    bool loaded;
    int64_t loads;
    std::vector<int32_t> fresh;       // what the look finds new
    std::vector<int32_t> unreviewed;  // after it, in the order they came
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"the start-up load takes the table as it is", {{{5, 3, 9}, true, 1, {}, {}}}},
      {"a look before the first load is no load",
       {{{}, false, 0, {}, {}}, {{1, 2}, true, 1, {}, {}}, {{1, 2, 3}, true, 1, {3}, {3}}}},
      {"pushed records are new, in the order given",
       {{{1, 2}, true, 1, {}, {}},
        {{1, 2, 7}, true, 1, {7}, {7}},
        {{4, 1, 2, 7, 5}, true, 1, {4, 5}, {7, 4, 5}}}},
      {"a reconnection's reload announces nothing, old or missed",
       {{{1, 2}, true, 1, {}, {}},
        {{1, 2, 3}, true, 1, {3}, {3}},
        {{}, false, 1, {}, {3}},
        {{1, 2, 3, 4}, true, 2, {}, {3}},
        {{1, 2, 3, 4, 6}, true, 2, {6}, {3, 6}}}},
      {"a sending that leaves the table is no longer unreviewed",
       {{{1}, true, 1, {}, {}}, {{1, 2, 3}, true, 1, {2, 3}, {2, 3}}, {{1, 3}, true, 1, {}, {3}}}},
      {"a record listed twice counts once",
       {{{1}, true, 1, {}, {}}, {{1, 2, 2}, true, 1, {2}, {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNewSendings s;
    int step = 0;
    for (const Look& l : c.looks) {
      SCOPED_TRACE("look " + std::to_string(++step));
      EXPECT_EQ(NAbs(s.Look(Rows(l.table), l.loaded, l.loads)), l.fresh);
      EXPECT_EQ(s.UnreviewedList(), l.unreviewed);
      EXPECT_EQ(s.Unreviewed(), static_cast<int>(l.unreviewed.size()));
    }
  }
}

TEST(NewSendings, ReviewedOnceAndOnlyWhatWasNew) {
  TNewSendings s;
  EXPECT_FALSE(s.Seeded());
  s.Look(Rows({1}), true, 1);
  EXPECT_TRUE(s.Seeded());
  const std::vector<TSendingRow> fresh = s.Look(Rows({1, 2, 3}), true, 1);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].technik, "tech2");
  EXPECT_EQ(fresh[1].number, "3");
  EXPECT_FALSE(s.Reviewed(1)) << "loaded with the table: never unreviewed";
  EXPECT_TRUE(s.IsUnreviewed(3));
  EXPECT_TRUE(s.Reviewed(3));
  EXPECT_FALSE(s.Reviewed(3));
  EXPECT_FALSE(s.IsUnreviewed(3));
  EXPECT_EQ(s.UnreviewedList(), std::vector<int32_t>{2});
  // A later look does not bring back what was reviewed.
  EXPECT_TRUE(s.Look(Rows({1, 2, 3}), true, 1).empty());
  EXPECT_EQ(s.UnreviewedList(), std::vector<int32_t>{2});
  s.ClearUnreviewed();
  EXPECT_EQ(s.Unreviewed(), 0);
}

}  // namespace

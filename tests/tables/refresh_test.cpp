// The visible list: filters, sort orders, master/slave, deletions.
#include <gtest/gtest.h>

#include <new>

#include "fixtures.h"

namespace {

// Builds six records in the Col layout from writer.h. name holds 16-byte length-prefixed strings.
// note holds a 4-byte offset per record into a pool of length-prefixed strings that follows the
// offsets in the same block, and list carries the pool's byte count.
std::vector<tw::Col> RecColumns() {
  using namespace tw;
  std::string names, nums, grps, offs, pool;
  const char* name[] = {"XABY", "abc", "Zab", "ab", "Qwerty", "xab"};
  const int32_t num[] = {7, 12, 100, -3, 12, 50};
  const uint8_t grp[] = {1, 2, 1, 2, 3, 1};
  const char* note[] = {"abc", "abcdef", "b", "zz", "Qwerty7", "x1"};
  std::string ids, flags;
  for (int i = 0; i < 6; ++i) {
    ids += I32(i + 1);
    flags += U8(0);
    names += Fixed(name[i], 16);
    nums += I32(num[i]);
    grps += U8(grp[i]);
    // The offset is taken before the note is appended, so it points at that note's length byte:
    // "abc" starts at 0 and takes 4 bytes, "abcdef" starts at 4 and takes 7, so "b" starts at 11.
    offs += I32(static_cast<int32_t>(pool.size()));
    pool += Short(note[i]);
  }
  return {{1, "n_abs", 1, 4, 0, 0, ids},
          {2, "p_d", 3, 1, 0, 0, flags},
          {3, "name", 2, 16, 0, 0, names},
          {4, "num", 1, 4, 0, 0, nums},
          {5, "grp", 3, 1, 0, 0, grps},
          {6, "note", 24, 4, 0, static_cast<int32_t>(pool.size()), offs + pool}};
}

class RefreshTest : public tw::TableTest {
 protected:
  TBaseClient& Rec() { return LoadTable("rec", RecColumns(), 6); }
  // n_abs of the visible records in display order.
  static std::vector<int> Visible(TBaseClient& t) {
    TBaseClient::TableLock lock(t);
    std::vector<int> out;
    for (int v = 1; v <= t.Count(); ++v) out.push_back(t.GetField("n_abs", v)->GetAsInteger());
    return out;
  }
};

TEST_F(RefreshTest, ColumnFilters) {
  struct Case {
    const char* column;
    const char* text;
    uint8_t oper;
    std::vector<int> want;
  };
  // The expectations fix the operator codes. 0 matches the text, with * as a wildcard and letters
  // in any case. 1 keeps what 0 drops. 2 keeps values below, 3 above, 4 at most and 5 at least.
  // Names compare lower-cased, so "XABY" counts as at least "xab".
  const Case cases[] = {
      {"name", "*ab*", 0, {1, 2, 3, 4, 6}},  // contains, any case
      {"name", "ab*", 0, {2, 4}},            // starts with
      {"name", "*ab", 0, {3, 4, 6}},         // ends with
      {"name", "ab", 0, {4}},                // equals
      {"name", "ab", 1, {1, 2, 3, 5, 6}},
      {"name", "*ABY*", 0, {1}},
      {"name", "b", 2, {2, 4}},  // lower-cased byte order
      {"name", "xab", 5, {1, 3, 6}},
      {"num", "12", 0, {2, 5}},
      {"num", "12", 3, {3, 6}},
      {"num", "12", 4, {1, 2, 4, 5}},
      {"num", "12", 2, {1, 4}},
      {"num", "junk", 0, {}},  // 0 matches nothing here
      {"grp", "1", 0, {1, 3, 6}},
      {"grp", "2", 5, {2, 4, 5}},
  };
  TBaseClient& t = Rec();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text + " " + std::to_string(c.oper));
    // Each case starts from no filters; otherwise the filter of the case before would still narrow
    // the list.
    t.ClearAllFilter();
    t.SetFilter(c.column, c.text, c.oper);
    t.SetFiltered(true);
    EXPECT_EQ(Visible(t), c.want);
  }
  t.ClearAllFilter();
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.Count(), 6);
}

TEST_F(RefreshTest, FilterOperCombinesColumns) {
  TBaseClient& t = Rec();
  t.SetFilter("name", "*ab*", 0);
  t.SetFilter("grp", "2", 0);
  t.SetFiltered(true);
  // By default both filters must hold: name containing "ab" gives 1,2,3,4,6 and grp 2 gives 2 and
  // 4, which leaves 2 and 4.
  EXPECT_EQ(Visible(t), (std::vector<int>{2, 4}));
  t.SetFilterOper(1);  // only stores
  EXPECT_EQ(t.Count(), 2);
  t.RefreshData();
  // Under oper 1 either filter is enough, giving the union of the two sets.
  EXPECT_EQ(Visible(t), (std::vector<int>{1, 2, 3, 4, 6}));
  t.SetFilterOper(7);
  t.RefreshData();
  EXPECT_EQ(t.Count(), 6);
  t.SetFiltered(false);
  t.SetFilterOper(0);
  EXPECT_EQ(t.Count(), 6);
}

TEST_F(RefreshTest, SortOrders) {
  struct Case {
    const char* column;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"num", {4, 1, 2, 5, 6, 3}},   // padded to 3: 0-3 007 012 012 050 100
      {"name", {4, 2, 5, 6, 1, 3}},  // case-insensitive, not padded
      {"note", {3, 6, 4, 1, 2, 5}},  // padded to 8: 0000000b 000000x1 000000zz 00000abc ...
      {"grp", {1, 3, 6, 2, 4, 5}},
  };
  TBaseClient& t = Rec();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // Each SetSort replaces the column set before it. In the grp case, records with equal values
    // stay in record order.
    t.SetSort(c.column);
    t.SetSorted(true);
    EXPECT_EQ(Visible(t), c.want);
  }
  // A column the table lacks turns sorting off even after SetSorted(true), and the list returns to
  // record order.
  t.SetSort("missing");
  t.SetSorted(true);
  EXPECT_FALSE(t.Sorted());
  EXPECT_EQ(Visible(t), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(RefreshTest, MasterSlaveFollowsTheMastersCurrentRecord) {
  using namespace tw;
  TBaseClient& m = LoadTable("m",
                             {{1, "n_abs", 1, 4, 0, 0, I32(1) + I32(2) + I32(3)},
                              {2, "p_d", 3, 1, 0, 0, U8(0) + U8(0) + U8(0)},
                              {3, "id", 1, 4, 0, 0, I32(12) + I32(50) + I32(7)}},
                             3);
  TBaseClient& t = Rec();
  std::vector<std::string> sent;
  t.SetOnNetDataSend9([&](TBaseClient*, const std::string& s) { sent.push_back(s); });
  // Master position 1 holds id 12, so the slave shows the records whose num is 12, records 2 and
  // 5. Setting the links rebuilds the list at once, but moving the master's record needs
  // RefreshData.
  m.SetRecordIndex(1);
  t.SetMasterTable(&m);
  t.SetMasterField("id");
  t.SetSlaveField("num");
  EXPECT_EQ(Visible(t), (std::vector<int>{2, 5}));
  m.SetRecordIndex(2);
  t.RefreshData();
  EXPECT_EQ(Visible(t), (std::vector<int>{6}));

  // A new slave record takes the master's value.
  t.Add();
  t.FieldSetAsString("name", "new");
  t.Post();
  // Post sends exactly one message, and its fields carry num 50 from the master's current record
  // although only name was set.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netadddatadatabase\","
            "\"nametable\":\"rec\",\"fields\":{\"name\":\"new\",\"num\":50}}");

  t.SetMasterField("none");  // no such master column: no master test
  // The count is six, not seven, so the post left the local records as they were; with no master
  // test, every record shows.
  EXPECT_EQ(t.Count(), 6);
}

TEST_F(RefreshTest, DeletionsDisappearAtTheNextRebuild) {
  TBaseClient& t = Rec();
  int events = 0;
  t.SetOnRefresh([&](TBaseClient*) { ++events; });
  // A known record is marked and true is returned; the count stays six until the next rebuild.
  EXPECT_TRUE(t.DeletedRecordL(3));
  EXPECT_EQ(t.Count(), 6);  // not rebuilt yet
  EXPECT_FALSE(t.DeletedRecordL(99));
  t.RefreshData();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Visible(t), (std::vector<int>{1, 2, 4, 5, 6}));

  // Once every record is marked, the rebuild leaves no visible record and no current record (-1),
  // and the name field reads the table's not-found text.
  for (int n : {1, 2, 4, 5, 6}) t.DeletedRecordL(n);
  t.RefreshData();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.RecNoTemp(), -1);
  TBaseClient::TableLock lock(t);
  EXPECT_EQ(t.GetField("name")->GetAsString(), W1251("Запись не найдена"));
}

TEST_F(RefreshTest, SecondColumnWithoutDataChangesNothing) {
  auto cols = RecColumns();
  // Every column keeps its block except p_d. Its descriptor is still written, so the header counts
  // five blocks for six columns, and the table then shows nothing and fires no refresh.
  for (auto& c : cols) c.block = c.name != "p_d";
  TBaseClient& t = LoadTable("rec", cols, 6);
  int events = 0;
  t.SetOnRefresh([&](TBaseClient*) { ++events; });
  t.RefreshData();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(t.Count(), 0);
}

// Memory that runs short while the visible order is built ends nothing: the
// list is left empty, the refresh still fires, and the failure waits on the
// table for its link, once.
TEST_F(RefreshTest, AVisibleOrderShortOfMemoryIsReportedNotThrown) {
  TBaseClient& t = LoadMixed();
  ASSERT_EQ(t.Count(), 3);
  EXPECT_EQ(t.TakeFailure(), "");
  int events = 0;
  t.SetOnRefresh([&](TBaseClient*) { ++events; });
  // The hook receives the name of each step, and only the step that builds the visible order is
  // made to fail.
  t.SetStepHook([](const char* step) {
    if (std::string(step) == "visible order") throw std::bad_alloc();
  });
  EXPECT_NO_THROW(t.RefreshData());
  EXPECT_EQ(events, 1);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.TakeFailure(), TBaseClient::OutOfMemory());
  EXPECT_EQ(t.TakeFailure(), "");
  t.SetStepHook(nullptr);
  t.RefreshData();
  EXPECT_EQ(t.Count(), 3);
}

}  // namespace

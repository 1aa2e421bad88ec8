// Reading and writing values, navigation and the edit states.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

namespace {

using tw::TableTest;

// Each case reads one column of one record through the three numeric getters, so a column whose
// value has no numeric meaning must still yield 0 rather than fail.
TEST_F(TableTest, EveryTypeReadsAsIntegerFloatAndDateTime) {
  TBaseClient& t = LoadMixed();
  // dt1 combines a calendar date and a time of day into one double, the form the "dt" column is
  // expected to read back; y2k is the base that the relative columns are checked against.
  const double dt1 = plat::EncodeDate(2024, 3, 5) + plat::EncodeTime(10, 20, 30);
  const double y2k = plat::EncodeDate(2000, 1, 1);
  struct Case {
    const char* column;
    int v;
    int32_t i;
    float f;
    double d;
  };
  // Worked example: "r_dt" record 1 reads 86400 as a number and y2k + 1 as a date-time, so its
  // stored count is seconds after 2000-01-01; "cnt" expects 4000000000 cast to int32_t, not
  // clamped to the int32 maximum.
  const Case cases[] = {
      {"n_abs", 1, 101, 101, 0},
      {"p_d", 1, 0, 0, 0},
      {"name", 1, 0, 0, 0},  // not a number: 0, never an error
      {"name", 2, 0, 0, 0},
      {"flag", 1, 1, 1, 0},
      {"flag", 2, 0, 0, 0},
      {"num", 2, 65535, 65535, 0},
      {"flt", 1, 1, 1.5f, 0},
      {"flt", 2, 0, -0.25f, 0},  // truncated toward zero
      {"dbl", 2, -1234, -1234.5f, 0},
      {"cnt", 1, static_cast<int32_t>(4000000000u), 4e9f, y2k + 4000000000.0 / 86400},
      {"r_dt", 1, 86400, 86400, y2k + 1},
      {"r_dt", 3, 3661, 3661, y2k + 3661.0 / 86400},
      {"dt", 1, static_cast<int32_t>(dt1), static_cast<float>(dt1), dt1},
      {"raw", 1, 0, 0, 0},
      {"big", 2, 0, 0, 0},
      {"kind", 1, 1000, 0, 0},
      {"cls", 1, 9, 0, 0},
      {"hex", 1, 0, 0, 0},
      {"note", 1, 0, 0, 0},  // "hello": 0, never an error
      {"note", 2, 42, 0, 0},
      {"sec", 1, 0, 0, y2k + 1},
      {"sec", 3, 0, 0, y2k + 59.0 / 86400},
  };
  // Every test here that calls GetField does so while a TableLock object is alive.
  TBaseClient::TableLock lock(t);
  for (const Case& c : cases) {
    // Failures are tagged with the column and record, so a bad row in the table can be found.
    SCOPED_TRACE(std::string(c.column) + " record " + std::to_string(c.v));
    FieldGFB* f = t.GetField(c.column, c.v);
    // ASSERT stops this test on a missing field, so the getters below are never called through a
    // null pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetAsInteger(), c.i);
    EXPECT_FLOAT_EQ(f->GetAsFloat(), c.f);
    // A tolerance of 1e-9 days, about 86 microseconds, absorbs rounding in sums like y2k + 3661.0
    // / 86400.
    EXPECT_NEAR(f->GetAsDateTime(), c.d, 1e-9);
  }
}

// The text "12,5" uses a comma as decimal separator; the float getter parses it as 12.5 while the
// integer getter still returns 0.
TEST_F(TableTest, TypeTwoTextThatIsANumberReadsAsOne) {
  std::vector<tw::Col> cols = {{1, "n_abs", 1, 4, 0, 0, tw::I32(1)},
                               {2, "p_d", 3, 1, 0, 0, tw::U8(0)},
                               {3, "name", 2, 10, 0, 0, tw::Fixed("12,5", 10)}};
  TBaseClient& t = LoadTable("t", cols, 1);
  EXPECT_FLOAT_EQ(t.FieldAsFloat("name", 1), 12.5f);
  EXPECT_EQ(t.FieldAsInteger("name", 1), 0);
}

TEST_F(TableTest, NoRecordAndMissingColumnRead) {
  TBaseClient& t = LoadMixed();
  TBaseClient::TableLock lock(t);
  const std::string none = W1251("Запись не найдена");
  // With record number -1 there is no current record: text reads the fixed message and numbers
  // read 0.
  t.SetRecNoTemp(-1);
  EXPECT_EQ(t.GetField("name")->GetAsString(), none);
  EXPECT_EQ(t.GetField("name")->GetAsInteger(), 0);
  t.SetRecNoTemp(99);  // beyond the arrays
  // Past the arrays the text is empty rather than the message, so the two out-of-range cases
  // differ.
  EXPECT_EQ(t.GetField("name")->GetAsString(), "");
  EXPECT_EQ(t.GetField("n_abs")->GetAsInteger(), 0);
  // An unknown column gives a null field, and the helpers fall back to an empty string or type 0.
  EXPECT_EQ(t.GetField("nothing", 1), nullptr);
  EXPECT_EQ(t.FieldAsString("nothing", 1), "");
  EXPECT_EQ(t.GetFieldType("kind"), 15);
  EXPECT_EQ(t.GetFieldSize("name"), 21);
  EXPECT_EQ(t.GetFieldSprSize("kind"), 21);
  EXPECT_EQ(t.GetFieldType("nothing"), 0);
  EXPECT_EQ(t.GetFieldNumber(3, 2)->GetAsString(), "abc");
  // The mixed table's test data name 17 columns, and 18 yields null.
  EXPECT_EQ(t.GetFieldNumber(18), nullptr);
  EXPECT_EQ(t.GetFieldNumberabs(1, 3)->GetAsString(), "103");
  // Clear drops the column definitions as well as the records.
  t.Clear();
  EXPECT_EQ(t.FieldCount(), 0);
  EXPECT_EQ(t.Count(), 0);
}

TEST_F(TableTest, ColumnNotLoadedReadsZeroButShowsItsText) {
  auto cols = tw::MixedColumns();
  // The block flag is set true only for p_d.
  for (auto& c : cols) c.block = c.name == "p_d";
  // Blocks only for p_d: the others are defined but hold nothing.
  TBaseClient& t = LoadTable("mixed", cols, 3);
  TBaseClient::TableLock lock(t);
  FieldGFB* f = t.GetField("n_abs", 1);
  // n_abs is defined but its Load flag stays false, so its getters return empty defaults.
  EXPECT_FALSE(t.Col(f).Load);
  EXPECT_EQ(f->GetAsInteger(), 0);
  EXPECT_EQ(f->GetAsString(), "");
}

TEST_F(TableTest, RecordIndexSelectsVisibleRecords) {
  TBaseClient& t = LoadMixed();
  EXPECT_EQ(t.RecordIndex(), 1);  // 0 reads as 1
  // Index 0 lands on record 1, so indices are 1-based and clamped at the low end as they are at
  // the high end.
  t.SetRecordIndex(0);
  EXPECT_EQ(t.RecNo(), 1);
  t.SetRecordIndex(3);
  EXPECT_EQ(t.RecordIndex(), 3);
  {
    TBaseClient::TableLock lock(t);
    EXPECT_EQ(t.GetFieldCurrent("n_abs")->GetAsInteger(), 103);
  }
  t.SetRecordIndex(50);  // past the end: the last one
  EXPECT_EQ(t.RecordIndex(), 3);
  // While a record is being added, navigation is frozen; Post ends the add, so the move to record
  // 2 works again.
  t.Add();
  t.SetRecordIndex(1);  // ignored while adding
  EXPECT_EQ(t.RecordIndex(), 3);
  t.Post();
  t.SetRecordIndex(2);
  EXPECT_EQ(t.FieldAsInteger("n_abs"), 102);
}

TEST_F(TableTest, SettersNeedTheEditStateAndGettersPreferTheBuffer) {
  TBaseClient& t = LoadMixed();
  t.SetRecordIndex(2);
  TBaseClient::TableLock lock(t);
  FieldGFB* p_d = t.GetField("p_d");
  FieldGFB* n_abs = t.GetField("n_abs");
  p_d->SetAsInteger(7);  // browsing: ignored
  // TypeField 0 means the edit buffer holds nothing: a setter called while browsing writes
  // nothing.
  EXPECT_EQ(t.Col(p_d).Temp.TypeField, 0);

  t.Add();
  // RefreshYes is false while the added record is pending and true after Post.
  EXPECT_FALSE(t.RefreshYes());
  p_d->SetAsInteger(7);
  n_abs->SetAsInteger(555);
  // Pointing the temporary record number at the current record makes the getters read it, and so
  // the edit buffer where it is marked.
  t.SetRecNoTemp(t.RecNo());
  EXPECT_EQ(p_d->GetAsInteger(), 7);      // marked: the buffer
  EXPECT_EQ(n_abs->GetAsInteger(), 102);  // type 1 only while editing an existing record
  t.Post();
  EXPECT_TRUE(t.RefreshYes());

  t.Edit();
  // BEdit equals 102, the same number record 2 holds in n_abs.
  EXPECT_EQ(t.BEdit(), 102);
  EXPECT_TRUE(t.EditRecord());
  n_abs->SetAsInteger(555);
  t.SetRecNoTemp(t.RecNo());
  EXPECT_EQ(n_abs->GetAsInteger(), 555);
  t.Post();
  // Once Post ends the edit, the getter reads 102 again, not the 555 that was in the buffer.
  EXPECT_EQ(n_abs->GetAsInteger(), 102);
}

TEST_F(TableTest, SetterClampsAndLookups) {
  TBaseClient& t = LoadMixed();
  TBaseClient::TableLock lock(t);
  t.Add();
  FieldGFB* p_d = t.GetField("p_d");
  FieldGFB* num = t.GetField("num");
  FieldGFB* kind = t.GetField("kind");
  FieldGFB* cls = t.GetField("cls");
  FieldGFB* dbl = t.GetField("dbl");
  // The edit buffers the setters fill.
  const Stru_Temp& p_dTemp = t.Col(p_d).Temp;
  const Stru_Temp& numTemp = t.Col(num).Temp;
  const Stru_Temp& kindTemp = t.Col(kind).Temp;
  const Stru_Temp& clsTemp = t.Col(cls).Temp;
  const Stru_Temp& dblTemp = t.Col(dbl).Temp;
  struct Case {
    std::function<void()> set;
    std::function<int64_t()> got;
    int64_t want;
  };
  // Byte and word setters clamp: the integers 300 and -1 both store 255, text below zero stores 0
  // and text over the limit stores the maximum; lookup text maps to its code (1000, 9), unknown
  // text to 0.
  const Case cases[] = {
      {[&] { p_d->SetAsInteger(300); }, [&] { return p_dTemp.DataByte; }, 255},
      {[&] { p_d->SetAsInteger(-1); }, [&] { return p_dTemp.DataByte; }, 255},
      {[&] { p_d->SetAsString("-5"); }, [&] { return p_dTemp.DataByte; }, 0},
      {[&] { p_d->SetAsString("999"); }, [&] { return p_dTemp.DataByte; }, 255},
      {[&] { num->SetAsInteger(70000); }, [&] { return numTemp.DataWord; }, 65535},
      {[&] { num->SetAsString("-3"); }, [&] { return numTemp.DataWord; }, 0},
      {[&] { num->SetAsString("70000"); }, [&] { return numTemp.DataWord; }, 65535},
      {[&] { kind->SetAsString(W1251("оХРАНА")); }, [&] { return kindTemp.DataWord; }, 1000},
      {[&] { kind->SetAsString("none"); }, [&] { return kindTemp.DataWord; }, 0},
      {[&] { cls->SetAsString("b"); }, [&] { return clsTemp.DataByte; }, 9},
      {[&] { dbl->SetAsString("2,5"); }, [&] { return dblTemp.TypeField; }, 7},
      {[&] { dbl->SetAsString("junk"); }, [&] { return dblTemp.TypeField; }, 0},
      {[&] { dbl->SetAsString("2,5"); }, [&] { return dblTemp.TypeField; }, 7},
      {[&] { dbl->SetAsString("-9999,9999"); }, [&] { return dblTemp.TypeField; }, 0},
  };
  // n numbers the cases so a failure message names the row.
  int n = 0;
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(c.got(), c.want) << "case " << n++;
  }
  // A matched lookup stores the entry's own spelling, not the typed text, while unmatched text is
  // kept as typed.
  kind->SetAsString(W1251("оХРАНА"));
  EXPECT_EQ(t.Col(kind).Temp.DataString, W1251("Охрана"));
  kind->SetAsString("none");
  EXPECT_EQ(t.Col(kind).Temp.DataString, "none");
  dbl->SetAsString("2,5");
  // A failed parse resets TypeField to 0 but leaves DataDouble at the previous 2.5.
  dbl->SetAsString("junk");
  EXPECT_DOUBLE_EQ(t.Col(dbl).Temp.DataDouble, 2.5);  // unchanged
  FieldGFB* dt = t.GetField("dt");
  struct DateCase {
    const char* text;
    double want;
  };
  // Impossible dates, hours over 23 and unparsable text all store 0; a time alone stores only the
  // fraction of a day.
  const DateCase dates[] = {
      {"05.03.2024", plat::EncodeDate(2024, 3, 5)},
      {"05.03.2024 10:20:30", plat::EncodeDate(2024, 3, 5) + plat::EncodeTime(10, 20, 30)},
      {"10:20", plat::EncodeTime(10, 20, 0)},  // a time of day alone
      {"10:20:30", plat::EncodeTime(10, 20, 30)},
      {"31.02.2024", 0},
      {"25:00", 0},
      {"junk", 0},
  };
  for (const DateCase& c : dates) {
    dt->SetAsString(c.text);
    EXPECT_NEAR(t.Col(dt).Temp.DataDateTime, c.want, 1e-9) << c.text;
  }
}

}  // namespace

namespace {

TEST_F(TableTest, RegistryFindsOrAppendsTables) {
  // CreateBaseMain returns the table's index in list; asking again for "object" finds index 0 and
  // appends nothing.
  EXPECT_EQ(CreateBaseMain(list, "object", "", true, dir.string()), 0);
  EXPECT_EQ(CreateBaseMain(list, "mobphoto", "\"a\":1", false, dir.string()), 1);
  list[0]->SetFlagLoadData(true);
  list[0]->SetLoadFileName("x.dat");
  EXPECT_EQ(CreateBaseMain(list, "object", "", true, dir.string()), 0);  // found again
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Name(), "base0");
  EXPECT_EQ(list[1]->Name(), "base1");
  // Finding an existing table resets its load flag and file name.
  EXPECT_FALSE(list[0]->FlagLoadData());
  EXPECT_TRUE(list[0]->LoadFileName().empty());
  // An empty filter is stored as "{}", a non-empty one wrapped in braces.
  EXPECT_EQ(list[0]->LoadFilter(), "{}");
  EXPECT_EQ(list[1]->LoadFilter(), "{\"a\":1}");
  // With true a temp directory named after the table is created under dir; with false none is.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "temp" / "object"));
  EXPECT_FALSE(std::filesystem::exists(dir / "temp" / "mobphoto"));
  // A newly appended table starts with RefreshYes true and FilterOper 0.
  EXPECT_TRUE(list[1]->RefreshYes());
  EXPECT_EQ(list[1]->FilterOper(), 0);
}

}  // namespace

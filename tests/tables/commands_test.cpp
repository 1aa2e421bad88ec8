// Change commands byte for byte, update forms for every type, deletion notices.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

using tw::TableTest;

// Every add command starts with this prefix; each expectation appends the fields object and closes
// both braces.
const std::string kAddHead =
    "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netadddatadatabase\",\"nametable\":"
    "\"mixed\",";

class CommandTest : public TableTest {
 protected:
  // Loads the mixed table and captures every command text it hands to its send handler, in order,
  // in sent.
  TBaseClient& Mixed() {
    TBaseClient& t = LoadMixed();
    t.SetOnNetDataSend9([this](TBaseClient*, const std::string& s) { sent.push_back(s); });
    return t;
  }
  std::vector<std::string> sent;
};

TEST_F(CommandTest, AddCarriesEachChangedColumnByItsType) {
  // With asText set, s goes in through FieldSetAsString; otherwise i goes in through
  // FieldSetAsInteger. member is the whole expected content of "fields".
  struct Case {
    const char* column;
    bool asText;
    int32_t i;
    std::string s;
    std::string member;  // empty: the column is not in "fields"
  };
  const double d = plat::EncodeDate(2024, 3, 5);
  // Each case shows one conversion: 300 into p_d gives 255, 70000 into num gives 65535, and a
  // 300-character name is cut to 255. A point in dbl becomes a comma, cnt gives 0 for both -7 and
  // 4000000000, and "junk" or -9999,9999 in dbl leaves fields empty.
  const std::vector<Case> cases = {
      {"n_abs", false, 5, "", "\"n_abs\":5"},
      {"n_abs", true, 0, "12", "\"n_abs\":12"},
      {"n_abs", true, 0, "x", "\"n_abs\":0"},
      {"name", false, 42, "", "\"name\":\"42\""},
      {"name", true, 0, "a\"b/c\\d", "\"name\":\"a\\\"b\\/c\\\\d\""},
      {"name", true, 0, std::string(300, 'q'), "\"name\":\"" + std::string(255, 'q') + "\""},
      {"p_d", false, 300, "", "\"p_d\":255"},
      {"p_d", true, 0, "17", "\"p_d\":17"},
      {"flag", false, 1, "", "\"flag\":T"},
      {"flag", false, 2, "", "\"flag\":F"},
      {"flag", true, 0, "T", "\"flag\":T"},
      {"num", true, 0, "70000", "\"num\":65535"},
      {"flt", true, 0, "1,25", "\"flt\":1,25"},
      {"flt", false, 3, "", "\"flt\":3"},
      {"dbl", true, 0, "2.5", "\"dbl\":2,5"},
      {"dbl", true, 0, "junk", ""},
      {"dbl", true, 0, "-9999,9999", ""},
      {"cnt", false, -7, "", "\"cnt\":0"},
      {"cnt", true, 0, "4000000000", "\"cnt\":0"},  // not an int32: 0
      {"r_dt", false, 86400, "", "\"r_dt\":86400"},
      {"dt", false, static_cast<int32_t>(d), "", "\"dt\":\"05.03.2024\""},
      {"dt", true, 0, "05.03.2024 10:20:30", "\"dt\":\"05.03.2024 10:20:30\""},
      {"dt", true, 0, "junk", "\"dt\":\"\""},
      {"raw", false, 1, "", "\"raw\":[]"},
      {"big", true, 0, "5", "\"big\":0"},
      {"kind", true, 0, W1251("пожар"), "\"kind\":\"" + W1251("Пожар") + "\""},
      {"kind", true, 0, "a\"b", "\"kind\":\"a\\\"b\""},  // lookup texts are escaped too
      {"cls", true, 0, "b", "\"cls\":\"B\""},
      {"hex", false, 255, "", "\"hex\":255"},
      {"hex", true, 0, "1", "\"hex\":0"},
      {"note", true, 0, "x/y", "\"note\":\"x\\/y\""},
      {"sec", false, -1, "", "\"sec\":0"},
      {"sec", true, 0, "5", "\"sec\":0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " +
                 (c.asText ? c.s.substr(0, 20) : std::to_string(c.i)));
    // The previous table is dropped and a fresh one is loaded for each case, so exactly one
    // command is expected.
    list.clear();
    sent.clear();
    TBaseClient& t = Mixed();
    t.Add();
    if (c.asText) {
      t.FieldSetAsString(c.column, c.s);
    } else {
      t.FieldSetAsInteger(c.column, c.i);
    }
    EXPECT_EQ(t.Post(), -1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], kAddHead + "\"fields\":{" + c.member + "}}");
  }
}

// Fields come out in column order, not in the order they were set: n_abs, then raw, then big.
TEST_F(CommandTest, ByteStringThenAnotherColumnAreSeparated) {
  TBaseClient& t = Mixed();
  t.Add();
  t.FieldSetAsInteger("raw", 0);
  t.FieldSetAsString("big", "1");
  t.FieldSetAsInteger("n_abs", 9);
  t.Post();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], kAddHead + "\"fields\":{\"n_abs\":9,\"raw\":[],\"big\":0}}");
}

TEST_F(CommandTest, EditAndDeleteTexts) {
  TBaseClient& t = Mixed();
  // Record 2 has n_abs 102, the key that both the edit and delete texts carry.
  t.SetRecordIndex(2);
  t.Edit();
  // An edit posted with no change still sends a command, with an empty fields object.
  t.Post();
  t.Edit();
  t.FieldSetAsString("name", "z");
  t.Post();
  t.DeleteRecordCurrent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0],
            "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"neteditdatadatabase\","
            "\"nametable\":\"mixed\",\"n_abs\":102,\"fields\":{}}");
  EXPECT_EQ(sent[1],
            "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"neteditdatadatabase\","
            "\"nametable\":\"mixed\",\"n_abs\":102,\"fields\":{\"name\":\"z\"}}");
  EXPECT_EQ(sent[2],
            "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netdeletedatadatabase\","
            "\"nametable\":\"mixed\",\"n_abs\":\"102\",}");
  EXPECT_EQ(t.Count(), 3);  // hidden at the next rebuild
  // The rebuild drops the deleted record, so the record with 103 moves up to position 2.
  t.RefreshData();
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.FieldAsInteger("n_abs", 2), 103);
}

TEST_F(CommandTest, WithoutUserMemberOrHandler) {
  TBaseClient& t = Mixed();
  // With the user member switched off, add and delete commands both leave out "user".
  t.SetSendUser(false);
  t.Add();
  t.FieldSetAsInteger("n_abs", 1);
  t.Post();
  t.SetRecordIndex(1);
  t.DeleteRecordCurrent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"mixed\","
            "\"fields\":{\"n_abs\":1}}");
  EXPECT_EQ(sent[1],
            "{\"$c$\":\"database\",\"command\":\"netdeletedatadatabase\",\"nametable\":\"mixed\","
            "\"n_abs\":\"101\",}");
  t.SetOnNetDataSend9(nullptr);
  t.Add();
  EXPECT_EQ(t.Post(), -1);  // the text vanishes
  t.SetRefreshYes(false);
  EXPECT_EQ(t.Post(), -1);  // outside the edit state only sets RefreshYes
  EXPECT_TRUE(t.RefreshYes());
}

// An update form is the table name in a 9-byte field, the record index and the record count as
// 32-bit values, and then the entries.
std::string Form(int32_t index, int32_t count, const std::string& entries) {
  return tw::Fixed("mixed", 9) + tw::I32(index) + tw::I32(count) + entries;
}
// An entry is the column name padded to 16 bytes, followed by the value's raw bytes with no
// length.
std::string Entry(const std::string& name, const std::string& value) {
  return tw::Fixed(name, 16) + value;
}
// The update only changes stored values; a rebuild is forced so that the visible records show it.
void Put(TBaseClient& t, int32_t index, const std::string& form) {
  t.PutDataFieldPos(index, reinterpret_cast<const uint8_t*>(form.data()), form.size());
  t.SetRefreshYes(true);
  t.RefreshData();
}
std::string At(TBaseClient& t, const char* column, int32_t p) {
  TBaseClient::TableLock lock(t);
  FieldGFB* f = t.GetFieldNumberabs(1, p) ? t.GetField(column) : nullptr;
  return f ? f->GetAsString() : "<none>";
}

TEST_F(CommandTest, UpdateFormWritesEveryType) {
  using namespace tw;
  struct Case {
    const char* column;
    std::string value;
    std::string text;  // record 2 afterwards
  };
  // Worked texts: r_dt 0 reads as 01.01.2000 and sec 60 as 00:01:00. A kind code 2 renames that
  // entry, 77 appends a new entry, and 0 reads empty. A note whose second number is -1 reads
  // empty.
  const std::vector<Case> cases = {
      {"n_abs", I32(555), "555"},
      {"p_d", U8(4), "4"},
      {"name", Fixed("new", 21), "new"},
      {"flag", U8(1), "T"},
      {"num", U16(9), "9"},
      {"flt", F32(0.5f), "0,5"},
      {"dbl", F64(7.25), "7,25"},
      {"cnt", I32(9), "9"},
      {"r_dt", I32(0), "01.01.2000"},
      {"dt", F64(plat::EncodeDate(2020, 1, 1)), "01.01.2020"},
      {"raw", U8(4) + U8(5) + U8(6), "4 5 6 "},
      {"big", I64(-9), "-9"},
      {"kind", U16(2) + Fixed(W1251("Пожар2"), 21), W1251("Пожар2")},  // entry renamed
      {"kind", U16(77) + Fixed(W1251("Новый"), 21), W1251("Новый")},   // entry appended
      {"kind", U16(0) + Fixed("x", 21), ""},
      {"cls", U8(9) + Fixed("BB", 11), "BB"},
      {"hex", I32(16), "0010"},
      {"note", I32(13) + I32(9) + Short("new"), "new"},
      {"note", I32(9) + I32(-1), ""},
      {"sec", I32(60), "01.01.2000 00:01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    list.clear();
    TBaseClient& t = Mixed();
    // A trailing entry shows that the value's length was read right.
    const bool num = std::string(c.column) == "num";
    const std::string trail = num ? Entry("hex", I32(0xABCD)) : Entry("num", U16(4321));
    // Form index 1 writes record 2, as At reads it, so the index counts from zero while record
    // positions count from one.
    Put(t, 1, Form(1, 3, Entry(c.column, c.value) + trail));
    EXPECT_EQ(At(t, c.column, 2), c.text);
    EXPECT_EQ(At(t, num ? "hex" : "num", 2), num ? "ABCD" : "4321");
    // Record 1 keeps its value, so an update reaches only the indexed record.
    EXPECT_EQ(At(t, "n_abs", 1), "101");
  }
}

// Code 77 is appended to the dictionary while code 0 is not added. The existing entries stay, so
// record 1 still reads its original text.
TEST_F(CommandTest, LookupUpdatesKeepTheDictionary) {
  using namespace tw;
  TBaseClient& t = Mixed();
  Put(t, 2, Form(2, 3, Entry("kind", U16(77) + Fixed("new", 21))));
  Put(t, 2, Form(2, 3, Entry("kind", U16(0) + Fixed("zero", 21))));
  TBaseClient::TableLock lock(t);
  const auto& d = t.Col(t.GetField("kind")).Data;
  EXPECT_EQ(d.DataCardinal, (std::vector<uint32_t>{1000, 2, 77}));
  EXPECT_EQ(d.DataStringN.back(), "new");
  EXPECT_EQ(At(t, "kind", 1), W1251("Охрана"));
}

// Index 3 with a count of 4 appends a fourth record. Every column grows to four records: raw to 12
// bytes, unset columns read 0 or empty, and the earlier pool texts stay readable.
TEST_F(CommandTest, UpdateAtTheEndGrowsEveryColumn) {
  using namespace tw;
  TBaseClient& t = Mixed();
  Put(t, 3,
      Form(3, 4,
           Entry("n_abs", I32(104)) + Entry("p_d", U8(0)) + Entry("name", Fixed("fourth", 21)) +
               Entry("note", I32(15) + I32(9) + Short("abcde"))));
  EXPECT_EQ(t.CountRecord(), 4);
  EXPECT_EQ(t.Count(), 4);
  EXPECT_EQ(At(t, "n_abs", 4), "104");
  EXPECT_EQ(At(t, "name", 4), "fourth");
  EXPECT_EQ(At(t, "note", 4), "abcde");
  EXPECT_EQ(At(t, "num", 4), "0");
  EXPECT_EQ(At(t, "kind", 4), "");
  EXPECT_EQ(At(t, "note", 1), "hello");
  TBaseClient::TableLock lock(t);
  EXPECT_EQ(t.Col(t.GetField("raw")).Data.DataByte.size(), 12u);
  EXPECT_EQ(t.Col(t.GetField("dt")).Data.DataDateTime.size(), 4u);
}

// An update is applied whole or not at all: a form that cannot be read to its
// end, or that a limit refuses, leaves the table exactly as it was and says why.
TEST_F(CommandTest, FormsThatCannotBeAppliedWholeChangeNothing) {
  using namespace tw;
  struct Case {
    const char* what;
    int32_t index;
    std::string form;
    const char* reason;  // nullptr: applied (even if nothing was stored)
  };
  // reason is a substring looked for in why. The negative index and header-only forms report
  // success while changing nothing that is checked here.
  const std::vector<Case> cases = {
      {"unknown column", 1,
       Form(1, 3, Entry("n_abs", I32(7)) + Entry("ghost", I32(1)) + Entry("num", U16(5))),
       "unknown column ghost"},
      {"truncated value", 1, Form(1, 3, Entry("n_abs", I32(7)) + Entry("num", U8(5))),
       "form cut short in column num"},
      {"huge count grows nothing", 5, Form(5, INT32_MAX, Entry("n_abs", I32(7))), "grows by"},
      {"index beyond the count", 4, Form(4, 4, Entry("n_abs", I32(7))), "beyond the count"},
      {"pool of 2^31 bytes", 1,
       Form(1, 3, Entry("num", U16(5)) + Entry("note", I32(INT32_MAX) + I32(0) + Short("x"))),
       "text pool of column note grows"},
      {"shorter than a header", 1, std::string(10, '\0'), "form of 10 bytes"},
      // Records are never taken away by an update: a smaller count would hide some.
      {"smaller record count", 1, Form(1, 2, Entry("n_abs", I32(7))), "below the table's 3"},
      {"zero record count", 0, Form(0, 0, Entry("n_abs", I32(7))), "record count 0"},
      {"negative record count", 1, Form(1, -5, Entry("n_abs", I32(7))), "record count -5"},
      {"negative index", -1, Form(-1, 3, Entry("n_abs", I32(7))), nullptr},
      {"header only", 1, Form(1, 3, ""), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list.clear();
    TBaseClient& t = Mixed();
    std::string why;
    const bool applied = t.PutDataFieldPos(c.index, reinterpret_cast<const uint8_t*>(c.form.data()),
                                           c.form.size(), &why);
    EXPECT_EQ(applied, c.reason == nullptr);
    if (c.reason != nullptr) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // Whatever the outcome, record 2 keeps 102 and 65535, n_abs still holds 3 values, and the note
    // pool stays within its 9 bytes.
    EXPECT_EQ(At(t, "n_abs", 2), "102");
    EXPECT_EQ(At(t, "num", 2), "65535");
    TBaseClient::TableLock lock(t);
    EXPECT_EQ(t.CountRecord(), 3);
    EXPECT_EQ(t.Col(t.GetField("n_abs")).Data.DataInteger.size(), 3u);
    EXPECT_LE(t.Col(t.GetField("note")).Data.DataByte.size(), 9u);
  }
}

TEST_F(CommandTest, UpdateOfAColumnNotLoadedOnlyAdvances) {
  using namespace tw;
  auto cols = MixedColumns();
  // Without a data block the column has no values; the update skips past its 2-byte entry, and the
  // n_abs entry after it still applies.
  cols[4].block = false;  // "num"
  TBaseClient& t = LoadTable("mixed", cols, 3);
  Put(t, 1, Form(1, 3, Entry("num", U16(5)) + Entry("n_abs", I32(8))));
  EXPECT_EQ(At(t, "n_abs", 2), "8");
  TBaseClient::TableLock lock(t);
  EXPECT_TRUE(t.Col(t.GetField("num")).Data.DataWord.empty());
}

TEST_F(CommandTest, DeletionNotice) {
  // A deletion notice is the 9-byte table name and then n_abs as a 32-bit value, 13 bytes in all;
  // a 12-byte read of the same notice is refused.
  const std::string n = tw::Fixed("mixed", 9) + tw::I32(102);
  std::string name;
  int32_t n_abs = 0;
  ASSERT_TRUE(
      ReadDeletionNotice(reinterpret_cast<const uint8_t*>(n.data()), n.size(), name, n_abs));
  EXPECT_EQ(name, "mixed");
  EXPECT_EQ(n_abs, 102);
  EXPECT_FALSE(ReadDeletionNotice(reinterpret_cast<const uint8_t*>(n.data()), 12, name, n_abs));
  TBaseClient& t = Mixed();
  // The record is found by its n_abs, 102; it stays counted until RefreshData, and then hides.
  EXPECT_TRUE(t.DeletedRecordL(n_abs));
  t.RefreshData();
  EXPECT_EQ(t.Count(), 2);
}

}  // namespace

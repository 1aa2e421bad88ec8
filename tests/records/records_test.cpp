/*
 * Tests TGFDataS, a container of named groups, each with typed fields (Pars) and records held as
 * raw byte rows, together with its byte form, hexadecimal transport form and file save and load.
 * The fixture installs a FakeClock for each test and removes it after, because ToBytes stamps
 * SaveTime from the clock and a fixed time makes byte forms comparable. Values are addressed by
 * group, field and record index, where kAppend adds a record and kCurrent uses the one last
 * located. A failed call is expected to leave the container unchanged. Sample builds the two-group
 * set most tests start from.
 */
#include "records/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "foundation/json.h"
#include "platform/clock.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 46091.25 is the SaveTime every byte form in these tests carries.
    clock_.SetNow(46091.25);
    plat::SetClock(&clock_);
  }
  // clock_ is destroyed with the fixture, so it is uninstalled here first.
  void TearDown() override { plat::SetClock(nullptr); }
  plat::FakeClock clock_;
};

// The screen-settings shape: a group with a string, an integer, a float, a
// switch and a byte block, and two records.
TGFDataS Sample() {
  // Field 0 of every group is the automatic record number, so the first field added gets index 1,
  // which is why 'command' is later set as field 1.
  TGFDataS d;
  const int g = d.AddGroup("ya");
  const int name = d.AddPar(g, "name", kGFString, 0);
  const int lon = d.AddPar(g, "CLon", kGFSingle, 0);
  const int z = d.AddPar(g, "CZ", kGFInteger, 0);
  d.AddPar(g, "on", kGFBool, 0);
  // A bytes field takes its Size as its width, here 3.
  d.AddPar(g, "blob", kGFBytes, 3);
  // kAppend creates record 0 and makes it current, and the kCurrent sets fill that record. Record
  // 0 ends as first, 37.5, 12, and record 1 as second, 13, with its float left at 0.
  d.SetString(g, name, TGFDataS::kAppend, "first");
  d.SetSingle(g, lon, TGFDataS::kCurrent, 37.5f);
  d.SetInteger(g, z, TGFDataS::kCurrent, 12);
  d.SetString(g, name, TGFDataS::kAppend, "second");
  d.SetInteger(g, z, TGFDataS::kCurrent, 13);
  const int g2 = d.AddGroup("main");
  d.AddPar(g2, "command", kGFString, 0);
  d.SetString(g2, 1, TGFDataS::kAppend, "Put_OSM");
  return d;
}

// Appends fill field dn_abs with 1, 2, 3, and NextAutoNo holds the number the next record will
// get.
TEST_F(RecordsTest, NewGroupNumbersItsRecords) {
  TGFDataS d;
  const int g = d.AddGroup("g");
  EXPECT_EQ(g, 0);
  EXPECT_EQ(d.GroupCount, 1);
  const stru_gfdata_group* grp = d.Group(g);
  ASSERT_NE(grp, nullptr);
  ASSERT_EQ(grp->Pars.size(), 1u);
  EXPECT_EQ(grp->Pars[0].NameText(), "dn_abs");
  EXPECT_EQ(grp->Pars[0].Type, kGFInteger);
  EXPECT_EQ(grp->Pars[0].Size, 4);
  EXPECT_EQ(grp->Pars[0].Id, 1);
  EXPECT_EQ(grp->Current, -1);
  EXPECT_EQ(d.RecordCount(g), 0);
  const int x = d.AddPar(g, "x", kGFInteger, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.SetInteger(g, x, TGFDataS::kAppend, 100 + i));
  for (int i = 0; i < 3; ++i) {
    // Field 0 counts from 1 while record indices count from 0.
    EXPECT_EQ(d.GetInteger(g, 0, i), i + 1);
    EXPECT_EQ(d.GetInteger(g, x, i), 100 + i);
  }
  EXPECT_EQ(d.Group(g)->NextAutoNo, 4);
  // Ids grow from the largest present.
  EXPECT_EQ(d.AddGroup("h"), 1);
  EXPECT_EQ(d.Group(1)->Id, 2);
  // Field Ids count within a group: dn_abs is 1, so x is 2.
  EXPECT_EQ(d.Group(g)->Pars[static_cast<size_t>(x)].Id, 2);
}

// Adding a field widens every existing record by that field's width and fills the new bytes with
// zeros.
TEST_F(RecordsTest, AddParExtendsEveryRecordWithDefaults) {
  TGFDataS d;
  const int g = d.AddGroup("g");
  d.GetInteger(g, 0, TGFDataS::kAppend);  // a get with -1 appends too
  d.GetInteger(g, 0, TGFDataS::kAppend);
  ASSERT_EQ(d.RecordCount(g), 2);
  struct Case {
    uint8_t type;
    int32_t size;
    int32_t stored_size;
    size_t width;
  } cases[] = {
      {kGFInteger, 99, 4, 4}, {kGFByte, 0, 1, 1},     {kGFBool, 0, 1, 1},     {kGFWord, 0, 2, 2},
      {kGFSingle, 0, 4, 4},   {kGFDouble, 0, 8, 8},   {kGFDword, 0, 4, 4},    {kGFInt64, 0, 8, 8},
      {kGFBytes, 6, 6, 6},    {kGFDateTime, 0, 8, 8}, {kGFString, 40, 40, 1}, {kGFType25, 0, 4, 4},
      {kGFType26, 0, 4, 4},
  };
  // Records start 4 bytes wide for dn_abs, and each case adds its width. Fixed types ignore the
  // requested size, so the integer asked for with 99 still stores 4. A string keeps its declared
  // size but takes one byte in the record, the length of its empty text.
  size_t width = 4;
  for (const auto& c : cases) {
    const int f = d.AddPar(g, "f" + std::to_string(c.type), c.type, c.size);
    ASSERT_GE(f, 0);
    width += c.width;
    const auto& grp = *d.Group(g);
    EXPECT_EQ(grp.Pars[static_cast<size_t>(f)].Size, c.stored_size) << int{c.type};
    EXPECT_EQ(grp.ParCount, f + 1);
    for (const auto& rec : grp.Records) {
      ASSERT_EQ(rec.size(), width) << int{c.type};
      EXPECT_EQ(rec.back(), 0);
    }
  }
  // Field names are 'f' followed by the type number, so these look up the string field and the
  // bytes field added above.
  const int s = d.FindPar(g, "f24");
  const int b = d.FindPar(g, "f11");
  Bytes bytes;
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(d.GetString(g, s, r), "");
    ASSERT_TRUE(d.GetBytes(g, b, r, bytes));
    EXPECT_EQ(bytes, Bytes(6, 0));
    EXPECT_EQ(d.GetInteger(g, 0, r), r + 1);
  }
  // A missing group, a negative size and a size above kMaxFieldSize are refused with -1.
  EXPECT_EQ(d.AddPar(5, "x", kGFInteger, 0), -1);
  EXPECT_EQ(d.AddPar(g, "neg", kGFBytes, -1), -1);
  EXPECT_EQ(d.AddPar(g, "huge", kGFBytes, TGFDataS::kMaxFieldSize + 1), -1);
}

// A string sits in the record as a length byte followed by its text, so changing its length shifts
// every later field; the values behind it must survive.
TEST_F(RecordsTest, LongerStringMovesTheFieldsBehindIt) {
  TGFDataS d;
  const int g = d.AddGroup("g");
  const int s = d.AddPar(g, "s", kGFString, 0);
  const int i = d.AddPar(g, "i", kGFInteger, 0);
  const int t = d.AddPar(g, "t", kGFString, 0);
  const int f = d.AddPar(g, "f", kGFSingle, 0);
  ASSERT_TRUE(d.SetString(g, s, TGFDataS::kAppend, "ab"));
  ASSERT_TRUE(d.SetInteger(g, i, TGFDataS::kCurrent, -7));
  ASSERT_TRUE(d.SetString(g, t, TGFDataS::kCurrent, "tail"));
  ASSERT_TRUE(d.SetSingle(g, f, TGFDataS::kCurrent, 1.5f));
  const size_t before = d.Group(g)->Records[0].size();
  ASSERT_TRUE(d.SetString(g, s, 0, "abcd"));
  // Two more characters make the record two bytes longer.
  EXPECT_EQ(d.Group(g)->Records[0].size(), before + 2);
  EXPECT_EQ(d.GetString(g, s, 0), "abcd");
  EXPECT_EQ(d.GetInteger(g, i, 0), -7);
  EXPECT_EQ(d.GetString(g, t, 0), "tail");
  EXPECT_EQ(d.GetSingle(g, f, 0), 1.5f);
  // Same length: overwritten in place; shorter and empty shrink again.
  ASSERT_TRUE(d.SetString(g, s, 0, "wxyz"));
  ASSERT_TRUE(d.SetString(g, s, 0, ""));
  // The empty string is two bytes shorter than the original "ab".
  EXPECT_EQ(d.Group(g)->Records[0].size(), before - 2);
  EXPECT_EQ(d.GetInteger(g, i, 0), -7);
  EXPECT_EQ(d.GetString(g, t, 0), "tail");
  // Cut to 255 characters.
  ASSERT_TRUE(d.SetString(g, t, 0, std::string(300, 'q')));
  // 255 is the largest length one byte can hold.
  EXPECT_EQ(d.GetString(g, t, 0), std::string(255, 'q'));
  EXPECT_EQ(d.GetSingle(g, f, 0), 1.5f);
}

// Getters on a field of the wrong type return zero or empty, and GetBytes leaves its output as it
// was.
TEST_F(RecordsTest, WrongTypeOrIndexFailsAndChangesNothing) {
  TGFDataS d = Sample();
  const Bytes before = d.ToBytes();
  const int g = d.FindGroup("ya");
  const int z = d.FindPar(g, "CZ");
  const int lon = d.FindPar(g, "CLon");
  const int name = d.FindPar(g, "name");
  Bytes out{9};
  struct Case {
    const char* what;
    bool failed;
  } cases[] = {
      {"SetSingle on integer", !d.SetSingle(g, z, TGFDataS::kAppend, 1.0f)},
      {"SetInteger on float", !d.SetInteger(g, lon, 0, 1)},
      {"SetString on integer", !d.SetString(g, z, 0, "x")},
      {"GetInteger on string", d.GetInteger(g, name, 0) == 0},
      {"GetSingle on integer", d.GetSingle(g, z, 0) == 0.0f},
      {"GetByte on integer", d.GetByte(g, z, 0) == 0},
      {"GetString on float", d.GetString(g, lon, 0).empty()},
      {"GetBytes on string", !d.GetBytes(g, name, 0, out) && out == Bytes{9}},
      {"bad group", !d.SetInteger(7, z, 0, 1) && !d.SetInteger(-1, z, 0, 1)},
      {"bad field", !d.SetInteger(g, 99, 0, 1) && !d.SetInteger(g, -1, 0, 1)},
      {"bad record", !d.SetInteger(g, z, 2, 1) && !d.SetInteger(g, z, -3, 1)},
      {"FindPar bad group", d.FindPar(9, "CZ") == -1},
      {"FindGroup is exact", d.FindGroup("YA") == -1},
      {"RecordCount bad group", d.RecordCount(9) == -1},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.failed) << c.what;
  EXPECT_EQ(d.RecordCount(g), 2);
  // Equal bytes, SaveTime included because the clock is fixed, show that no failed call left a
  // trace.
  EXPECT_EQ(d.ToBytes(), before);
}

// Current follows the last record reached through a real field; reads of field 0 do not move it,
// and a failing set leaves it alone.
TEST_F(RecordsTest, CurrentRecordFollowsLocating) {
  TGFDataS d = Sample();
  const int g = 0, z = d.FindPar(0, "CZ");
  EXPECT_EQ(d.Group(g)->Current, 1);  // the last record written
  EXPECT_EQ(d.GetInteger(g, z, 0), 12);
  EXPECT_EQ(d.Group(g)->Current, 0);
  EXPECT_EQ(d.GetInteger(g, 0, 1), 2);  // field 0 leaves Current alone
  EXPECT_EQ(d.Group(g)->Current, 0);
  EXPECT_EQ(d.GetInteger(g, z, TGFDataS::kCurrent), 12);
  EXPECT_FALSE(d.SetInteger(g, z, 5, 1));  // out of range: Current unchanged
  EXPECT_EQ(d.Group(g)->Current, 0);

  TGFDataS fresh;
  const int h = fresh.AddGroup("h");
  const int x = fresh.AddPar(h, "x", kGFInteger, 0);
  // With no record located, Current is -1 and kCurrent has nothing to refer to.
  EXPECT_FALSE(fresh.SetInteger(h, x, TGFDataS::kCurrent, 1));  // none located yet
}

// Names keep at most 15 characters behind a length byte, and lookup compares against the cut name
// exactly.
TEST_F(RecordsTest, LongFieldNameIsCutTo15) {
  TGFDataS d;
  const int g = d.AddGroup("g");
  const int f = d.AddPar(g, "abcdefghijklmnopqrst", kGFInteger, 0);
  EXPECT_EQ(d.Group(g)->Pars[static_cast<size_t>(f)].NameText(), "abcdefghijklmno");
  EXPECT_EQ(d.Group(g)->Pars[static_cast<size_t>(f)].Name[0], 15);
  EXPECT_EQ(d.FindPar(g, "abcdefghijklmno"), f);
  EXPECT_EQ(d.FindPar(g, "abcdefghijklmn"), -1);
}

// The byte form, written out by hand for a small container.
TEST_F(RecordsTest, ByteFormLayout) {
  // The form stores values low byte first: Head1, Head2, Head3 with SaveTime between Head2 and
  // Head3, then the group count. Each group then holds its Id, NextAutoNo, length-prefixed name,
  // field count, 29-byte fields and records, each record with a 4-byte length.
  TGFDataS d;
  d.Head1 = 7;
  d.Head2 = -1;
  d.Head3 = 0x01020304;
  const int g = d.AddGroup("ab");
  d.AddPar(g, "s", kGFString, 0);
  d.SetString(g, 1, TGFDataS::kAppend, "hi");
  const Bytes b = d.ToBytes();
  // ToBytes stamps SaveTime from the fake clock.
  EXPECT_EQ(d.SaveTime, 46091.25);
  double t = 46091.25;
  uint8_t tb[8];
  std::memcpy(tb, &t, 8);
  // Head2's -1 is four 0xFF bytes, and SaveTime's 8 bytes follow as they lie in memory.
  Bytes want = {7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  want.insert(want.end(), tb, tb + 8);
  // clang-format off
  const Bytes rest = {
      4, 3, 2, 1,                     // header value 3
      1, 0, 0, 0,                     // groups
      1, 0, 0, 0, 2, 0, 0, 0,         // group Id, NextAutoNo
      2, 'a', 'b',                    // group name
      2, 0, 0, 0,                     // fields
      1, 0, 0, 0,                     // dn_abs: Id, name (16), Type, Size, reserved
      6, 'd', 'n', '_', 'a', 'b', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 4, 0, 0, 0, 0, 0, 0, 0,
      2, 0, 0, 0,                     // s
      1, 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      24, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 0, 0, 0,                     // records
      7, 0, 0, 0, 1, 0, 0, 0, 2, 'h', 'i',
  };
  // clang-format on
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(b, want);
}

// All content survives ToBytes and FromBytes except Current, which a load sets to 0.
TEST_F(RecordsTest, RoundTripKeepsEverything) {
  TGFDataS d = Sample();
  d.Head1 = 11;
  d.Head2 = 22;
  d.Head3 = 33;
  const Bytes b = d.ToBytes();
  TGFDataS e;
  ASSERT_TRUE(e.FromBytes(b));
  EXPECT_EQ(e.SaveTime, 46091.25);
  EXPECT_EQ(e.Head1, 11);
  EXPECT_EQ(e.Head2, 22);
  EXPECT_EQ(e.Head3, 33);
  EXPECT_EQ(e.GroupCount, 2);
  ASSERT_EQ(e.Groups(), 2);
  for (int g = 0; g < 2; ++g) {
    const auto& a = *d.Group(g);
    const auto& x = *e.Group(g);
    EXPECT_EQ(x.Id, a.Id);
    EXPECT_EQ(x.Name, a.Name);
    EXPECT_EQ(x.NextAutoNo, a.NextAutoNo);
    EXPECT_EQ(x.ParCount, a.ParCount);
    EXPECT_EQ(x.Records, a.Records);
    EXPECT_EQ(x.Current, 0);
    ASSERT_EQ(x.Pars.size(), a.Pars.size());
    for (size_t f = 0; f < a.Pars.size(); ++f) {
      EXPECT_EQ(x.Pars[f].Id, a.Pars[f].Id);
      EXPECT_EQ(x.Pars[f].Name, a.Pars[f].Name);
      EXPECT_EQ(x.Pars[f].Type, a.Pars[f].Type);
      EXPECT_EQ(x.Pars[f].Size, a.Pars[f].Size);
    }
  }
  // Writing the loaded copy gives identical bytes, since the clock has not moved.
  EXPECT_EQ(e.ToBytes(), b);
  EXPECT_EQ(e.GetString(1, 1, 0), "Put_OSM");
  EXPECT_EQ(e.GetSingle(0, 2, 0), 37.5f);

  // The hexadecimal transport form carries the same bytes.
  Bytes back;
  // HexToBytes' result is not checked; the load and comparison after it catch any difference.
  HexToBytes(BytesToHex(b), back);
  TGFDataS h;
  ASSERT_TRUE(h.FromBytes(back));
  EXPECT_EQ(h.ToBytes(), b);
}

// Clear drops the groups but keeps GroupCount, which AddGroup then raises, so GroupCount and
// Groups() disagree; the byte form must still load as one group.
TEST_F(RecordsTest, ClearedAndRefilledContainerStillReadsBack) {
  TGFDataS d = Sample();
  d.Clear();
  EXPECT_EQ(d.Groups(), 0);
  EXPECT_EQ(d.GroupCount, 2);  // Clear leaves the count
  d.AddGroup("again");
  EXPECT_EQ(d.GroupCount, 3);
  TGFDataS e;
  ASSERT_TRUE(e.FromBytes(d.ToBytes()));
  ASSERT_EQ(e.Groups(), 1);
  EXPECT_EQ(e.Group(0)->Name, "again");
}

// A malformed form must be rejected without touching the target: Head1 stays 5 and the bytes stay
// those of mine.
TEST_F(RecordsTest, HostileBytesFailAndLeaveTheContainerAlone) {
  const Bytes good = Sample().ToBytes();
  TGFDataS d = Sample();
  d.Head1 = 5;
  const Bytes mine = d.ToBytes();
  // Every truncation of a valid form fails.
  for (size_t n = 0; n < good.size(); ++n) {
    // Every prefix length from 0 up is tried, so each read step must check the bytes left.
    ASSERT_FALSE(d.FromBytes(good.data(), n)) << n;
  }
  // Overwrites four bytes at 'at' with v, low byte first.
  auto patched = [&](size_t at, uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  // Offsets in Sample's form: the group count at 20; the first group ("ya")
  // at 24 with its field count at 24 + 4 + 4 + 3, its six fields of 29 bytes
  // each (a field's size at 4 + 16 + 1 into it), then its record count.
  const size_t fields_at = 35, size_at = fields_at + 4 + 4 + 16 + 1;
  // With these numbers the first field's size sits at 60, the record count at 213 and the first
  // record's length at 217.
  const size_t records_at = fields_at + 4 + 6 * 29;
  const size_t rec_len_at = records_at + 4;
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"huge group count", patched(20, 0x7FFFFFFF)},
      {"negative group count", patched(20, 0x80000000u)},
      {"huge field count", patched(fields_at, 0x7FFFFFFF)},
      {"negative field count", patched(fields_at, 0xFFFFFFFFu)},
      {"negative field size", patched(size_at, 0xFFFFFFFFu)},
      {"huge field size", patched(size_at, 0x7FFFFFFF)},
      {"huge record count", patched(records_at, 0x7FFFFFFF)},
      {"record past the end", patched(rec_len_at, 0x7FFFFFF0)},
      {"negative record length", patched(rec_len_at, 0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(d.FromBytes(c.bytes)) << c.what;
    EXPECT_EQ(d.Head1, 5) << c.what;
  }
  EXPECT_EQ(d.Groups(), 2);
  // ToBytes restamps SaveTime, so the clock is pinned to the time mine was made with.
  clock_.SetNow(46091.25);
  EXPECT_EQ(d.ToBytes(), mine);
  // Trailing bytes after the last group are ignored.
  Bytes longer = good;
  longer.push_back(0xAB);
  EXPECT_TRUE(d.FromBytes(longer));
}

// Record bytes that disagree with the fields (possible only in bytes from
// outside) read as failures, never beyond the record.
TEST_F(RecordsTest, ShortRecordsReadAsFailures) {
  TGFDataS d;
  const int g = d.AddGroup("g");
  d.AddPar(g, "s", kGFString, 0);
  d.AddPar(g, "i", kGFInteger, 0);
  d.AddPar(g, "b", kGFBytes, 8);
  d.GetInteger(g, 0, TGFDataS::kAppend);
  Bytes b = d.ToBytes();
  // Shorten the record: its length field and bytes are the last in the form.
  const size_t rec = b.size() - 4 - (4 + 1 + 4 + 8);
  b[rec] = 6;  // dn_abs, a string claiming 1 byte of text, 1 more byte
  // Keeps the length field and 6 record bytes: dn_abs, the string's length byte and one more byte.
  b.resize(rec + 4 + 6);
  // Sets the string's length to 1, so its text is the final record byte, which is zero.
  b[rec + 4 + 4] = 1;
  TGFDataS e;
  ASSERT_TRUE(e.FromBytes(b));
  Bytes out;
  EXPECT_EQ(e.GetString(g, 1, 0), std::string(1, '\0'));
  EXPECT_EQ(e.GetInteger(g, 2, 0), 0);
  EXPECT_FALSE(e.SetInteger(g, 2, 0, 1));
  EXPECT_FALSE(e.GetBytes(g, 3, 0, out));
  b[rec + 4 + 4] = 200;  // a string running past the record
  ASSERT_TRUE(e.FromBytes(b));
  // The string reads as empty and refuses writes, and the integer behind it stays out of reach.
  EXPECT_EQ(e.GetString(g, 1, 0), "");
  EXPECT_FALSE(e.SetString(g, 1, 0, "x"));
  EXPECT_EQ(e.GetInteger(g, 2, 0), 0);
  // After only failed accesses, no record is current.
  EXPECT_EQ(e.Group(g)->Current, -1);
}

// Path joins Dir and FileName; Save writes the byte form and Load reads it back. A failing load,
// whether the file is missing or not a valid form, keeps the groups already present.
TEST_F(RecordsTest, SaveAndLoad) {
  testsupport::TempFolder dir;
  TGFDataS d = Sample();
  // Dir has a trailing slash here, while the constructor below gets the folder without one, and
  // the file is still found.
  d.Dir = dir.Path() + "/";
  d.FileName = "default.scr";
  EXPECT_EQ(d.Path(), dir.File("default.scr"));
  ASSERT_TRUE(d.Save());
  const Bytes saved = d.ToBytes();
  TGFDataS e(dir.Path(), "default.scr");
  ASSERT_TRUE(e.Load());
  EXPECT_EQ(e.ToBytes(), saved);
  // Locating record -2 after a load gives record 0.
  EXPECT_EQ(e.GetInteger(0, e.FindPar(0, "CZ"), TGFDataS::kCurrent), 12);

  TGFDataS missing(dir.Path(), "none.scr");
  missing.AddGroup("kept");
  EXPECT_FALSE(missing.Load());
  EXPECT_EQ(missing.FindGroup("kept"), 0);

  testsupport::WriteFile(dir.File("bad.scr"), "not a record set");
  TGFDataS bad(dir.Path(), "bad.scr");
  bad.AddGroup("kept");
  EXPECT_FALSE(bad.Load());
  EXPECT_EQ(bad.FindGroup("kept"), 0);
}

// A file that cannot be replaced keeps its old content.
TEST_F(RecordsTest, FailedSaveKeepsTheOldFile) {
  // A folder with the name of the temporary file makes the save fail before the old file is
  // replaced.
  testsupport::TempFolder dir;
  TGFDataS d = Sample();
  d.Dir = dir.Path();
  d.FileName = "default.scr";
  ASSERT_TRUE(d.Save());
  const std::string before = testsupport::ReadFile(dir.File("default.scr"));
  fs::create_directory(dir.File("default.scr.tmp"));
  d.AddGroup("more");
  EXPECT_FALSE(d.Save());
  EXPECT_EQ(testsupport::ReadFile(dir.File("default.scr")), before);
  // Save does not create missing folders, so a path through them fails.
  TGFDataS nowhere(dir.File("no/such/folder"), "x.scr");
  EXPECT_FALSE(nowhere.Save());
}

}  // namespace

/*
 * Tests the history store of one period. A history name gives its folders under temp and the
 * server's folder. Load moves flat segment files there and reads them. THistoryWalk replays
 * records from the zag header and index. Segments are bounded, shared with readers and kept inside
 * the server folder. THistoryWriter builds matching zag, zap and memo contents, which the tests
 * write to disk or pass through PutSegment. THistoryWalk then pairs each index entry's offset with
 * its bytes in zap. HistoryDir gives each test a fresh folder, and Snapshot hands out a copy of
 * the data.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/coding.h"
#include "history/history_writer.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A fresh working folder per test.
class HistoryDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::FreshDir("history"); }
  std::string Dir() const { return dir_.string(); }
  fs::path dir_;
};

// One 7-byte index entry in the form the walk looks for: a 0xFF marker, then the 16-bit type and
// the 32-bit offset into zap.
std::string Entry(uint16_t type, int32_t offset) {
  std::string e(1, '\xFF');
  PutFixed16(e, type);
  PutFixed32(e, offset);
  return e;
}

// Collects every record the walk yields, in index order.
std::vector<THistoryRecord> WalkAll(const std::string& zag, const std::string& zap, size_t ot) {
  std::vector<THistoryRecord> out;
  THistoryWalk w(zag, zap, ot);
  THistoryRecord r;
  while (w.Next(r)) out.push_back(r);
  return out;
}

}  // namespace

TEST_F(HistoryDir, DayHistoryLivesInYearAndMonthFolders) {
  THistory h("hx8_20211018", Dir());
  EXPECT_EQ(h.Mona, 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "temp"));
  h.ServerPort = "10.0.0.5-9010/";
  // NewSoob returns the name's path below the server folder and creates that folder; the trailing
  // slash in ServerPort joins it to the path.
  EXPECT_EQ(h.NewSoob(h.Name), "2021/10/hx8_20211018");
  EXPECT_TRUE(fs::is_directory(dir_ / "temp" / "10.0.0.5-9010" / "2021" / "10"));
  EXPECT_EQ(h.SegmentPath(THistorySegment::Zag),
            (dir_ / "temp/10.0.0.5-9010/2021/10/hx8_20211018.fz8").string());
}

// The expectations show the text after the first "_" is split as its first four characters for the
// year folder and its next two for the month, whatever they are: "b_20211018" gives "b_20" and
// "21", "20215" gives "2021" and "5", and "202" gives only "202". A name with no period, or with
// "..", "/", "\\" or ".", gives "" and makes no folder.
TEST_F(HistoryDir, NamesGiveTheirFoldersOrNone) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"hx8_202110", "2021/10/hx8_202110"},
      {"hx8_2021", "2021/hx8_2021"},
      {"hx8_20211018", "2021/10/hx8_20211018"},
      {"a_b_20211018", "b_20/21/a_b_20211018"},  // only the first "_" separates
      {"hx8_20215", "2021/5/hx8_20215"},
      {"hx8_202", "202/hx8_202"},
      {"hx8_", ""},       // no period
      {"../x_2021", ""},  // would leave the server folder
      {"x_2021/..", ""},
      {"x_20\\21", ""},
      {"x_2021/10", ""},
      {"x_.", ""},
  };
  THistory h("hx8_20211018", Dir());
  h.ServerPort = "127.0.0.1-9010/";
  for (const auto& c : cases) EXPECT_EQ(h.NewSoob(c.name), c.path) << c.name;
  // Nothing was created outside the server folder.
  EXPECT_FALSE(fs::exists(dir_ / "temp" / "x_2021"));
  EXPECT_FALSE(fs::exists(dir_ / "x_2021"));
}

// The flat files under the server folder must move into 2021/10, replacing the stale copy there,
// and their contents must come back through Snapshot. The header sets TypeFile 3 and Ot 5, and the
// single record is found by the walk.
TEST_F(HistoryDir, LoadMovesFlatFilesAndReadsThem) {
  THistoryWriter w(3, 2021, 10, 18);
  const int32_t tech = w.AddString("Ivanov");
  w.AddEvent(kHistWorkStarted, 9, 30, 5, 17, -1, tech, -1);
  const fs::path server = dir_ / "temp" / "srv-1";
  WriteFile(server / "hx8_20211018.fz8", w.Zag());
  WriteFile(server / "hx8_20211018.fp8", w.Zap());
  WriteFile(server / "hx8_20211018.fm8", w.Memo());
  // A stale copy in the new place is replaced by the flat file.
  WriteFile(server / "2021" / "10" / "hx8_20211018.fp8", "old");

  THistory h("hx8_20211018", Dir());
  h.ServerPort = "srv-1/";
  ASSERT_TRUE(h.Load());
  EXPECT_TRUE(h.REfresh);
  for (const char* ext : {".fz8", ".fp8", ".fm8"}) {
    EXPECT_FALSE(fs::exists(server / (std::string("hx8_20211018") + ext))) << ext;
    EXPECT_TRUE(fs::exists(server / "2021" / "10" / (std::string("hx8_20211018") + ext))) << ext;
  }
  const THistoryData d = h.Snapshot();
  EXPECT_EQ(d.Zag, w.Zag());
  EXPECT_EQ(d.Zap, w.Zap());
  EXPECT_EQ(d.Memo, w.Memo());
  EXPECT_EQ(d.TypeFile, 3);
  EXPECT_EQ(d.Ot, 5);
  EXPECT_EQ(d.Year, 2021);
  EXPECT_EQ(d.Month, 10);
  EXPECT_EQ(d.Day, 18);
  const auto recs = WalkAll(d.Zag, d.Zap, d.Ot);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Type, kHistWorkStarted);
  EXPECT_EQ(recs[0].Hour, 9);
  EXPECT_EQ(recs[0].Minute, 30);
  EXPECT_EQ(recs[0].Second, 5);
  EXPECT_EQ(recs[0].I32(1), 17);
  EXPECT_EQ(recs[0].I32(5), -1);
  // The record's field holds the reference AddString returned, which HistoryPoolString resolves in
  // the memo pool.
  EXPECT_EQ(HistoryPoolString(d.Memo, recs[0].I32(13)), "Ivanov");
}

TEST_F(HistoryDir, LoadWithoutFilesIsEmptyAndRefuseOversizedFiles) {
  THistory h("hx8_20211018", Dir());
  h.ServerPort = "srv/";
  // Data stored before a Load with no files on disk is dropped: the store is left empty and the
  // month folder is made.
  h.PutSegment(THistorySegment::Zap, 0, "abc", 3);
  ASSERT_TRUE(h.Load());
  EXPECT_TRUE(h.Snapshot().Zap.empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "temp" / "srv" / "2021" / "10"));

  // A sparse file over the cap: refused, the store keeps what it had.
  h.PutSegment(THistorySegment::Memo, 0, "m", 1);
  {
    // Seeking to kMaxArray and writing one byte makes a sparse file one byte over the cap without
    // writing the whole size.
    std::ofstream big(h.SegmentPath(THistorySegment::Zap), std::ios::binary);
    big.seekp(THistory::kMaxArray);
    big << 'x';
  }
  h.REfresh = false;
  EXPECT_FALSE(h.Load());
  EXPECT_EQ(h.Snapshot().Memo, "m");
  // A refused load leaves REfresh as it was, so readers are not told to reload.
  EXPECT_FALSE(h.REfresh);
}

// Ot is the header length. The cases show it grows by one per TypeFile, from 3 bytes for type 1 to
// 7 for type 5, each type adding one date or time field. A header cut short sets only what it
// holds: "\x03\xE5" gives a year of just 0xE5. An unknown type sets TypeFile alone and keeps the
// Ot already there.
TEST(HistoryHeader, PeriodFieldsFollowTypeFile) {
  const struct {
    std::string zag;
    uint8_t type, ot;
    uint16_t year, month, day, hour, minute;
  } cases[] = {
      {std::string("\x01\xE5\x07", 3), 1, 3, 2021, 0, 0, 0, 0},
      {std::string("\x02\xE5\x07\x0A", 4), 2, 4, 2021, 10, 0, 0, 0},
      {std::string("\x03\xE5\x07\x0A\x12", 5), 3, 5, 2021, 10, 18, 0, 0},
      {std::string("\x04\xE5\x07\x0A\x12\x09", 6), 4, 6, 2021, 10, 18, 9, 0},
      {std::string("\x05\xE5\x07\x0A\x12\x09\x1E", 7), 5, 7, 2021, 10, 18, 9, 30},
      {std::string("\x03\xE5", 2), 3, 5, 0xE5, 0, 0, 0, 0},    // short header: no reads past it
      {std::string("\x09\xE5\x07", 3), 9, 42, 0, 0, 0, 0, 0},  // unknown type keeps Ot
  };
  for (const auto& c : cases) {
    THistoryData d;
    d.Ot = 42;
    d.Zag = c.zag;
    d.ParseHeader();
    EXPECT_EQ(d.TypeFile, c.type);
    EXPECT_EQ(d.Ot, c.ot) << int(c.type);
    EXPECT_EQ(d.Year, c.year) << int(c.type);
    EXPECT_EQ(d.Month, c.month) << int(c.type);
    EXPECT_EQ(d.Day, c.day) << int(c.type);
    EXPECT_EQ(d.Hour, c.hour) << int(c.type);
    EXPECT_EQ(d.Minute, c.minute) << int(c.type);
  }
  // An empty zag sets nothing, so Ot keeps its earlier value.
  THistoryData empty;
  empty.Ot = 7;
  empty.ParseHeader();
  EXPECT_EQ(empty.Ot, 7);
  EXPECT_EQ(empty.TypeFile, 0);
}

// Of the entries appended after the writer's index, only the unknown type at offset 43 is yielded:
// its 3-byte time just fits, and it has no payload. The two real records give payloads of 21 and
// 17 bytes, 3 bytes less than their sizes.
TEST(HistoryWalk, SkipsGarbageAndRecordsOutsideTheRecords) {
  THistoryWriter w(3, 2021, 10, 18);
  w.AddEvent(kHistWorkStarted, 8, 0, 0, 5, -1, 0, 0);     // offset 0, 24 bytes
  w.AddIndexGarbage(std::string("\x01\x02\x00\x7F", 4));  // damaged bytes between entries
  w.AddEvent(kHistWorkEnded1, 9, 15, 0, 7, -1, 0, 0);     // offset 24, 20 bytes
  std::string zag = w.Zag();
  zag += Entry(kHistWorkStarted, -5);              // negative offset
  zag += Entry(kHistWorkStarted, 30);              // needs 24 bytes, only 14 remain
  zag += Entry(0x1234, 44);                        // unknown type: its time must fit, 2 bytes left
  zag += Entry(0x1234, 43);                        // ... and fits in the last 3
  zag += Entry(kHistWorkEnded1, 0x7FFFFFFF);       // far outside
  zag += Entry(kHistWorkEnded1, 24).substr(0, 5);  // cut short by the end of the file
  std::string zap = w.Zap() + std::string("\x0A\x0B", 2);  // 46 bytes

  THistoryWalk walk(zag, zap, 5);
  std::vector<THistoryRecord> recs;
  THistoryRecord r;
  while (walk.Next(r)) recs.push_back(r);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].Type, kHistWorkStarted);
  EXPECT_EQ(recs[0].I32(1), 5);
  EXPECT_EQ(recs[0].PayloadSize, 21u);
  EXPECT_EQ(recs[1].Type, kHistWorkEnded1);
  EXPECT_EQ(recs[1].Hour, 9);
  EXPECT_EQ(recs[1].Minute, 15);
  EXPECT_EQ(recs[1].I32(1), 7);
  EXPECT_EQ(recs[1].PayloadSize, 17u);
  EXPECT_EQ(recs[1].I32(14), 0) << "a field past the payload reads as the default";
  EXPECT_EQ(recs[1].I32(14, -9), -9);
  EXPECT_EQ(recs[2].Type, 0x1234);
  EXPECT_EQ(recs[2].Offset, 43);
  EXPECT_EQ(recs[2].PayloadSize, 0u);
  // Four marked entries point at data the walk cannot use; the damaged bytes and the cut-short
  // last entry are not among them.
  EXPECT_EQ(walk.Skipped(), 4u);
}

// The walk starts at ot. Ot past the end, bytes with no 0xFF marker, or a marker with fewer than
// the 7 bytes of an entry yield nothing. Stray bytes between entries are stepped over, so both
// entries in the last case are found.
TEST(HistoryWalk, EndsWithoutMarkerOrOnShortData) {
  const std::string zap(100, '\0');
  const struct {
    std::string zag;
    size_t ot;
    size_t count;
  } cases[] = {
      {"", 5, 0},
      {std::string("\x03\xE5\x07\x0A\x12", 5), 5, 0},
      {std::string("\x03\xE5\x07\x0A\x12", 5) + Entry(1, 0), 5, 1},
      {std::string("\x03\xE5\x07\x0A\x12", 5) + Entry(1, 0), 200, 0},  // Ot past the end
      {std::string("\x03\xE5\x07\x0A\x12", 5) + std::string(20, 'x'), 5, 0},
      {std::string("\x03\xE5\x07\x0A\x12", 5) + Entry(1, 0) + "\xFF\x01", 5, 1},
      {std::string("\x03\xE5\x07\x0A\x12", 5) + "zz" + Entry(1, 0) + "zz" + Entry(2, 3), 5, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(WalkAll(c.zag, zap, c.ot).size(), c.count) << c.zag.size();
}

// Only reference 0 reads text. 4 lands on the zero byte, and 5 on a byte whose count runs past the
// 8-byte pool. Negative references, and those at or past the end, read "" without reading outside
// the pool.
TEST(HistoryPool, ReferencesOutsideThePoolReadEmpty) {
  const std::string memo = std::string(
      "\x03"
      "abc"
      "\x00"
      "\x05"
      "xy",
      8);
  const struct {
    int32_t ref;
    const char* text;
  } cases[] = {{0, "abc"},           {4, ""}, {5, ""}, {-1, ""}, {8, ""}, {1 << 30, ""},
               {-2147483647 - 1, ""}};
  for (const auto& c : cases) EXPECT_EQ(HistoryPoolString(memo, c.ref), c.text) << c.ref;
}

// Writing past the end zero-fills the gap, and writing inside overwrites in place. Offsets of 2^31
// or more, negative ones, and those at kMaxArray are refused before the array grows. The third
// output of Sizes is the zag length.
TEST_F(HistoryDir, SegmentsAreBoundedBeforeTheArrayGrows) {
  THistory h("hx8_20211018", Dir());
  EXPECT_TRUE(h.PutSegment(THistorySegment::Zag, 4, "abcd", 4));
  EXPECT_EQ(h.Snapshot().Zag, std::string("\0\0\0\0abcd", 8));
  EXPECT_TRUE(h.PutSegment(THistorySegment::Zag, 2, "XY", 2));
  EXPECT_EQ(h.Snapshot().Zag, std::string("\0\0XYabcd", 8));
  EXPECT_FALSE(h.PutSegment(THistorySegment::Zag, int64_t{1} << 31, "a", 1));
  EXPECT_FALSE(h.PutSegment(THistorySegment::Zag, -1, "a", 1));
  EXPECT_FALSE(h.PutSegment(THistorySegment::Zag, THistory::kMaxArray, "a", 1));
  int64_t m, p, g;
  h.Sizes(m, p, g);
  EXPECT_EQ(g, 8);
  h.ClearSegment(THistorySegment::Zag);
  h.Sizes(m, p, g);
  EXPECT_EQ(g, 0);
}

// The link thread appends while a reader replays copies: every copy walks
// cleanly and the reader never sees fewer records than before.
TEST_F(HistoryDir, ReadersGetConsistentCopiesWhileTheLinkAppends) {
  THistory h("hx8_20211018", Dir());
  THistoryWriter w(3, 2021, 10, 18);
  h.PutSegment(THistorySegment::Zag, 0, w.Zag().data(), w.Zag().size());
  // Parsed once up front so that every snapshot already carries the Ot the walk starts from.
  h.ParseHeaderLocked();
  constexpr int kRecords = 2000;
  std::atomic<bool> done{false};
  std::thread link([&] {
    for (int i = 0; i < kRecords; ++i) {
      const size_t zap_at = w.Zap().size(), zag_at = w.Zag().size();
      w.AddEvent(kHistWorkEnded1, 10, 0, 0, i, -1, -1, -1);
      // Zap is stored before zag, so any index entry in a reader's copy already has its payload
      // bytes stored.
      h.PutSegment(THistorySegment::Zap, zap_at, w.Zap().data() + zap_at, w.Zap().size() - zap_at);
      h.PutSegment(THistorySegment::Zag, zag_at, w.Zag().data() + zag_at, w.Zag().size() - zag_at);
      h.REfresh = true;
    }
    done = true;
  });
  size_t last = 0;
  bool sane = true;
  // The loop runs until the link is done and no refresh is pending, so the copy after the last
  // append is also checked.
  while (!done.load() || h.REfresh.load()) {
    if (!h.REfresh.exchange(false)) {
      std::this_thread::yield();
      continue;
    }
    const THistoryData d = h.Snapshot();
    const auto recs = WalkAll(d.Zag, d.Zap, d.Ot);
    sane = sane && recs.size() >= last;
    for (size_t i = 0; i < recs.size(); ++i)
      sane = sane && recs[i].I32(1) == static_cast<int32_t>(i);
    last = recs.size();
    // Holding the lock works too.
    h.Read([&](const THistoryData& locked) { sane = sane && locked.Zag.size() >= d.Zag.size(); });
  }
  link.join();
  EXPECT_TRUE(sane);
  const THistoryData d = h.Snapshot();
  EXPECT_EQ(WalkAll(d.Zag, d.Zap, d.Ot).size(), static_cast<size_t>(kRecords));
}

// A link planted in temp/ (the server folder, or a year folder in it) leads
// the history's files nowhere: nothing is read from where it points, and
// nothing written or made there.
TEST_F(HistoryDir, LinksInTheServerFolderAreNotFollowed) {
  const fs::path outside = testsupport::FreshDir("history-outside");
  WriteFile(outside / "2021" / "10" / "hx8_20211018.fz8", std::string("\x03\xE5\x07\x0A\x12", 5));
  const struct {
    const char* name;
    fs::path link, target;
  } cases[] = {
      {"server folder", dir_ / "temp" / "10.0.0.5-9010", outside},
      {"year folder", dir_ / "temp" / "10.0.0.6-9010" / "2021", outside / "2021"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(c.target, c.link);
    THistory h("hx8_20211018", Dir());
    // ServerPort names the folder just under temp on the link's path: the link itself for the
    // server case, its parent for the year case.
    h.ServerPort = c.link.parent_path() == dir_ / "temp"
                       ? c.link.filename().string() + "/"
                       : c.link.parent_path().filename().string() + "/";
    EXPECT_FALSE(h.Load());
    EXPECT_TRUE(h.Snapshot().Zag.empty());
    plat::File f;
    // Opening with create must be refused too; the check below shows no zap file appeared at the
    // link's target.
    EXPECT_FALSE(h.OpenSegment(THistorySegment::Zap, f, plat::File::kOpenOrCreate));
  }
  EXPECT_FALSE(fs::exists(outside / "2021" / "10" / "hx8_20211018.fp8"));
  testsupport::RemoveTree(outside);
}

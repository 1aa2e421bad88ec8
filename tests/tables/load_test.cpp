// Loading table files, writing the cache and reading it back at a second start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "fixtures.h"
#include "foundation/scrambler.h"
#include "tables/base_client.h"
#include "tables/cache.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;

namespace {

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(kHex[md[i] >> 4]);
    s.push_back(kHex[md[i] & 15]);
  }
  return s;
}

std::string Unscrambled(const fs::path& p) {
  return tw::Unscramble(testsupport::ReadFile(p), ScramblerTable());
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::FixedRegional();
    dir = testsupport::FreshDir("load");
  }
  void TearDown() override { fs::remove_all(dir); }

  TBaseClient& Table(const std::string& name, bool cache) {
    const int i = CreateBaseMain(list, name, "", cache, dir.string());
    return *list[i];
  }
  fs::path Deliver(const std::string& bytes, const std::string& fileName = "t1.dat") {
    fs::path p = dir / "temp" / fileName;
    testsupport::WriteFile(p, bytes);
    return p;
  }
  void ExpectMixedTexts(TBaseClient& t) {
    TBaseClient::TableLock lock(t);
    for (const auto& c : tw::MixedTexts()) {
      FieldGFB* f = t.GetField(c.column, c.v);
      ASSERT_NE(f, nullptr) << c.column;
      EXPECT_EQ(f->GetAsString(), c.text) << c.column << " record " << c.v;
    }
  }

  fs::path dir;
  TBaseList list;
};

TEST_F(LoadTest, PlainAndCompressedFilesLoadEveryType) {
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "compressed" : "plain");
    list.clear();
    TBaseClient& t = Table("mixed", false);
    int refreshes = 0;
    t.SetOnRefresh([&](TBaseClient*) { ++refreshes; });
    const std::string file = tw::TableFile("mixed", 3, tw::MixedColumns());
    const fs::path p = Deliver(zip ? tw::Zlib(file) : file);
    t.SetZip(zip);
    t.SetLoadFileName("t1.dat");
    t.LoadFromFile(p.string());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(t.FlagLoadData());
    EXPECT_TRUE(t.RefreshYes());
    EXPECT_TRUE(t.LoadFileName().empty());
    EXPECT_EQ(t.CountRecord(), 3);
    EXPECT_EQ(t.Count(), 3);
    EXPECT_EQ(t.FieldCount(), 17);
    EXPECT_EQ(refreshes, 1);
    ExpectMixedTexts(t);
  }
}

TEST_F(LoadTest, FileOfAnotherTableLoadsNothingButCountsAsLoaded) {
  TBaseClient& t = Table("photo", false);
  const fs::path p = Deliver(tw::TableFile("mixed", 3, tw::MixedColumns()));
  t.LoadFromFile(p.string());
  EXPECT_TRUE(t.FlagLoadData());
  EXPECT_EQ(t.FieldCount(), 0);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(LoadTest, DamagedCompressedFileCountsAsLoaded) {
  TBaseClient& t = Table("mixed", false);
  std::string z = tw::Zlib(tw::TableFile("mixed", 3, tw::MixedColumns()));
  z.resize(z.size() / 2);
  t.SetZip(true);
  t.LoadFromFile(Deliver(z).string());
  EXPECT_TRUE(t.FlagLoadData());
  // What came before the damage may stay; the columns after it hold nothing.
  TBaseClient::TableLock lock(t);
  FieldGFB* last = t.GetField("sec");
  EXPECT_TRUE(last == nullptr || !t.Col(last).Load);
}

TEST_F(LoadTest, StructureOnlyFileMatchesBySubstring) {
  TBaseClient& t = Table("object", true);
  auto cols = tw::MixedColumns();
  for (auto& c : cols) c.block = false;
  t.Settamirx(true);
  t.LoadFromFile(Deliver(tw::TableFile("obj", 5, cols)).string());
  EXPECT_EQ(t.FieldCount(), 17);
  EXPECT_EQ(t.CountRecord(), 5);
  TBaseClient::TableLock lock(t);
  EXPECT_FALSE(t.Col(t.GetField("n_abs")).Load);
  EXPECT_TRUE(fs::exists(dir / "temp" / "object" / "object.cacheb"));
  EXPECT_FALSE(fs::exists(dir / "temp" / "object" / "n_abs.1cache"));
}

TEST_F(LoadTest, StructureOnlyFileWithEmptyNameIsRefused) {
  TBaseClient& t = Table("object", false);
  t.Settamirx(true);
  t.LoadFromFile(Deliver(tw::TableFile("", 5, tw::MixedColumns())).string());
  EXPECT_EQ(t.FieldCount(), 0);
}

TEST_F(LoadTest, CacheFilesRoundTripOnSecondStart) {
  const std::string file = tw::TableFile("mixed", 3, tw::MixedColumns());
  {
    TBaseClient& t = Table("mixed", true);
    EXPECT_EQ(t.GetJSONLoad(),
              "{\"$c$\":\"database\",\"command\":\"gettableraw\",\"refresh\":1,\"name\":\"mixed\","
              "\"md5\":{},\"filter\":{}}");
    t.LoadFromFile(Deliver(file).string());
  }
  const fs::path cache = dir / "temp" / "mixed";
  // Lookups and pools in ".cache", every other kind in ".1cache".
  for (const char* n : {"kind", "cls", "note"}) {
    EXPECT_TRUE(fs::exists(cache / (std::string(n) + ".cache"))) << n;
    EXPECT_FALSE(fs::exists(cache / (std::string(n) + ".1cache"))) << n;
  }
  for (const char* n : {"n_abs", "p_d", "name", "dt", "raw", "sec"}) {
    EXPECT_TRUE(fs::exists(cache / (std::string(n) + ".1cache"))) << n;
    EXPECT_FALSE(fs::exists(cache / (std::string(n) + ".cache"))) << n;
  }

  // Second start: a new registry; the request lists every cached column.
  list.clear();
  TBaseClient& t = Table("mixed", true);
  const std::string req = t.GetJSONLoad();
  EXPECT_TRUE(t.SendLoadData());
  EXPECT_EQ(t.GetJSONLoad(), "");  // once per cycle
  std::string digests;
  for (const auto& c : tw::MixedColumns()) {
    std::string content = c.payload;
    if (c.type == 15 || c.type == 16)
      content = tw::U8(c.type) + tw::U16(static_cast<uint16_t>(c.list)) + c.payload;
    if (!digests.empty()) digests += ",";
    digests += "\"" + c.name + "\":\"" + Md5Hex(content) + "\"";
  }
  EXPECT_EQ(req,
            "{\"$c$\":\"database\",\"command\":\"gettableraw\",\"refresh\":1,\"name\":\"mixed\","
            "\"md5\":{" +
                digests + "},\"filter\":{}}");
  EXPECT_EQ(t.CountRecord(), 0);  // counts come with the table file

  // The server finds every column current: no data blocks.
  auto cols = tw::MixedColumns();
  for (auto& c : cols) c.block = false;
  t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, cols)).string());
  EXPECT_EQ(t.Count(), 3);
  ExpectMixedTexts(t);
}

// After the server's schema changes between two starts, every column keeps
// its own values: delivered descriptors and blocks are placed by name, the
// column list follows the delivered structure, and the caches match it.
TEST_F(LoadTest, ASchemaChangeBetweenStartsPlacesColumnsByName) {
  const tw::Col zone{3, "zone", 1, 4, 0, 0, tw::I32(11) + tw::I32(12) + tw::I32(13)};
  struct Case {
    const char* what;
    std::vector<tw::Col> delivered;  // in the server's new order, n_abs renumbered
  };
  auto renumber = [](std::vector<tw::Col> cols) {
    for (size_t i = 0; i < cols.size(); ++i) cols[i].n_abs = static_cast<int32_t>(i + 1);
    return cols;
  };
  std::vector<Case> cases;
  {
    auto cols = tw::MixedColumns();
    cols.insert(cols.begin() + 2, zone);
    cases.push_back({"a column inserted at position 3", renumber(cols)});
  }
  {
    auto cols = tw::MixedColumns();
    cols.erase(cols.begin() + 3);  // "flag"
    cases.push_back({"a column removed", renumber(cols)});
  }
  {
    auto cols = tw::MixedColumns();
    std::reverse(cols.begin() + 2, cols.end());
    cols.push_back(zone);
    cases.push_back({"columns reordered and one appended", renumber(cols)});
  }
  const fs::path cache = dir / "temp" / "mixed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "temp");
    list.clear();
    {
      TBaseClient& t = Table("mixed", true);
      t.GetJSONLoad();
      t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
    }
    // Second start: the cache restores the old structure; the server sends
    // only the column the cache does not know.
    list.clear();
    TBaseClient& t = Table("mixed", true);
    t.GetJSONLoad();
    auto cols = c.delivered;
    for (auto& col : cols) col.block = col.name == "zone";
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, cols)).string());
    {
      TBaseClient::TableLock lock(t);
      ASSERT_EQ(t.FieldCount(), static_cast<int>(cols.size()));
      for (size_t i = 0; i < cols.size(); ++i)
        EXPECT_EQ(t.Col(t.GetFieldNumber(static_cast<int>(i) + 1)).name, cols[i].name) << i;
      FieldGFB* z = t.GetField("zone", 2);
      if (z != nullptr) {
        EXPECT_EQ(z->GetAsString(), "12");
      }
      for (const auto& text : tw::MixedTexts()) {
        FieldGFB* f = t.GetField(text.column, text.v);
        if (std::string(text.column) == "flag" && f == nullptr) continue;  // removed
        ASSERT_NE(f, nullptr) << text.column;
        EXPECT_EQ(f->GetAsString(), text.text) << text.column << " record " << text.v;
      }
    }
    const bool hasFlag = std::any_of(cols.begin(), cols.end(),
                                     [](const tw::Col& col) { return col.name == "flag"; });
    EXPECT_EQ(fs::exists(cache / "flag.1cache"), hasFlag);
    // The new column has a cache of its own kind; the third start asks with a
    // digest for exactly the delivered columns.
    const bool hasZone = std::any_of(cols.begin(), cols.end(),
                                     [](const tw::Col& col) { return col.name == "zone"; });
    if (hasZone) {
      const std::string z = Unscrambled(cache / "zone.1cache");
      ASSERT_GE(z.size(), 19u);
      EXPECT_EQ(static_cast<uint8_t>(z[2]), 1);
      EXPECT_EQ(z.substr(19), zone.payload);
    }
    list.clear();
    TBaseClient& t3 = Table("mixed", true);
    const std::string req = t3.GetJSONLoad();
    size_t at = 0;
    for (const auto& col : cols) {
      const size_t found = req.find("\"" + col.name + "\":\"", at);
      ASSERT_NE(found, std::string::npos) << col.name << " in " << req;
      at = found;
    }
    EXPECT_EQ(req.find("\"flag\":") != std::string::npos, hasFlag);
  }
}

// A column the cache restored takes the delivered descriptor whole: a lookup
// whose texts the server widened reads its pushed updates by the new width.
TEST_F(LoadTest, AKeptColumnTakesTheDeliveredDescriptor) {
  {
    TBaseClient& t = Table("mixed", true);
    t.GetJSONLoad();
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  }
  list.clear();
  TBaseClient& t = Table("mixed", true);
  t.GetJSONLoad();
  auto cols = tw::MixedColumns();
  for (auto& col : cols) {
    col.block = false;  // the cache holds every value
    if (col.name == "kind") col.spr = 64;
  }
  t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, cols)).string());
  {
    TBaseClient::TableLock lock(t);
    ASSERT_NE(t.GetField("kind"), nullptr);
    EXPECT_EQ(t.Col(t.GetField("kind")).SprSize, 64);
  }
  // The entry after the lookup shows that its text was read at its new width.
  const std::string form = tw::Fixed("mixed", 9) + tw::I32(1) + tw::I32(3) + tw::Fixed("kind", 16) +
                           tw::U16(77) + tw::Fixed(std::string(40, 'w'), 64) +
                           tw::Fixed("num", 16) + tw::U16(4321);
  std::string why;
  EXPECT_TRUE(t.ApplyUpdate(1, reinterpret_cast<const uint8_t*>(form.data()), form.size(), &why))
      << why;
  TBaseClient::TableLock lock(t);
  ASSERT_TRUE(t.GetFieldNumberabs(1, 2));
  EXPECT_EQ(t.GetField("kind")->GetAsString(), std::string(40, 'w'));
  EXPECT_EQ(t.GetField("num")->GetAsString(), "4321");
}

// A table empty at load keeps its text pool (the server's pool may hold texts
// of records it no longer lists): the first pushed record's text, placed at
// the end of that pool, is stored and read.
TEST_F(LoadTest, AnEmptyTableAtLoadTakesPushedTexts) {
  TBaseClient& t = Table("mixed", false);
  const int32_t pool = 2 << 20;
  std::vector<tw::Col> cols = {{1, "n_abs", 1, 4, 0, 0, ""},
                               {2, "p_d", 3, 1, 0, 0, ""},
                               {3, "note", 24, 4, 0, pool, std::string(pool, 'x')}};
  t.LoadFromFile(Deliver(tw::TableFile("mixed", 0, cols)).string());
  const std::string form = tw::Fixed("mixed", 9) + tw::I32(0) + tw::I32(1) +
                           tw::Fixed("n_abs", 16) + tw::I32(41) + tw::Fixed("p_d", 16) + tw::U8(0) +
                           tw::Fixed("note", 16) + tw::I32(pool + 6) + tw::I32(pool) +
                           tw::Short("hello");
  std::string why;
  ASSERT_TRUE(t.ApplyUpdate(0, reinterpret_cast<const uint8_t*>(form.data()), form.size(), &why))
      << why;
  TBaseClient::TableLock lock(t);
  ASSERT_EQ(t.Count(), 1);
  EXPECT_EQ(t.GetField("n_abs", 1)->GetAsString(), "41");
  EXPECT_EQ(t.GetField("note", 1)->GetAsString(), "hello");
}

// A cache file the disk will not take (here its temporary name is taken by
// a folder) keeps its previous content; the table loads all the same and
// names the files it could not write, once.
TEST_F(LoadTest, CacheFilesThatCannotBeWrittenKeepTheirContentAndAreReported) {
  const std::string file = tw::TableFile("mixed", 3, tw::MixedColumns());
  Table("mixed", true).LoadFromFile(Deliver(file).string());
  const fs::path cache = dir / "temp" / "mixed";
  const std::string structure = testsupport::ReadFile(cache / "mixed.cacheb");
  const std::string column = testsupport::ReadFile(cache / "name.1cache");
  const std::string pool = testsupport::ReadFile(cache / "note.cache");
  for (const char* blocked : {"mixed.cacheb.tmp", "name.1cache.tmp", "note.cache.tmp"})
    fs::create_directories(cache / blocked / "x");

  list.clear();
  TBaseClient& t = Table("mixed", true);
  t.LoadFromFile(Deliver(file).string());
  EXPECT_EQ(t.Count(), 3);
  ExpectMixedTexts(t);
  EXPECT_EQ(testsupport::ReadFile(cache / "mixed.cacheb"), structure);
  EXPECT_EQ(testsupport::ReadFile(cache / "name.1cache"), column);
  EXPECT_EQ(testsupport::ReadFile(cache / "note.cache"), pool);
  const std::vector<std::string> failed = t.TakeCacheWriteFailures();
  EXPECT_EQ(failed,
            (std::vector<std::string>{(cache / "mixed.cacheb").string(), (cache / "name").string(),
                                      (cache / "note").string()}));
  EXPECT_TRUE(t.TakeCacheWriteFailures().empty());
}

TEST_F(LoadTest, CacheFilesUnscrambleToTheirContent) {
  TBaseClient& t = Table("mixed", true);
  const auto cols = tw::MixedColumns();
  const std::string file = tw::TableFile("mixed", 3, cols);
  t.LoadFromFile(Deliver(file).string());
  const fs::path cache = dir / "temp" / "mixed";

  const std::string structure = Unscrambled(cache / "mixed.cacheb");
  ASSERT_EQ(structure.size(), 2 + 21 + 37 * cols.size());
  EXPECT_EQ(structure.substr(2), file.substr(0, 21 + 37 * cols.size()));

  for (const auto& c : cols) {
    const bool dict = c.type == 15 || c.type == 16;
    const std::string ext = (dict || c.type == 24) ? ".cache" : ".1cache";
    const std::string b = Unscrambled(cache / (c.name + ext));
    std::string content = c.payload;
    if (dict) content = tw::U8(c.type) + tw::U16(static_cast<uint16_t>(c.list)) + c.payload;
    ASSERT_GE(b.size(), 19u) << c.name;
    EXPECT_EQ(static_cast<uint8_t>(b[2]), c.type) << c.name;
    EXPECT_EQ(b.substr(19), content) << c.name;
    std::string md5hex;
    for (int i = 3; i < 19; ++i) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", static_cast<uint8_t>(b[i]));
      md5hex += h;
    }
    EXPECT_EQ(md5hex, Md5Hex(content)) << c.name;
  }
}

TEST_F(LoadTest, ChangedColumnsReplaceTheirCacheOthersStay) {
  {
    TBaseClient& t = Table("mixed", true);
    t.GetJSONLoad();
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  }
  list.clear();
  TBaseClient& t = Table("mixed", true);
  t.GetJSONLoad();
  auto cols = tw::MixedColumns();
  for (auto& c : cols) c.block = c.name == "num";
  cols[4].payload = tw::U16(1) + tw::U16(2) + tw::U16(3);
  t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, cols)).string());
  {
    TBaseClient::TableLock lock(t);
    EXPECT_EQ(t.GetField("num", 2)->GetAsString(), "2");
    EXPECT_EQ(t.GetField("name", 2)->GetAsString(), "abc");
  }
  list.clear();
  TBaseClient& t3 = Table("mixed", true);
  const std::string req = t3.GetJSONLoad();
  EXPECT_NE(req.find("\"num\":\"" + Md5Hex(cols[4].payload) + "\""), std::string::npos) << req;
}

TEST_F(LoadTest, DamagedShortOrMissingCachesAreNotRestored) {
  {
    TBaseClient& t = Table("mixed", true);
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  }
  const fs::path cache = dir / "temp" / "mixed";
  // One byte of n_abs changed: its digest no longer matches.
  std::string b = testsupport::ReadFile(cache / "n_abs.1cache");
  b[20] ^= 0x01;
  testsupport::WriteFile(cache / "n_abs.1cache", b);
  fs::remove(cache / "dt.1cache");
  // "flt" holds two records where the structure says three.
  std::string flt = tw::Unscramble(testsupport::ReadFile(cache / "flt.1cache"), ScramblerTable());
  flt.resize(flt.size() - 4);
  // Re-sign it so only the length is wrong.
  std::string content = flt.substr(19);
  unsigned char md[16];
  unsigned int n;
  EVP_Digest(content.data(), content.size(), md, &n, EVP_md5(), nullptr);
  flt.replace(3, 16, reinterpret_cast<char*>(md), 16);
  testsupport::WriteFile(cache / "flt.1cache", tw::Unscramble(flt, ScramblerTable()));

  list.clear();
  TBaseClient& t = Table("mixed", true);
  const std::string req = t.GetJSONLoad();
  EXPECT_EQ(req.find("\"n_abs\":"), std::string::npos);
  EXPECT_EQ(req.find("\"dt\":"), std::string::npos);
  EXPECT_EQ(req.find("\"flt\":"), std::string::npos);
  EXPECT_NE(req.find("\"num\":"), std::string::npos);
  TBaseClient::TableLock lock(t);
  EXPECT_EQ(t.FieldCount(), 17);
  EXPECT_FALSE(t.Col(t.GetField("n_abs")).Load);
  EXPECT_TRUE(t.Col(t.GetField("num")).Load);
}

// A site that changes its scrambler table: the caches of the old one must
// not pass for data under the new one (their tables are fetched whole), and
// those written under the new one read back.
TEST_F(LoadTest, CachesWrittenUnderAnotherScramblerTableAreFetchedAgain) {
  struct Restore {
    ~Restore() { SetScramblerTable(BuiltinScramblerTable()); }
  } restore;
  uint8_t other[256];
  for (int i = 0; i < 256; ++i) other[i] = static_cast<uint8_t>(255 - i);
  const std::string file = tw::TableFile("mixed", 3, tw::MixedColumns());
  {
    TBaseClient& t = Table("mixed", true);
    t.LoadFromFile(Deliver(file).string());
  }
  const struct {
    const char* step;
    const uint8_t* table;
    bool cached;
  } steps[] = {
      {"built-in, as written", BuiltinScramblerTable(), true},
      {"another table", other, false},
      {"back to the built-in", BuiltinScramblerTable(), true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    SetScramblerTable(s.table);
    list.clear();
    TBaseClient& t = Table("mixed", true);
    const std::string req = t.GetJSONLoad();
    EXPECT_EQ(req.find("\"md5\":{}") != std::string::npos, !s.cached) << req;
    EXPECT_EQ(req.find("\"num\":\"") != std::string::npos, s.cached) << req;
    TBaseClient::TableLock lock(t);
    EXPECT_EQ(t.FieldCount(), s.cached ? 17 : 0);
  }
  // Loaded again under the other table, its caches serve it from then on.
  SetScramblerTable(other);
  {
    list.clear();
    TBaseClient& t = Table("mixed", true);
    t.GetJSONLoad();
    t.LoadFromFile(Deliver(file).string());
    ExpectMixedTexts(t);
  }
  list.clear();
  TBaseClient& t = Table("mixed", true);
  EXPECT_NE(t.GetJSONLoad().find("\"num\":\""), std::string::npos);
  TBaseClient::TableLock lock(t);
  EXPECT_EQ(t.FieldCount(), 17);
}

// The check that turns away a cache scrambled with another table, made
// certain: a structure file that is sound but names another table.
TEST_F(LoadTest, AStructureFileNamingAnotherTableIsNotTaken) {
  {
    TBaseClient& t = Table("mixed", true);
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  }
  Table("other", true);
  const fs::path from = dir / "temp" / "mixed", to = dir / "temp" / "other";
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    fs::copy_file(e.path(), to / (name == "mixed.cacheb" ? "other.cacheb" : name),
                  fs::copy_options::overwrite_existing);
  }
  list.clear();
  TBaseClient& t = Table("other", true);
  EXPECT_NE(t.GetJSONLoad().find("\"md5\":{}"), std::string::npos);
  TBaseClient::TableLock lock(t);
  EXPECT_EQ(t.FieldCount(), 0);
}

TEST_F(LoadTest, CacheLongerThanTheRecordCountGivesOnlyThoseRecords) {
  {
    TBaseClient& t = Table("mixed", true);
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  }
  // The structure file now says 2 records.
  const fs::path sf = dir / "temp" / "mixed" / "mixed.cacheb";
  std::string s = tw::Unscramble(testsupport::ReadFile(sf), ScramblerTable());
  s.replace(2 + 9, 4, tw::I32(2));
  testsupport::WriteFile(sf, tw::Unscramble(s, ScramblerTable()));
  list.clear();
  TBaseClient& t = Table("mixed", true);
  t.GetJSONLoad();
  TBaseClient::TableLock lock(t);
  EXPECT_EQ(t.Col(t.GetField("n_abs")).Data.DataInteger.size(), 2u);
  EXPECT_EQ(t.Col(t.GetField("name")).Data.DataByte.size(), 42u);
  EXPECT_EQ(t.Col(t.GetField("kind")).Data.DataWord.size(), 2u);
}

TEST_F(LoadTest, StructureFileShorterThanItsHeaderGivesNoColumns) {
  {
    TBaseClient& t = Table("mixed", true);
    t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  }
  const fs::path sf = dir / "temp" / "mixed" / "mixed.cacheb";
  std::string s = testsupport::ReadFile(sf);
  s.resize(s.size() - 1);
  testsupport::WriteFile(sf, s);
  list.clear();
  TBaseClient& t = Table("mixed", true);
  EXPECT_NE(t.GetJSONLoad().find("\"md5\":{}"), std::string::npos);
  EXPECT_EQ(t.FieldCount(), 0);
}

TEST_F(LoadTest, ResetAtLogInStartsANewCycle) {
  TBaseClient& t = Table("mixed", false);
  t.GetJSONLoad();
  t.LoadFromFile(Deliver(tw::TableFile("mixed", 3, tw::MixedColumns())).string());
  EXPECT_EQ(t.GetJSONLoad(), "");
  t.ResetLoad();
  EXPECT_FALSE(t.FlagLoadData());
  EXPECT_EQ(t.FieldCount(), 0);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_FALSE(t.GetJSONLoad().empty());
}

TEST_F(LoadTest, ColumnNamesNeverLeaveTheCacheFolder) {
  const tw::Col nabs{1, "n_abs", 1, 4, 0, 0, tw::I32(5)};
  const tw::Col pd{2, "p_d", 3, 1, 0, 0, tw::U8(0)};
  const tw::Col evil{3, "../../evil", 1, 4, 0, 0, tw::I32(6)};
  TBaseClient& t = Table("mixed", true);
  t.LoadFromFile(Deliver(tw::TableFile("mixed", 1, {nabs, pd, evil})).string());
  EXPECT_EQ(t.FieldAsInteger("../../evil", 1), 6);  // loaded, just not cached
  EXPECT_TRUE(fs::exists(dir / "temp" / "mixed" / "n_abs.1cache"));
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
}

// Counts and sizes that the bytes do not back are refused before anything is
// allocated; blocks that cannot be placed are skipped.
TEST_F(LoadTest, HostileCountsAndSizesLoadNothingBeyondTheFile) {
  struct Case {
    const char* what;
    std::string file;
    int columns;
    size_t nabsRecords;
  };
  const tw::Col nabs{1, "n_abs", 1, 4, 0, 0, tw::I32(5)};
  const tw::Col pd{2, "p_d", 3, 1, 0, 0, tw::U8(0)};
  auto one = [&](tw::Col c) { return tw::TableFile("mixed", 1, {nabs, pd, c}); };
  std::vector<Case> cases;
  cases.push_back({"2^31 records", tw::TableFile("mixed", INT32_MAX, {nabs, pd}), 2, 0});
  cases.push_back(
      {"2^31 descriptors", tw::Header("mixed", 1, 0, INT32_MAX) + tw::Desc(nabs), 0, 0});
  {
    std::string f = tw::Header("mixed", 1, 3, 2) + tw::Desc(nabs) + tw::Desc(pd);
    tw::Col ghost{9, "ghost", 1, 4, 0, 0, tw::I32(77)};
    f +=
        tw::Desc(ghost) + ghost.payload + tw::Desc(nabs) + nabs.payload + tw::Desc(pd) + pd.payload;
    cases.push_back({"block of a missing column is skipped", f, 2, 1});
  }
  {
    tw::Col wide{1, "n_abs", 1, 8, 0, 0, tw::I64(5)};
    std::string f = tw::Header("mixed", 1, 2, 2) + tw::Desc(nabs) + tw::Desc(pd) + tw::Desc(wide) +
                    wide.payload + tw::Desc(pd) + pd.payload;
    cases.push_back({"integer block of 8 bytes is skipped", f, 2, 0});
  }
  cases.push_back(
      {"dictionary of 2^31 entries", one({3, "kind", 15, 2, 21, INT32_MAX, tw::U16(1)}), 3, 1});
  cases.push_back({"pool of 2^31 bytes", one({3, "note", 24, 4, 0, INT32_MAX, tw::I32(0)}), 3, 1});
  cases.push_back({"text of 2^31 bytes a record", one({3, "name", 2, INT32_MAX, 0, 0, "x"}), 3, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list.clear();
    TBaseClient& t = Table("mixed", true);
    t.LoadFromFile(Deliver(c.file).string());
    EXPECT_TRUE(t.FlagLoadData());
    TBaseClient::TableLock lock(t);
    EXPECT_EQ(t.FieldCount(), c.columns);
    if (FieldGFB* f = t.GetField("n_abs")) {
      EXPECT_EQ(t.Col(f).Data.DataInteger.size(), c.nabsRecords);
    }
    for (int k = 1; k <= t.FieldCount(); ++k) {
      FieldGFB* f = t.GetFieldNumber(k);
      EXPECT_LE(t.Col(f).Data.DataByte.size(), 64u);
      EXPECT_LE(t.Col(f).Data.DataStringN.size(), 4u);
    }
    EXPECT_LE(t.Count(), 1);
  }
}

// A compressed file whose header promises a gibibyte of records in a few
// bytes: the claim is measured against what the stream can inflate to before
// anything is allocated, and nothing is loaded.
TEST_F(LoadTest, ACompressedBlockClaimingAGibibyteAllocatesNothing) {
  const int32_t records = 1 << 28;  // 4-byte values: 1 GiB
  const tw::Col nabs{1, "n_abs", 1, 4, 0, 0, std::string(4096, '\0')};
  TBaseClient& t = Table("mixed", true);
  t.SetZip(true);
  t.LoadFromFile(Deliver(tw::Zlib(tw::TableFile("mixed", records, {nabs}))).string());
  EXPECT_TRUE(t.FlagLoadData());
  TBaseClient::TableLock lock(t);
  ASSERT_NE(t.GetField("n_abs"), nullptr);
  EXPECT_TRUE(t.Col(t.GetField("n_abs")).Data.DataInteger.empty());
  EXPECT_EQ(t.Count(), 0);
}

// Writing the caches of a large table can wait on the disk: the table's lock
// is let go before they are written, so the window that draws from the table
// goes on. A FIFO in place of a cache file's temporary stands for a disk that
// takes a while: writing more than a pipe holds waits until the test reads.
TEST_F(LoadTest, TheLockIsFreeWhileTheCachesAreWritten) {
  constexpr int32_t kRecords = 40000;  // a 160 KB column, more than a pipe holds
  std::string ids, flags;
  for (int32_t i = 0; i < kRecords; ++i) {
    ids += tw::I32(i + 1);
    flags += tw::U8(0);
  }
  const std::string file = tw::TableFile(
      "big", kRecords, {{1, "n_abs", 1, 4, 0, 0, ids}, {2, "p_d", 3, 1, 0, 0, flags}});
  TBaseClient& t = Table("big", true);
  t.GetJSONLoad();
  const fs::path cache = dir / "temp" / "big";
  fs::create_directories(cache);
  const fs::path fifo = cache / "n_abs.1cache.tmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    t.LoadFromFile(Deliver(file).string());
    loaded = true;
  });
  // Once bytes reach the pipe the loader is in its cache write, and stays
  // there until the test reads: the table is in and must be unlocked.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
      },
      testsupport::kWaitMs, "the cache write to begin"));
  auto locked = std::async(std::launch::async, [&] {
    TBaseClient::TableLock g(t);
    return t.Count();
  });
  const bool free = locked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // Drain the pipe until the loader is done.
  char buf[65536];
  while (!loaded) {
    if (read(fd, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fd);
  loader.join();
  EXPECT_TRUE(free) << "the table's lock was held while its caches were written";
  EXPECT_EQ(locked.get(), kRecords);
}

}  // namespace

// Every file below the working folder, as relative paths.
static std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Column names are the server's: one that could name a file outside the
// table's cache folder (or no file at all) is kept in memory, never cached,
// and reported; the other columns are cached as ever.
TEST_F(LoadTest, HostileColumnNamesNeverNameAFileOutsideTheCacheFolder) {
  const std::string names[] = {
      "../x",  "/etc/x",          "a/b", "a\\b", "..", ".", std::string("a\0b", 3), "x\x01y",
      "...x.", "../../../../etc",  // as long as a descriptor keeps
  };
  const fs::path outside = dir.parent_path() / (dir.filename().string() + "-outside");
  for (const std::string& name : names) {
    SCOPED_TRACE("column " + tables::PrintableName(name));
    fs::remove_all(dir / "temp");
    list.clear();
    const std::vector<tw::Col> cols = {
        {1, "n_abs", 1, 4, 0, 0, tw::I32(1) + tw::I32(2)},
        {2, name, 1, 4, 0, 0, tw::I32(70) + tw::I32(71)},
    };
    TBaseClient& t = Table("mixed", true);
    ASSERT_TRUE(t.LoadFromFile(Deliver(tw::TableFile("mixed", 2, cols)).string()));
    EXPECT_EQ(t.CountRecord(), 2);
    EXPECT_EQ(t.GetFieldType(name), 1);
    EXPECT_EQ(FilesBelow(dir),
              (std::vector<std::string>{"temp/mixed/mixed.cacheb", "temp/mixed/n_abs.1cache"}));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists("/etc/x.1cache"));
    const std::vector<std::string> failed = t.TakeCacheWriteFailures();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("(the name cannot name a file there)"), std::string::npos);
    EXPECT_EQ(failed[0].find('\0'), std::string::npos);
    EXPECT_EQ(failed[0].find('\x01'), std::string::npos);

    // The next start restores what was cached and asks for the rest.
    list.clear();
    TBaseClient& again = Table("mixed", true);
    const std::string req = again.GetJSONLoad();
    EXPECT_NE(req.find("\"md5\":{\"n_abs\":\"" + Md5Hex(tw::I32(1) + tw::I32(2)) + "\"}"),
              std::string::npos)
        << req;
  }
}

// Links planted in temp/ lead the cache nowhere: the cache folder or a
// cache file that is a link is neither read nor written through, and a
// delivered file that is a link is not loaded; what they point to stays.
TEST_F(LoadTest, LinksInTempAreNeitherReadNorWrittenThrough) {
  const std::string file = tw::TableFile("mixed", 3, tw::MixedColumns());
  const testsupport::TempFolder away("load-outside");
  const fs::path& outside = away.path();
  struct Case {
    const char* what;
    std::function<void(const fs::path& cache)> plant;
  };
  const Case cases[] = {
      {"the cache folder",
       [&](const fs::path& cache) {
         fs::rename(cache, outside / "mixed");
         fs::create_directory_symlink(outside / "mixed", cache);
       }},
      {"a cache file",
       [&](const fs::path& cache) {
         fs::create_directories(outside / "mixed");
         fs::rename(cache / "name.1cache", outside / "mixed" / "name.1cache");
         fs::create_symlink(outside / "mixed" / "name.1cache", cache / "name.1cache");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "temp");
    fs::remove_all(outside / "mixed");
    list.clear();
    Table("mixed", true).LoadFromFile(Deliver(file).string());
    const fs::path cache = dir / "temp" / "mixed";
    c.plant(cache);
    const std::vector<std::string> before = FilesBelow(outside);
    std::vector<std::string> contents;
    for (const std::string& f : before) contents.push_back(testsupport::ReadFile(outside / f));

    list.clear();
    TBaseClient& t = Table("mixed", true);
    const std::string req = t.GetJSONLoad();
    // What lies behind the link is not taken for a cache of ours.
    EXPECT_EQ(req.substr(req.find("\"md5\"")).find("\"name\":"), std::string::npos) << req;
    t.LoadFromFile(Deliver(file).string());
    EXPECT_EQ(t.Count(), 3);
    ExpectMixedTexts(t);
    EXPECT_EQ(FilesBelow(outside), before);
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(testsupport::ReadFile(outside / before[i]), contents[i]) << before[i];
  }

  // A delivered file that is a link to a table file elsewhere.
  list.clear();
  testsupport::WriteFile(outside / "t1.dat", file);
  fs::remove(dir / "temp" / "t1.dat");
  fs::create_symlink(outside / "t1.dat", dir / "temp" / "t1.dat");
  TBaseClient& t = Table("other", false);
  EXPECT_FALSE(t.LoadFromFile((dir / "temp" / "t1.dat").string()));
  EXPECT_EQ(t.Count(), 0);
  EXPECT_TRUE(fs::exists(outside / "t1.dat"));
}

/*
 * Tests how a 256-entry scrambler permutation is parsed from text or raw bytes, loaded from a
 * file, fingerprinted and installed in place of the built-in table. Parsing is checked on accepted
 * spellings and on rejected inputs. Rejected inputs must give the exact error text and leave the
 * output table as it was. Loading adds the system's error text for missing, directory and
 * unreadable paths. The last test installs a reversed table, checks that EnDec then uses it, and
 * puts the built-in table back, since the installed table is used by every later EnDec call.
 */
#include "foundation/scrambler_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/scrambler.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

// The reversed identity 255, 254, ..., 0: a permutation unlike the built-in one.
TScramblerTable Reversed() {
  TScramblerTable t;
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
  return t;
}

// Joins the values with sep, as decimal or as upper-case two-digit hex with a 0x prefix; {255, 0}
// with ", " in hex gives "0xFF, 0x00". The 16-byte buffer holds the longest form, "0xFF".
std::string Join(const std::vector<int>& v, const std::string& sep, bool hex = false) {
  std::string s;
  char buf[16];
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    std::snprintf(buf, sizeof buf, hex ? "0x%02X" : "%d", v[i]);
    s += buf;
  }
  return s;
}

// Kept as ints rather than bytes so the tests can plant lengths and values a byte cannot hold,
// such as 300.
std::vector<int> ReversedValues() {
  std::vector<int> v(256);
  for (int i = 0; i < 256; ++i) v[i] = 255 - i;
  return v;
}

// Every spelling must parse to exactly Reversed(): raw bytes, decimal or hex with commas, blanks
// or newlines, braces, a C initializer ending in ";", a trailing comma, CRLF line ends and a
// leading byte-order mark.
TEST(ScramblerTableFile, AcceptedForms) {
  const std::vector<int> v = ReversedValues();
  std::string raw(256, '\0');
  for (int i = 0; i < 256; ++i) raw[i] = static_cast<char>(v[i]);
  std::string mixed;  // decimal and hex, lines of 16
  // Values at i divisible by 3 are lower-case hex, the rest decimal: i=0 gives "0xff", i=1 "254".
  // i=255 is followed by ",\r\n", so the list ends with a trailing comma before the closing brace.
  for (int i = 0; i < 256; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, (i % 3) ? "%d" : "0x%x", v[i]);
    mixed += buf;
    mixed += (i % 16 == 15) ? ",\r\n" : ", ";
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"raw bytes", raw},
      {"decimal with commas", Join(v, ",")},
      {"hex with blanks", Join(v, " ", true)},
      {"one a line", Join(v, "\n") + "\n"},
      {"in braces", "{ " + Join(v, ", ") + " }\n"},
      {"mixed, trailing comma", "{\n" + mixed + "}"},
      {"byte-order mark", "\xEF\xBB\xBF" + Join(v, ",") + "\r\n"},
      {"C initializer", "{\n" + Join(v, ", ") + "\n};\n"},
      {"mark and initializer", "\xEF\xBB\xBF{ " + Join(v, ",") + " } ;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero-filled so that a parse leaving entries unwritten cannot compare equal to Reversed().
    TScramblerTable t{};
    std::string error;
    ASSERT_TRUE(ParseScramblerTable(c.bytes, t, error)) << error;
    EXPECT_EQ(t, Reversed());
  }
}

TEST(ScramblerTableFile, RejectedWithTheReason) {
  std::vector<int> v = ReversedValues();
  std::vector<int> short_ = v;
  short_.pop_back();
  std::vector<int> long_ = v;
  long_.push_back(7);
  std::vector<int> twice = v;
  twice[200] = 17;  // 17 also stands at index 238
  std::vector<int> big = v;
  big[5] = 300;
  std::string raw(256, '\0');
  for (int i = 0; i < 256; ++i) raw[i] = static_cast<char>(255 - i);
  // The reversed table already holds 9 at index 246.
  raw[0] = 9;  // 9 twice
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"one short", Join(short_, ","), "256 values expected, 255 found"},
      {"one long", Join(long_, ","), "256 values expected, 257 found"},
      {"empty", "", "256 values expected, 0 found"},
      {"a value twice", Join(twice, ","), "value 17 appears twice"},
      {"raw bytes, a value twice", raw, "value 9 appears twice"},
      {"out of range", Join(big, ","), "value 300 is out of range 0..255"},
      {"not a number", "{1, 2, x3}", "\"x3\" is not a number"},
      {"negative", "-1, 2", "\"-1\" is not a number"},
      {"brace left open", "{ " + Join(v, ","), "\"{\" without its \"}\""},
      {"semicolon without its brace", "{ " + Join(v, ",") + ";", "\"{\" without its \"}\""},
      {"a mark inside", Join(v, ",") + "\xEF\xBB\xBF", "\"0\xEF\xBB\xBF\" is not a number"},
  };
  // t starts as Reversed() rather than zeros, so a failed parse that wrote some entries before
  // stopping would show in the last check. "-1" is reported as not a number rather than out of
  // range, and a mark after the last value joins that token, giving "0" plus the mark.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScramblerTable t = Reversed();
    const TScramblerTable before = t;
    std::string error;
    EXPECT_FALSE(ParseScramblerTable(c.bytes, t, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(t, before) << "a rejected file must leave the table alone";
  }
}

TEST(ScramblerTableFile, LoadsFilesAndGivesTheSystemsReason) {
  testsupport::TempFolder dir;
  const std::string good = dir.File("site.tbl");
  {
    std::ofstream f(good, std::ios::binary);
    f << Join(ReversedValues(), ",");
  }
  TScramblerTable t{};
  std::string error;
  ASSERT_TRUE(LoadScramblerTable(good, t, error)) << error;
  EXPECT_EQ(t, Reversed());

  EXPECT_FALSE(LoadScramblerTable(dir.File("missing.tbl"), t, error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(LoadScramblerTable(dir.Path(), t, error));
  EXPECT_EQ(error, "Is a directory");
  // Skipped for root, which can open a mode-0 file, so no error would come back.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(good.c_str(), 0), 0);
    EXPECT_FALSE(LoadScramblerTable(good, t, error));
    EXPECT_EQ(error, "Permission denied");
  }
}

// The fingerprint is the first eight hex digits of the md5 of the 256 table bytes.
TEST(ScramblerTableFile, FingerprintIsTheStartOfTheMd5) {
  // md5 of the bytes 0..255 and of 255..0, worked out independently.
  TScramblerTable identity;
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(ScramblerFingerprint(identity.data()), "e2c865db");
  EXPECT_EQ(ScramblerFingerprint(Reversed().data()), "ec6df70f");
}

// The seeds plain[0]=3 and plain[1]=250 walk up and down over 298 bytes, so both wrap past the
// ends of the table.
TEST(ScramblerTableFile, InstalledTableScramblesAndTheBuiltinComesBack) {
  const TScramblerTable site = Reversed();
  std::vector<uint8_t> plain(300);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
  plain[0] = 3;
  plain[1] = 250;
  std::vector<uint8_t> builtin = plain;
  EnDec(builtin, 1);

  SetScramblerTable(site.data());
  EXPECT_EQ(std::memcmp(ScramblerTable(), site.data(), 256), 0);
  std::vector<uint8_t> b = plain;
  EnDec(b, 1);
  uint8_t s = plain[0], u = plain[1];
  for (size_t i = 2; i < b.size(); ++i, ++s, --u)
    ASSERT_EQ(b[i], plain[i] ^ site[s] ^ site[u]) << "byte " << i;
  EXPECT_NE(b, builtin);
  SetScramblerTable(site.data());  // the same table again: the same stored copy
  // Pointers are compared, not contents: installing the site table again after the built-in one
  // must give back the copy stored earlier.
  const uint8_t* first = ScramblerTable();
  SetScramblerTable(BuiltinScramblerTable());
  EXPECT_EQ(ScramblerTable(), BuiltinScramblerTable());
  SetScramblerTable(site.data());
  EXPECT_EQ(ScramblerTable(), first);
  // The built-in table must be back before the test ends, since the installed table stays in force
  // for every later test.
  SetScramblerTable(BuiltinScramblerTable());
  b = plain;
  EnDec(b, 1);
  EXPECT_EQ(b, builtin);
}

}  // namespace

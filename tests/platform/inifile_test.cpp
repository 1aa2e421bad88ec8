/*
 * Tests IniFile, which reads and writes sectioned key=value text files on disk, and the in-memory
 * helpers IniFindValue and IniSetValue that follow the same rules on a string. Each test works in
 * a fresh TempFolder. It often lays down raw text with WriteFileAtomic, then checks reads through
 * ReadString, ReadInteger and ReadBool, or checks the exact bytes a write leaves, read back with
 * Slurp. Reads return the caller's default when the file, section or key is absent or a value does
 * not parse. Writes return false and leave the old file when the input or the disk refuses.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace {

using plat::IniFile;

// Returns the whole file as text for byte-exact comparisons; the success flag of ReadWholeFile is
// not checked.
std::string Slurp(const std::string& path) {
  std::string s;
  plat::ReadWholeFile(path, s);
  return s;
}

// Defaults come back both before the file exists and after it exists but lacks the key or the
// section.
TEST(IniFile, MissingFileOrKeyGivesDefault) {
  testsupport::TempFolder dir;
  IniFile ini(dir.File("setup.ini"));
  EXPECT_EQ(ini.ReadString("Main", "Host", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("Main", "Port", 7), 7);
  EXPECT_TRUE(ini.ReadBool("Main", "On", true));
  // The file is written after the object was built and the next reads see it, so contents are not
  // fixed at construction.
  ASSERT_TRUE(plat::WriteFileAtomic(ini.path(), std::string("[Main]\nHost=a\n")));
  EXPECT_EQ(ini.ReadString("Main", "Other", "def"), "def");
  EXPECT_EQ(ini.ReadString("Nope", "Host", "def"), "def");
}

TEST(IniFile, ReadRules) {
  testsupport::TempFolder dir;
  IniFile ini(dir.File("setup.ini"));
  // CRLF line ends, padded names and values, a key before any section, a comment, a '$' number, a
  // non-number, a quoted value, high bytes, an empty value and a second section that differs only
  // in case.
  const std::string text =
      "Orphan=before any section\r\n"
      "; Port=1 is a comment\r\n"
      "[ServerHost]\r\n"
      "  Host1 =  127.0.0.1  \r\n"
      "PortU=$1F\r\n"
      "Bad=12x\r\n"
      "Quoted=\" a b \"\r\n"
      "Name=\xCF\xF0\xE8\r\n"
      "Empty=\r\n"
      "Flag=0\r\n"
      "Yes=yes\r\n"
      "[serverhost]\r\n"
      "Host1=second section of the same name\r\n"
      "Only=in second\r\n";
  ASSERT_TRUE(plat::WriteFileAtomic(ini.path(), text));
  struct C {
    const char* section;
    const char* key;
    const char* expected;
  };
  const C cases[] = {
      {"SERVERHOST", "host1", "127.0.0.1"},  // names fold case, values are trimmed
      {"ServerHost", "Quoted", " a b "},     // one pair of quotes goes
      {"ServerHost", "Name", "\xCF\xF0\xE8"},
      {"ServerHost", "Empty", ""},
      {"ServerHost", "Port", "<def>"},  // comment lines are not entries
      {"ServerHost", "Orphan", "<def>"},
      {"ServerHost", "Only", "<def>"},  // the first section of a name is the one read
  };
  // The key goes into the failure message so a failing case can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.key;
  }
  // '$' marks hexadecimal: $1F is 1*16 + 15 = 31.
  EXPECT_EQ(ini.ReadInteger("ServerHost", "PortU", 0), 31);
  // A value with trailing junk is not read partly; the whole read falls back to the default, as it
  // does for an empty value.
  EXPECT_EQ(ini.ReadInteger("ServerHost", "Bad", -5), -5);
  EXPECT_EQ(ini.ReadInteger("ServerHost", "Empty", 3), 3);
  // Flag=0 reads as false even though the default passed is true.
  EXPECT_FALSE(ini.ReadBool("ServerHost", "Flag", true));
  EXPECT_TRUE(ini.ReadBool("ServerHost", "Yes", true));  // not a number: default
}

// The first write creates the file with LF ends. Later writes into existing text keep its CRLF
// ends and update a key in place under its old spelling. A new key goes after the last entry of
// its section, and a missing section is added at the end.
TEST(IniFile, WritesCreateUpdateInPlaceAndKeepOtherLines) {
  testsupport::TempFolder dir;
  IniFile ini(dir.File("setup.ini"));
  ASSERT_TRUE(ini.WriteString("Main", "User", "ivanov"));
  EXPECT_EQ(Slurp(ini.path()), "[Main]\nUser=ivanov\n");

  const std::string before =
      "; workstation settings\r\n"
      "[ServerHost]\r\n"
      "Host1=10.0.0.1\r\n"
      "PortU=4000\r\n"
      "\r\n"
      "[Main]\r\n"
      "USER = old\r\n"
      "# not a key\r\n";
  ASSERT_TRUE(plat::WriteFileAtomic(ini.path(), before));
  // Section and key match without regard to case, so 'USER = old' becomes 'USER=petrov' with the
  // spaces dropped.
  ASSERT_TRUE(ini.WriteString("main", "user", "petrov"));
  // Timeout lands after PortU, the last entry of ServerHost, not after the blank line that follows
  // it.
  ASSERT_TRUE(ini.WriteInteger("ServerHost", "Timeout", 30));
  // The expected text shows a true boolean stored as 1.
  ASSERT_TRUE(ini.WriteBool("Map", "Grid", true));
  EXPECT_EQ(Slurp(ini.path()),
            "; workstation settings\r\n"
            "[ServerHost]\r\n"
            "Host1=10.0.0.1\r\n"
            "PortU=4000\r\n"
            "Timeout=30\r\n"
            "\r\n"
            "[Main]\r\n"
            "USER=petrov\r\n"
            "# not a key\r\n"
            "[Map]\r\n"
            "Grid=1\r\n");
  // Every write is on disk at once: a second reader sees it.
  EXPECT_EQ(IniFile(ini.path()).ReadString("MAIN", "User", ""), "petrov");
  EXPECT_EQ(IniFile(ini.path()).ReadInteger("ServerHost", "timeout", 0), 30);
}

// Appending to text whose last line lacks a break first ends that line with one.
TEST(IniFile, LastLineWithoutBreakAndHostileValues) {
  testsupport::TempFolder dir;
  IniFile ini(dir.File("a.ini"));
  ASSERT_TRUE(plat::WriteFileAtomic(ini.path(), std::string("[S]\nA=1")));
  ASSERT_TRUE(ini.WriteString("S", "B", "2"));
  EXPECT_EQ(Slurp(ini.path()), "[S]\nA=1\nB=2\n");
  // A line break in a value must not smuggle in a key of its own.
  ASSERT_TRUE(ini.WriteString("S", "C", "x\n[S]\nA=evil"));
  EXPECT_EQ(ini.ReadString("S", "A", ""), "1");
  // Each line break in the value became one space.
  EXPECT_EQ(ini.ReadString("S", "C", ""), "x [S] A=evil");
  // A key containing '=', an empty section and an empty key all make the write fail.
  EXPECT_FALSE(ini.WriteString("S", "K=V", "1"));
  EXPECT_FALSE(ini.WriteString("", "K", "1"));
  EXPECT_FALSE(ini.WriteString("S", "", "1"));
}

// Once the folder is read-only, nothing new can be created in it, so the second write fails and
// the read after it still sees the first value.
TEST(IniFile, FailedWriteKeepsTheOldFile) {
  if (testsupport::RunningAsRoot()) GTEST_SKIP() << "root ignores folder permissions";
  testsupport::TempFolder dir;
  const std::string sub = dir.File("ro");
  ASSERT_TRUE(plat::ForceDirectories(sub));
  IniFile ini(sub + "/setup.ini");
  ASSERT_TRUE(ini.WriteString("Main", "User", "a"));
  std::filesystem::permissions(
      sub, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(ini.WriteString("Main", "User", "b"));
  EXPECT_EQ(ini.ReadString("Main", "User", ""), "a");
  // Write permission comes back so the folder and its file can be removed when the test ends.
  std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
}

// An unclosed '[S' is not a section header, spaces inside the brackets are trimmed, and new text
// uses LF unless the input already uses CRLF.
TEST(IniText, InMemoryRulesMatchTheFile) {
  std::string v;
  EXPECT_FALSE(plat::IniFindValue("", "S", "K", v));
  EXPECT_FALSE(plat::IniFindValue("[S", "S", "K", v));
  EXPECT_TRUE(plat::IniFindValue("[ S ]\nK=1", "s", "k", v));
  EXPECT_EQ(v, "1");
  EXPECT_EQ(plat::IniSetValue("", "S", "K", "1"), "[S]\nK=1\n");
  EXPECT_EQ(plat::IniSetValue("[T]\r\n", "S", "K", "1"), "[T]\r\n[S]\r\nK=1\r\n");
}

}  // namespace

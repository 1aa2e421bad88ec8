// setup.ini in two layers: the office's file gives each key its default, the
// user's own overrides it key by key, and writes land in the user's file only.
#include "app/setup_ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Gives each test a scratch folder with a "user" subfolder and an office file path under "etc",
// which stays only a path until a test writes a file there.
class SetupIniLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    user_dir_ = dir_.path() / "user";
    std::filesystem::create_directories(user_dir_);
    system_ = (dir_.path() / "etc" / "setup.ini").string();
  }
  std::string User() const { return (user_dir_ / "setup.ini").string(); }
  // The trailing slash matters: TSetupIni is built from this folder prefix, and ScramblerTableBase
  // is expected to return exactly this string when the table name comes from the user's file.
  std::string Dir() const { return user_dir_.string() + "/"; }

  testsupport::TempFolder dir_{"ini"};
  std::filesystem::path user_dir_;
  std::string system_;
};

// Table-driven: each row writes zero, one or both files, builds a fresh TSetupIni and checks every
// getter plus where Address came from.
TEST_F(SetupIniLayers, EachKeyFromTheUserElseTheOfficeElseTheDefault) {
  struct Case {
    const char* name;
    std::string office;  // the office's file ("" : none)
    std::string user;    // the user's file ("" : none)
    // Expected values are kept as text, so the two ports are compared through std::to_string.
    std::string address, port_u, port, table, cache, user_default;
    bool labels_apart;
    bool notify;
    bool names_server;
    std::string address_from;  // "user", "office" or "" (default)
  };
  // Every key here differs from its default, so any row that falls back to the office's file shows
  // it in each field.
  const std::string office_all =
      "[ServerHost]\nAddress=10.0.0.5,10.0.0.6\nPortU=9100\nPort=9200\nScramblerTable=site.tbl\n"
      "[Main]\nCache=/var/cache/tiles\nUserDefault=office\nNotify=0\n[Map]\nLabelsApart=0\n";
  // For example, in the "both" row the user's PortU=9400 wins, while Port=9200 and Address still
  // come from the office's file. The lowercase row shows that section and key names match
  // regardless of case. The "abc" row expects PortU 9010, not the office's 9100: an unparsable
  // user value still shadows the office's key. In every row, NamesServer is true exactly when some
  // file gives a non-empty Address.
  const Case cases[] = {
      {"neither file", "", "", "127.0.0.1", "9010", "9010", "", "", "", true, true, false, ""},
      {"only the office's", office_all, "", "10.0.0.5,10.0.0.6", "9100", "9200", "site.tbl",
       "/var/cache/tiles", "office", false, false, true, "office"},
      {"only the user's", "",
       "[serverhost]\naddress=192.168.1.2\nportu=9300\n[map]\nlabelsapart=1\n", "192.168.1.2",
       "9300", "9010", "", "", "", true, true, true, "user"},
      {"both: the user's keys win, the office's fill in", office_all,
       "[ServerHost]\nPortU=9400\n[Main]\nUserDefault=ivan\nNotify=1\n[Map]\nLabelsApart=1\n",
       "10.0.0.5,10.0.0.6", "9400", "9200", "site.tbl", "/var/cache/tiles", "ivan", true, true,
       true, "office"},
      {"an empty value in the user's file is the user's", office_all,
       "[ServerHost]\nAddress=\nScramblerTable=\n", "", "9100", "9200", "", "/var/cache/tiles",
       "office", false, false, false, "user"},
      {"the office's keys commented out", "[ServerHost]\n;Address=10.0.0.5\n;PortU=9100\n", "",
       "127.0.0.1", "9010", "9010", "", "", "", true, true, false, ""},
      {"a port that is no number in the user's file: the default, not the office's", office_all,
       "[ServerHost]\nPortU=abc\n", "10.0.0.5,10.0.0.6", "9010", "9200", "site.tbl",
       "/var/cache/tiles", "office", false, false, true, "office"},
  };
  // Both files are removed first so that no row sees files left by the row before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(system_);
    std::filesystem::remove(User());
    if (!c.office.empty()) WriteFile(system_, c.office);
    if (!c.user.empty()) WriteFile(User(), c.user);
    const TSetupIni ini(Dir(), system_);
    EXPECT_EQ(ini.Address(), c.address);
    EXPECT_EQ(std::to_string(ini.PortU()), c.port_u);
    EXPECT_EQ(std::to_string(ini.Port()), c.port);
    EXPECT_EQ(ini.ScramblerTable(), c.table);
    EXPECT_EQ(ini.Cache(), c.cache);
    EXPECT_EQ(ini.UserDefault(), c.user_default);
    EXPECT_EQ(ini.LabelsApart(), c.labels_apart);
    EXPECT_EQ(ini.Notify(), c.notify);
    EXPECT_EQ(ini.NamesServer(), c.names_server);
    // An empty address_from means neither file gave Address, and Source is then expected to return
    // an empty string.
    const std::string from = std::string(c.address_from) == "user"     ? User()
                             : std::string(c.address_from) == "office" ? system_
                                                                       : std::string();
    EXPECT_EQ(ini.Source("ServerHost", "Address"), from);
  }
}

TEST_F(SetupIniLayers, WritesLandInTheUserFileOnly) {
  const std::string office = "[ServerHost]\nAddress=10.0.0.5\n[Main]\nUserDefault=office\n";
  WriteFile(system_, office);
  TSetupIni ini(Dir(), system_);
  ASSERT_TRUE(ini.WriteUserDefault("petr"));
  ASSERT_TRUE(ini.WriteDefaultScreen("default.scr"));
  ASSERT_TRUE(ini.WriteLabelsApart(true));
  ASSERT_TRUE(ini.WriteNotify(false));
  ASSERT_TRUE(ini.WriteServer("10.1.1.1", "Port", 9500, "my.tbl"));
  // Compared byte for byte, so even a rewrite with the same content would still pass, but any
  // change to the text would fail.
  EXPECT_EQ(ReadFile(system_), office) << "the office's file is never written";
  EXPECT_EQ(ini.UserDefault(), "petr");
  EXPECT_EQ(ini.Address(), "10.1.1.1");
  EXPECT_EQ(ini.Port(), 9500);
  // WriteServer was given "Port", so only Port is written, and PortU keeps its default because
  // neither file sets it.
  EXPECT_EQ(ini.PortU(), 9010) << "only the key asked for";
  EXPECT_EQ(ini.ScramblerTable(), "my.tbl");
  EXPECT_FALSE(ini.Notify());
  EXPECT_EQ(ini.Source("ServerHost", "Address"), User());
  const std::string user = ReadFile(User());
  // Only the presence of each line is checked, not its order or the section it sits under.
  for (const char* line : {"UserDefault=petr", "DefaultScreen=default.scr", "LabelsApart=1",
                           "Notify=0", "Address=10.1.1.1", "Port=9500", "ScramblerTable=my.tbl"})
    EXPECT_NE(user.find(line), std::string::npos) << line << " in\n" << user;
}

TEST_F(SetupIniLayers, TheLogNamesWhereEachServerSettingCameFrom) {
  WriteFile(system_, "[ServerHost]\nAddress=10.0.0.5\nScramblerTable=site.tbl\n");
  WriteFile(User(), "[ServerHost]\nPortU=9100\n");
  const TSetupIni ini(Dir(), system_);
  const std::vector<std::string> expected = {
      "setting [ServerHost] Address=10.0.0.5 (from " + system_ + ")",
      "setting [ServerHost] PortU=9100 (from " + User() + ")",
      "setting [ServerHost] ScramblerTable=site.tbl (from " + system_ + ")",
  };
  // The argument picks which port key goes in the middle line. Each line names the file that
  // supplied the value, and "(default)" appears when neither file did.
  EXPECT_EQ(ini.ServerSourceLines("PortU"), expected);
  EXPECT_EQ(ini.ServerSourceLines("Port")[1], "setting [ServerHost] Port=9010 (default)");
  // A relative table name belongs to the folder of the file that gives it.
  EXPECT_EQ(ini.ScramblerTableBase(), (dir_.path() / "etc").string() + "/");
  // The user's file is rewritten after the object was built, and the base is expected to follow
  // it, so the lookup happens at call time.
  WriteFile(User(), "[ServerHost]\nScramblerTable=mine.tbl\n");
  EXPECT_EQ(ini.ScramblerTableBase(), Dir());
}

// The variable's old value is restored at the end, because the test environment clears it for
// every other test in the program.
TEST(SetupIniSystemPath, TheEnvironmentNamesTheOfficeFile) {
  const char* old = std::getenv("SVCDESK_SYSTEM_SETUP_INI");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("SVCDESK_SYSTEM_SETUP_INI", "/srv/office.ini", 1);
  EXPECT_EQ(TSetupIni::SystemPath(), "/srv/office.ini");
  ::unsetenv("SVCDESK_SYSTEM_SETUP_INI");
  // With the variable unset, the fixed path under /etc is used.
  EXPECT_EQ(TSetupIni::SystemPath(), "/etc/svcdesk/setup.ini");
  if (old != nullptr) ::setenv("SVCDESK_SYSTEM_SETUP_INI", saved.c_str(), 1);
}

}  // namespace

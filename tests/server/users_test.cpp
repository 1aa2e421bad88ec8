// The server's users: password digests, the store's users, the conversion of a
// database with plain-text passwords, and the user commands of the command line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/text1251.h"
#include "server/log.h"
#include "server/passwords.h"
#include "server/store.h"
#include "server/user_commands.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kCheap = 1000;  // digests made in these tests cost little

TEST(Passwords, DigestsMatchOnlyTheirPassword) {
  const std::string p1251 = plat::Utf8ToCp1251("пароль");
  const std::string digest = srv::HashPassword("p\"w\\1", kCheap);
  const std::string cyrillic = srv::HashPassword(p1251, kCheap);
  ASSERT_TRUE(srv::IsPasswordHash(digest));
  EXPECT_EQ(digest.find("p\"w\\1"), std::string::npos);
  // A fresh salt each time: the same password never gives the same record.
  EXPECT_NE(srv::HashPassword("p\"w\\1", kCheap), digest);

  struct Case {
    std::string stored, password;
    bool matches;
  } cases[] = {
      {digest, "p\"w\\1", true},
      {digest, "p\"w\\2", false},
      {digest, "p\"w\\1 ", false},
      {digest, "", false},
      {cyrillic, p1251, true},
      {cyrillic, "пароль", false},  // the UTF-8 bytes are another password
      {srv::HashPassword("", kCheap), "", true},
      // A record that is not a digest this server made never matches, not even
      // the password written in it.
      {"demo", "demo", false},
      {"", "", false},
      {"pbkdf2-sha256$1000$00$", "", false},
      {"pbkdf2-sha256$0$0011$00112233445566778899aabbccddeeff", "x", false},
      {"pbkdf2-sha256$99999999999$0011$00112233445566778899aabbccddeeff", "x", false},
      {"pbkdf2-sha256$1000$0g11$00112233445566778899aabbccddeeff", "x", false},
      {"pbkdf2-sha256$1000$0011$00112233445566778899aabbccddeef", "x", false},
      {"pbkdf2-sha256$1000$0011$0011", "x", false},
      {"pbkdf2-sha256$1000$0011$00112233445566778899aabbccddeeff$", "x", false},
      {"pbkdf2-sha512$1000$0011$00112233445566778899aabbccddeeff", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.password);
    EXPECT_EQ(srv::VerifyPassword(c.stored, c.password), c.matches);
  }
  EXPECT_TRUE(srv::HashPassword("x", 0).empty());
}

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

mode_t Mode(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Sets the umask for one test and gives the old one back.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(umask(m)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override { srv::SetLogLevel(srv::LogLevel::kQuiet); }
  std::string Db() const { return dir_.File("svcdesk.db"); }
  // The users table as the store's database holds it: name -> stored password.
  std::vector<std::pair<std::string, std::string>> Rows() {
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT username, password FROM users ORDER BY n_abs", -1, &st,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }
  testsupport::TempFolder dir_{"users"};
};

TEST_F(UsersTest, AddCheckReplaceRemove) {
  Umask open_umask(022);
  srv::Store store;
  store.SetHashIterations(kCheap);
  ASSERT_TRUE(store.Open(dir_.Path())) << store.error();
  // Readable by the owner alone even where the umask would share it.
  EXPECT_EQ(Mode(Db()), 0600u);
  EXPECT_FALSE(store.HasUsers());
  const std::string ivanov = plat::Utf8ToCp1251("Иванов");
  ASSERT_TRUE(store.AddUser("op", "secret"));
  ASSERT_TRUE(store.AddUser(ivanov, plat::Utf8ToCp1251("пароль")));
  EXPECT_FALSE(store.AddUser("", "x"));
  EXPECT_EQ(store.Users(), (std::vector<std::string>{"op", ivanov}));
  const int op = store.CheckUser("op", "secret");
  EXPECT_GT(op, 0);
  EXPECT_GT(store.CheckUser(ivanov, plat::Utf8ToCp1251("пароль")), 0);
  EXPECT_EQ(store.CheckUser("op", "Secret"), -1);
  EXPECT_EQ(store.CheckUser("nobody", "secret"), -1);
  // A new password keeps the user's number; the old one stops working.
  ASSERT_TRUE(store.AddUser("op", "new"));
  EXPECT_EQ(store.CheckUser("op", "new"), op);
  EXPECT_EQ(store.CheckUser("op", "secret"), -1);
  EXPECT_TRUE(store.RemoveUser("op"));
  EXPECT_FALSE(store.RemoveUser("op"));
  EXPECT_EQ(store.CheckUser("op", "new"), -1);
  EXPECT_EQ(store.Users(), (std::vector<std::string>{ivanov}));
  store.Close();
  for (const auto& [name, stored] : Rows()) EXPECT_TRUE(srv::IsPasswordHash(stored)) << stored;
}

// A database an older server left, shared with everyone and with passwords in
// plain text: its next start stores digests and closes the file.
TEST_F(UsersTest, PlainTextDatabaseIsConvertedAtOpen) {
  {
    Umask open_umask(022);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE users (n_abs INTEGER PRIMARY KEY, username TEXT UNIQUE, "
                           "password TEXT);"
                           "INSERT INTO users (username, password) VALUES "
                           "('demo', 'demo'), ('op', 'p\"w\\1'), ('Петров', 'ПарольПетрова');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::ofstream(Db() + "-wal");  // an older server's log, as open as the database
    ASSERT_EQ(Mode(Db()), 0644u);
    ASSERT_EQ(Mode(Db() + "-wal"), 0644u);
  }
  {
    srv::Store store;
    store.SetHashIterations(kCheap);
    ASSERT_TRUE(store.Open(dir_.Path())) << store.error();
    EXPECT_EQ(Mode(Db() + "-wal"), 0600u);
    EXPECT_EQ(store.converted_passwords(), 3);
    struct Case {
      std::string user, password;
      bool accepted;
    } cases[] = {
        {"demo", "demo", true},
        {"op", "p\"w\\1", true},
        {plat::Utf8ToCp1251("Петров"), plat::Utf8ToCp1251("ПарольПетрова"), true},
        {"demo", "Demo", false},
        // The stored digest itself is no password.
        {"op", Rows()[1].second, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.user);
      EXPECT_EQ(store.CheckUser(c.user, c.password) > 0, c.accepted);
    }
  }
  EXPECT_EQ(Mode(Db()), 0600u);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& [name, stored] : rows) EXPECT_TRUE(srv::IsPasswordHash(stored)) << stored;
  // Nothing of the old texts is left in the file's free pages either.
  EXPECT_EQ(FileBytes(Db()).find("ПарольПетрова"), std::string::npos);
  EXPECT_EQ(FileBytes(Db()).find("p\"w\\1"), std::string::npos);
  // Converted once: the next open finds digests only.
  srv::Store again;
  ASSERT_TRUE(again.Open(dir_.Path()));
  EXPECT_EQ(again.converted_passwords(), 0);
  EXPECT_GT(again.CheckUser("demo", "demo"), 0);
}

TEST_F(UsersTest, CommandLine) {
  srv::ServerOptions o;
  o.data_dir = dir_.Path() + "/data";
  o.password_iterations = kCheap;
  struct Case {
    srv::UserCommand command;
    std::string user, input;
    int status;
    std::string out, err;
  } cases[] = {
      {srv::UserCommand::kList, "", "", 0, "", ""},
      {srv::UserCommand::kAdd, "op", "secret\n", 0, "user added: op\n", ""},
      {srv::UserCommand::kAdd, "Иванов", "пароль\r\nrest\n", 0, "user added: Иванов\n", ""},
      {srv::UserCommand::kAdd, "op", "other", 0, "new password for op\n", ""},
      {srv::UserCommand::kList, "", "", 0, "op\nИванов\n", ""},
      {srv::UserCommand::kAdd, "x", "", 2, "", "svcdesk-server: no password on standard input\n"},
      {srv::UserCommand::kAdd, "x", "\n", 2, "", "svcdesk-server: no password on standard input\n"},
      {srv::UserCommand::kAdd, "x", "密码\n", 2, "",
       "svcdesk-server: the password holds a character the workstation cannot send\n"},
      {srv::UserCommand::kAdd, "密", "p\n", 2, "",
       "svcdesk-server: user name 密: a character the workstation cannot send\n"},
      {srv::UserCommand::kRemove, "nobody", "", 1, "", "svcdesk-server: no user nobody\n"},
      {srv::UserCommand::kRemove, "op", "", 0, "user removed: op\n", ""},
      {srv::UserCommand::kList, "", "", 0, "Иванов\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.input);
    srv::ParsedFlags flags;
    flags.user_command = c.command;
    flags.user = c.user;
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(srv::RunUserCommand(o, flags, in, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
  // What the commands stored is what a log-in checks.
  srv::Store store;
  ASSERT_TRUE(store.Open(o.data_dir));
  EXPECT_GT(store.CheckUser(plat::Utf8ToCp1251("Иванов"), plat::Utf8ToCp1251("пароль")), 0);
  EXPECT_EQ(store.CheckUser("op", "other"), -1);

  srv::ParsedFlags list;
  list.user_command = srv::UserCommand::kList;
  o.data_dir = dir_.File("db-is-a-file");
  std::ofstream(o.data_dir) << "x";
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(srv::RunUserCommand(o, list, in, out, err), 1);
  EXPECT_NE(err.str().find("cannot use the data folder " + o.data_dir), std::string::npos)
      << err.str();
}

}  // namespace

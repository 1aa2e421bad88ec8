/*
 * Keeps every schema table in memory as a ServerTable and mirrors it into one SQLite database,
 * along with a users table of password digests. Open creates the folder and the owner-only file,
 * creates missing tables, replaces stored plain passwords with digests, then loads each table in
 * n_abs order. After that, Add, Edit and Delete change a row in memory and at once write the whole
 * row back. Records are addressed by n_abs, their 1-based position; column 1 carries the deleted
 * flag in bit 0, so rows are only marked, never removed. Text is CP1251 in memory and UTF-8 in the
 * database.
 */
#include "server/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/text1251.h"
#include "server/log.h"
#include "server/passwords.h"

namespace srv {

namespace {
std::string Quote(const std::string& name) {
  return "\"" + name + "\"";
}

// Integer-like kinds become INTEGER, doubles and datetimes REAL, all others TEXT; LoadTable and
// Persist use the same grouping.
const char* SqlType(uint8_t t) {
  switch (t) {
    case kColInt:
    case kColByte:
    case kColCard:
      return "INTEGER";
    case kColDouble:
    case kColDateTime:
      return "REAL";
    default:
      return "TEXT";
  }
}

// NULL reads as an empty string; any other value is converted from UTF-8.
std::string ColumnText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  if (!p) return {};
  return plat::Utf8ToCp1251(reinterpret_cast<const char*>(p));
}

// The database holds the users' password digests and everything the office
// keeps: its owner alone reads it, whatever the umask of whoever started the
// server. SQLite gives its -wal and -shm files the database's own mode.
bool OwnerOnly(const std::string& path, std::string& error) {
  // Creating the file here, before SQLite does, fixes its mode from the start; O_NOFOLLOW refuses
  // a symbolic link at the path, and fchmod narrows a file that already existed with a wider mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  // Those an older server left beside it may still be open to everyone.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
  return true;
}
}  // namespace

// One in-memory table per schema, kept in schema order, which is also the order in which Open
// creates and loads them.
Store::Store() : hash_iterations_(kPasswordIterations) {
  for (const TableDef& d : Schemas()) tables_.push_back(std::make_unique<ServerTable>(d));
}

Store::~Store() {
  Close();
}

void Store::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// On failure, error_ holds SQLite's message plus the system error text when there is one, and the
// log gets the first 80 characters of the statement.
bool Store::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    error_ = err ? err : "error";
    if (const int sys = sqlite3_system_errno(db_))
      error_ += std::string(" (") + std::strerror(sys) + ")";
    Log("sqlite: " + error_ + " in " + sql.substr(0, 80));
    sqlite3_free(err);
    return false;
  }
  return true;
}

bool Store::Open(const std::string& dir) {
  // Reopening closes any earlier database first.
  Close();
  error_.clear();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    error_ = ec ? ec.message() : "not a folder";
    return false;
  }
  std::string path = plat::JoinPath(dir, "svcdesk.db");
  if (!OwnerOnly(path, error_)) {
    Log("cannot open " + path);
    return false;
  }
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
    if (const int sys = db_ ? sqlite3_system_errno(db_) : 0) {
      error_ += std::string(" (") + std::strerror(sys) + ")";
    }
    Log("cannot open " + path);
    Close();
    return false;
  }
  // These settings are requested without checking the result; a failure shows only in the log.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  // Passwords are converted before any table is loaded, so a conversion failure makes Open return
  // false with error_ set.
  if (!Exec("CREATE TABLE IF NOT EXISTS users (n_abs INTEGER PRIMARY KEY, username TEXT UNIQUE, "
            "password TEXT)") ||
      !ConvertPlainPasswords())
    return false;
  for (auto& t : tables_) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + Quote(t->def().name) + " (";
    for (size_t c = 0; c < t->def().cols.size(); ++c) {
      const ColumnDef& col = t->def().cols[c];
      if (c) sql += ", ";
      sql += Quote(col.name) + " " + SqlType(col.type);
      // Each schema's first column, n_abs, becomes the primary key, so the INSERT OR REPLACE in
      // Persist overwrites the same record.
      if (c == 0) sql += " PRIMARY KEY";
    }
    sql += ")";
    if (!Exec(sql) || !LoadTable(*t)) return false;
  }
  return true;
}

bool Store::LoadTable(ServerTable& t) {
  std::string sql = "SELECT * FROM " + Quote(t.def().name) + " ORDER BY n_abs";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  const int ncols = static_cast<int>(t.def().cols.size());
  while (sqlite3_step(st) == SQLITE_ROW) {
    int64_t n = sqlite3_column_int64(st, 0);
    // Numbers outside 1 to 10,000,000 are skipped.
    if (n < 1 || n > 10000000) continue;
    // Positions must stay dense: a hole becomes a deleted record.
    while (t.Count() < n - 1) {
      int k = t.AppendRow();
      t.SetInt(k, 1, 1);
    }
    // A position that is already filled is not loaded again.
    if (t.Count() >= n) continue;
    int k = t.AppendRow();
    // Column 0 is not copied from the row, and columns the stored table lacks keep the values
    // AppendRow gave them.
    for (int c = 1; c < ncols && c < sqlite3_column_count(st); ++c) {
      uint8_t type = t.def().cols[static_cast<size_t>(c)].type;
      if (type == kColDouble || type == kColDateTime)
        t.SetDouble(k, c, sqlite3_column_double(st, c));
      else if (type == kColInt || type == kColByte || type == kColCard)
        t.SetInt(k, c, sqlite3_column_int64(st, c));
      else
        t.SetText(k, c, ColumnText(st, c));
    }
  }
  sqlite3_finalize(st);
  return true;
}

// Writes every column of row k in schema order, binding each by its kind; a failed write is only
// logged, and the in-memory row keeps its change.
void Store::Persist(ServerTable& t, int k) {
  if (!db_) return;
  const auto& cols = t.def().cols;
  std::string sql = "INSERT OR REPLACE INTO " + Quote(t.def().name) + " VALUES (";
  for (size_t c = 0; c < cols.size(); ++c) sql += c ? ",?" : "?";
  sql += ")";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return;
  const Row& r = t.row(k);
  for (size_t c = 0; c < cols.size(); ++c) {
    int i = static_cast<int>(c) + 1;
    switch (cols[c].type) {
      case kColInt:
      case kColByte:
      case kColCard:
        sqlite3_bind_int64(st, i, r[c].i);
        break;
      case kColDouble:
      case kColDateTime:
        sqlite3_bind_double(st, i, r[c].d);
        break;
      default: {
        // SQLITE_TRANSIENT makes SQLite copy the text before u goes out of scope.
        std::string u = plat::Cp1251ToUtf8(r[c].s);
        sqlite3_bind_text(st, i, u.c_str(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      }
    }
  }
  if (sqlite3_step(st) != SQLITE_DONE) Log("sqlite: cannot store a record of " + t.def().name);
  sqlite3_finalize(st);
}

ServerTable* Store::Table(const std::string& name) {
  for (auto& t : tables_)
    if (t->def().name == name) return t.get();
  return nullptr;
}

void Store::ApplyFields(ServerTable& t, int k, const Fields& fields) {
  for (const auto& [name, value] : fields) {
    int c = t.def().Col(name);
    // Unknown names give a negative column and are skipped like n_abs.
    if (c < 1) continue;  // n_abs is the server's to give
    t.SetFromText(k, c, value);
  }
}

// Returns the new row's 0-based index, or -1 for an unknown table.
int Store::Add(const std::string& table, const Fields& fields) {
  ServerTable* t = Table(table);
  if (!t) return -1;
  int k = t->AppendRow();
  ApplyFields(*t, k, fields);
  t->SetInt(k, 1, 0);  // a new record is never born deleted
  Persist(*t, k);
  return k;
}

// n_abs is 1-based, so record 1 is row 0; returns that index, or -1 when the table or number is
// unknown.
int Store::Edit(const std::string& table, int n_abs, const Fields& fields) {
  ServerTable* t = Table(table);
  if (!t || n_abs < 1 || n_abs > t->Count()) return -1;
  ApplyFields(*t, n_abs - 1, fields);
  Persist(*t, n_abs - 1);
  return n_abs - 1;
}

int Store::Delete(const std::string& table, int n_abs) {
  ServerTable* t = Table(table);
  if (!t || n_abs < 1 || n_abs > t->Count()) return -1;
  int k = n_abs - 1;
  // Only bit 0 is set; the other bits of column 1 stay, and the row stays so later positions do
  // not shift.
  t->SetInt(k, 1, t->row(k)[1].i | 1);
  Persist(*t, k);
  return k;
}

bool Store::ConvertPlainPasswords() {
  converted_passwords_ = 0;
  // Rows are collected first, and the SELECT is finalized before any UPDATE runs on the same
  // connection.
  std::vector<std::pair<int64_t, std::string>> plain;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT n_abs, password FROM users", -1, &st, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* p = sqlite3_column_text(st, 1);
    std::string stored = p ? reinterpret_cast<const char*>(p) : "";
    if (!IsPasswordHash(stored)) plain.emplace_back(sqlite3_column_int64(st, 0), stored);
  }
  sqlite3_finalize(st);
  if (plain.empty()) return true;
  // All or none: a database half converted would still hold readable passwords.
  if (!Exec("BEGIN")) return false;
  for (const auto& [n_abs, password] : plain) {
    // The stored text is already UTF-8, the same form AddUser hashes, so converted passwords
    // verify the same way.
    const std::string digest = HashPassword(password, hash_iterations_);
    bool ok =
        !digest.empty() && sqlite3_prepare_v2(db_, "UPDATE users SET password = ? WHERE n_abs = ?",
                                              -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_text(st, 1, digest.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, n_abs);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_finalize(st);
    }
    if (!ok) {
      error_ = "cannot store a password digest: " + std::string(sqlite3_errmsg(db_));
      Exec("ROLLBACK");
      return false;
    }
  }
  if (!Exec("COMMIT")) return false;
  // The plain texts may linger in pages SQLite has freed: they are overwritten.
  Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  Exec("VACUUM");
  converted_passwords_ = static_cast<int>(plain.size());
  Log(std::to_string(plain.size()) + " plain-text passwords replaced by digests");
  return true;
}

bool Store::AddUser(const std::string& name, const std::string& password) {
  if (!db_ || name.empty()) return false;
  // The password is hashed as UTF-8, the form CheckUser verifies; an empty digest means hashing
  // failed.
  const std::string digest = HashPassword(plat::Cp1251ToUtf8(password), hash_iterations_);
  if (digest.empty()) return false;
  sqlite3_stmt* st = nullptr;
  // An existing user name keeps its n_abs and gets the new digest.
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO users (username, password) VALUES (?, ?) "
                         "ON CONFLICT(username) DO UPDATE SET password = excluded.password",
                         -1, &st, nullptr) != SQLITE_OK)
    return false;
  std::string u = plat::Cp1251ToUtf8(name);
  sqlite3_bind_text(st, 1, u.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, digest.c_str(), -1, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return ok;
}

bool Store::RemoveUser(const std::string& name) {
  if (!db_) return false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM users WHERE username = ?", -1, &st, nullptr) !=
      SQLITE_OK)
    return false;
  std::string u = plat::Cp1251ToUtf8(name);
  sqlite3_bind_text(st, 1, u.c_str(), -1, SQLITE_TRANSIENT);
  // True only when a row was actually deleted.
  const bool ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db_) > 0;
  sqlite3_finalize(st);
  return ok;
}

std::vector<std::string> Store::Users() {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  if (!db_ || sqlite3_prepare_v2(db_, "SELECT username FROM users ORDER BY n_abs", -1, &st,
                                 nullptr) != SQLITE_OK)
    return names;
  while (sqlite3_step(st) == SQLITE_ROW) names.push_back(ColumnText(st, 0));
  sqlite3_finalize(st);
  return names;
}

// Returns the user's n_abs, or -1 for an unknown name, a wrong password or a database error.
int Store::CheckUser(const std::string& name, const std::string& password) {
  if (!db_) return -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT n_abs, password FROM users WHERE username = ?", -1, &st,
                         nullptr) != SQLITE_OK)
    return -1;
  std::string u = plat::Cp1251ToUtf8(name);
  sqlite3_bind_text(st, 1, u.c_str(), -1, SQLITE_TRANSIENT);
  int result = -1;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* p = sqlite3_column_text(st, 1);
    if (p && VerifyPassword(reinterpret_cast<const char*>(p), plat::Cp1251ToUtf8(password)))
      result = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  return result;
}

bool Store::HasUsers() {
  if (!db_) return false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM users", -1, &st, nullptr) != SQLITE_OK)
    return false;
  bool any = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  return any;
}

// Begin and Commit bracket several Add or Edit calls in one transaction; their errors are only
// logged.
void Store::Begin() {
  Exec("BEGIN");
}
void Store::Commit() {
  Exec("COMMIT");
}

}  // namespace srv

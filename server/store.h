// The server's tables and users, kept in memory and persisted in a SQLite
// database (svcdesk.db in the data folder, readable by its owner alone). Every
// change is written through at once, so a restarted server serves what it last
// had. Users' passwords are stored as salted digests (server/passwords.h).
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/table.h"

struct sqlite3;

namespace srv {

using Fields = std::vector<std::pair<std::string, std::string>>;  // column name -> value text

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (creating when missing) dir/svcdesk.db and reads every table. A
  // database an older server left with plain-text passwords has them replaced
  // by digests here. On failure error() says why, in the system's or SQLite's
  // words.
  bool Open(const std::string& dir);
  const std::string& error() const { return error_; }
  void Close();

  ServerTable* Table(const std::string& name);
  std::vector<std::unique_ptr<ServerTable>>& tables() { return tables_; }

  // Applies a change and persists it; the record index (0-based), or -1 when the
  // table or record does not exist. Unknown column names are skipped.
  int Add(const std::string& table, const Fields& fields);
  int Edit(const std::string& table, int n_abs, const Fields& fields);
  int Delete(const std::string& table, int n_abs);

  // Adds the user, or gives an existing one the new password (keeping its
  // n_abs). False when the database refuses or the name is empty.
  bool AddUser(const std::string& name, const std::string& password);
  // False when there is no such user.
  bool RemoveUser(const std::string& name);
  // The users' names in the order they were added.
  std::vector<std::string> Users();
  // Returns the user's n_abs, or -1 when the name or password is wrong.
  int CheckUser(const std::string& name, const std::string& password);
  bool HasUsers();
  // What the digest of a password set from now on costs (tests make it cheap).
  void SetHashIterations(int iterations) { hash_iterations_ = iterations; }
  // How many plain-text passwords the last Open turned into digests.
  int converted_passwords() const { return converted_passwords_; }

  // Groups many changes into one transaction (demo data creation).
  void Begin();
  void Commit();

 private:
  bool Exec(const std::string& sql);
  bool LoadTable(ServerTable& t);
  void Persist(ServerTable& t, int k);
  void ApplyFields(ServerTable& t, int k, const Fields& fields);
  bool ConvertPlainPasswords();

  sqlite3* db_ = nullptr;
  std::string error_;
  int hash_iterations_;
  int converted_passwords_ = 0;
  std::vector<std::unique_ptr<ServerTable>> tables_;
};

}  // namespace srv

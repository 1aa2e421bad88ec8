/*
 * Carries out one user command from the command line. It first checks that the name, and for
 * adding the password read from `in`, have a Windows-1251 form. It then opens the data folder's
 * store with the configured hash iterations and adds, removes or lists users. Each failure writes
 * a reason to `err` and returns a status: 2 for text that cannot be encoded or a missing password,
 * 1 for a store that cannot be opened or a user that cannot be stored or removed.
 */
#include "server/user_commands.h"

#include <string>

#include "platform/text1251.h"
#include "server/store.h"

namespace srv {

namespace {

// The Windows-1251 form of a UTF-8 text, or false when a character has none
// (it would silently become '?', and a password nobody can type again).
bool To1251(const std::string& utf8, std::string& out) {
  out = plat::Utf8ToCp1251(utf8);
  // A character lost in the first conversion makes the round trip differ from the input, which is
  // how a missing form is found.
  return plat::Cp1251ToUtf8(out) == utf8;
}

}  // namespace

int RunUserCommand(const ServerOptions& o, const ParsedFlags& flags, std::istream& in,
                   std::ostream& out, std::ostream& err) {
  std::string name;
  // Listing takes no name, so only the other commands check flags.user.
  if (flags.user_command != UserCommand::kList && !To1251(flags.user, name)) {
    err << "svcdesk-server: user name " << flags.user
        << ": a character the workstation cannot send\n";
    return 2;
  }
  std::string password;
  if (flags.user_command == UserCommand::kAdd) {
    std::string line;
    std::getline(in, line);
    // A line ended by CR LF keeps the CR after getline; dropping it keeps it out of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      err << "svcdesk-server: no password on standard input\n";
      return 2;
    }
    if (!To1251(line, password)) {
      err << "svcdesk-server: the password holds a character the workstation cannot send\n";
      return 2;
    }
  }
  Store store;
  store.SetHashIterations(o.password_iterations);
  if (!store.Open(o.data_dir)) {
    err << "svcdesk-server: cannot use the data folder " << o.data_dir << ": " << store.error()
        << "\n";
    return 1;
  }
  switch (flags.user_command) {
    case UserCommand::kAdd: {
      bool existed = false;
      // Looked up before AddUser only to choose the message; AddUser is called the same way for a
      // new user and a password change.
      for (const std::string& u : store.Users()) existed = existed || u == name;
      if (!store.AddUser(name, password)) {
        err << "svcdesk-server: cannot store the user " << flags.user << "\n";
        return 1;
      }
      out << (existed ? "new password for " : "user added: ") << flags.user << "\n";
      return 0;
    }
    case UserCommand::kRemove:
      if (!store.RemoveUser(name)) {
        err << "svcdesk-server: no user " << flags.user << "\n";
        return 1;
      }
      out << "user removed: " << flags.user << "\n";
      return 0;
    case UserCommand::kList:
      // Names are stored in Windows-1251 and turned back into UTF-8 for output.
      for (const std::string& u : store.Users()) out << plat::Cp1251ToUtf8(u) << "\n";
      return 0;
    case UserCommand::kNone:
      break;
  }
  return 2;
}

}  // namespace srv

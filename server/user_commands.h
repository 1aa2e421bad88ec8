// svcdesk-server --add-user, --remove-user, --list-users: the users of a data
// folder managed from the command line, with no server running or beside one.
#pragma once
#include <istream>
#include <ostream>

#include "server/options.h"
#include "server/server.h"

namespace srv {

// Runs flags.user_command on the database of o.data_dir. The password of
// --add-user is the first line of `in` (its line end dropped); names and
// passwords are UTF-8 and must have a Windows-1251 form, as the workstation
// sends nothing else. Results go to `out`, reasons to `err`, both UTF-8.
// Returns the exit status: 0 done, 1 the database or the user is not there,
// 2 a bad name or password.
int RunUserCommand(const ServerOptions& o, const ParsedFlags& flags, std::istream& in,
                   std::ostream& out, std::ostream& err);

}  // namespace srv

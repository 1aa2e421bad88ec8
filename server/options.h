// The command line of svcdesk-server.
#pragma once
#include <string>
#include <vector>

#include "server/server.h"

namespace srv {

// The user commands: each acts on the data folder's database and exits
// without starting the server.
enum class UserCommand { kNone, kAdd, kRemove, kList };

// What the command line asks for besides the server's options.
struct ParsedFlags {
  bool help = false, version = false, verbose = false;
  UserCommand user_command = UserCommand::kNone;
  std::string user;  // the NAME of --add-user and --remove-user, UTF-8 as given
};

// Where the data live when --data is not given: $XDG_DATA_HOME/svcdesk-server,
// or ~/.local/share/svcdesk-server where XDG_DATA_HOME is unset or not an
// absolute path (as the XDG base directories say). Empty when neither is known.
std::string DefaultDataDir(const std::string& home, const std::string& xdg_data_home);

// Fills o from the arguments (without the program name). The data folder comes
// out absolute: a relative --data is taken from the current folder, no --data
// means DefaultDataDir of this process's environment. False on a bad argument,
// with error one line naming the option and what is wrong with it.
bool ParseOptions(const std::vector<std::string>& args, ServerOptions& o, ParsedFlags& flags,
                  std::string& error);
std::string HelpText();
// Reads o.scrambler_table (when given) and makes it the table in use. True
// with the line to log ("scrambler table: ..."), false with the message to
// print; nothing is installed then.
bool InstallScramblerTable(const ServerOptions& o, std::string& message);

}  // namespace srv

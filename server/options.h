// The command line of svcdesk-server.
#pragma once
#include <string>
#include <vector>

#include "server/server.h"

namespace srv {

// What the command line asks for besides the server's options.
struct ParsedFlags {
  bool help = false, version = false, verbose = false;
};

// Fills o from the arguments (without the program name). False on a bad one,
// with error one line naming the option and what is wrong with it.
bool ParseOptions(const std::vector<std::string>& args, ServerOptions& o, ParsedFlags& flags,
                  std::string& error);
std::string HelpText();
// Reads o.scrambler_table (when given) and makes it the table in use. True
// with the line to log ("scrambler table: ..."), false with the message to
// print; nothing is installed then.
bool InstallScramblerTable(const ServerOptions& o, std::string& message);

}  // namespace srv

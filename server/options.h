// The command line of svcdesk-server.
#pragma once
#include <string>
#include <vector>

#include "server/server.h"

namespace srv {

// Fills o from argv. False with a message in error on a bad option; help is
// set when --help was given.
bool ParseOptions(const std::vector<std::string>& args, ServerOptions& o, bool& help, bool& verbose,
                  std::string& error);
std::string HelpText();
// Reads o.scrambler_table (when given) and makes it the table in use. True
// with the line to log ("scrambler table: ..."), false with the message to
// print; nothing is installed then.
bool InstallScramblerTable(const ServerOptions& o, std::string& message);

}  // namespace srv

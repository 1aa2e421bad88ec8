// The stand-in server in the test's own process, on an ephemeral port of
// 127.0.0.1, with a user who can log in, and the setup.ini that points a
// workstation at it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/server.h"

namespace testsupport {

// The user every stand-in server knows. The password holds a quote and a
// backslash: the workstation sends it unescaped.
inline const std::string kUser = "op";
inline const std::string kPassword = "p\"w\\1";

// An ephemeral port, data in `data_dir`, no live events (a test makes its own),
// cheap password digests.
srv::ServerOptions StandInOptions(const std::filesystem::path& data_dir);

// The same for the demo data set of `objects` objects, whose demo / demo log-in
// the windows' tests use.
srv::ServerOptions DemoOptions(const std::filesystem::path& data_dir, int objects);

// Started with kUser added; quiet unless SVCDESK_SERVER_LOG is set. Null, with
// the reason on stderr, when it cannot start.
std::unique_ptr<srv::Server> StartStandIn(const srv::ServerOptions& options);

// A workstation's setup.ini naming the server: `port_key` is "PortU" for
// svcdesk and "Port" for svcphoto; `more` is appended as it stands.
std::string SetupIni(uint16_t port, const std::string& port_key,
                     const std::string& address = "127.0.0.1", const std::string& more = "");

}  // namespace testsupport

#include "tests/support/stand_in_server.h"

#include <cstdlib>
#include <iostream>

#include "server/log.h"

namespace testsupport {

srv::ServerOptions StandInOptions(const std::filesystem::path& data_dir) {
  srv::ServerOptions o;
  o.port = 0;
  o.data_dir = data_dir.string();
  o.live_event_ms = 0;
  // The test users' passwords guard nothing: a cheap digest keeps each start
  // and log-in quick (the digest itself is the same code).
  o.password_iterations = 1000;
  return o;
}

srv::ServerOptions DemoOptions(const std::filesystem::path& data_dir, int objects) {
  srv::ServerOptions o = StandInOptions(data_dir);
  o.demo = true;
  o.demo_objects = objects;
  return o;
}

std::unique_ptr<srv::Server> StartStandIn(const srv::ServerOptions& options) {
  // SVCDESK_SERVER_LOG=1 shows the server's log while debugging a test.
  srv::SetLogLevel(std::getenv("SVCDESK_SERVER_LOG") ? srv::LogLevel::kDebug
                                                     : srv::LogLevel::kQuiet);
  auto s = std::make_unique<srv::Server>(options);
  if (!s->Start()) {
    std::cerr << "stand-in server did not start: " << s->error() << "\n";
    return nullptr;
  }
  s->AddUser(kUser, kPassword);
  return s;
}

std::string SetupIni(uint16_t port, const std::string& port_key, const std::string& address,
                     const std::string& more) {
  return "[ServerHost]\r\nAddress=" + address + "\r\n" + port_key + "=" + std::to_string(port) +
         "\r\n" + more;
}

}  // namespace testsupport

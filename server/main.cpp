// svcdesk-server: parses the command line, runs the server until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/text1251.h"
#include "server/log.h"
#include "server/options.h"
#include "server/server.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) {
  g_stop.store(true);
}
}  // namespace

int main(int argc, char** argv) {
  srv::ServerOptions o;
  srv::ParsedFlags flags;
  std::string error;
  if (!srv::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, flags, error)) {
    std::fprintf(stderr, "svcdesk-server: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (flags.help) {
    std::fputs(srv::HelpText().c_str(), stdout);
    return 0;
  }
  if (flags.version) {
    std::printf("svcdesk-server %s\n", SVCDESK_VERSION);
    return 0;
  }
  if (flags.verbose) srv::SetLogLevel(srv::LogLevel::kDebug);
  // Nothing may be sent with a half-read table: it is settled before the socket opens.
  std::string table_line;
  if (!srv::InstallScramblerTable(o, table_line)) {
    std::fprintf(stderr, "svcdesk-server: %s\n", table_line.c_str());
    return 2;
  }
  srv::Log(plat::Utf8ToCp1251(table_line));
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  srv::Server server(o);
  if (!server.Start()) return 1;
  while (!g_stop.load()) usleep(100 * 1000);
  srv::Log("signal received, shutting down");
  server.Stop();
  return 0;
}

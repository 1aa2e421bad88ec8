// svcdesk-server: parses the command line, then either runs one user command
// or runs the server until SIGINT, SIGTERM or SIGHUP.
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "platform/text1251.h"
#include "server/log.h"
#include "server/options.h"
#include "server/server.h"
#include "server/user_commands.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) {
  g_stop.store(true);
}

// Root managing the users of a data folder that belongs to someone else (the
// service's dynamic user) acts as that owner, so that SQLite's files stay the
// owner's. The folder is entered first: the way to it (/var/lib/private) may be
// closed to the owner itself.
bool BecomeDataOwner(srv::ServerOptions& o, std::string& error) {
  struct stat st = {};
  if (geteuid() != 0 || stat(o.data_dir.c_str(), &st) != 0 || st.st_uid == 0) return true;
  if (chdir(o.data_dir.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(st.st_gid) != 0 ||
      setuid(st.st_uid) != 0) {
    error = o.data_dir + ": cannot act as its owner: " + std::strerror(errno);
    return false;
  }
  o.data_dir = ".";
  return true;
}

// The password of --add-user: typed at a terminal without echo, else read as
// the first line of a pipe.
std::string PasswordInput(const std::string& user) {
  std::string line;
  termios saved = {};
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    std::fprintf(stderr, "password for %s: ", user.c_str());
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  return line;
}
}  // namespace

int main(int argc, char** argv) {
  // The database, photos and history are the office's: readable by the
  // server's own user alone, whoever starts it.
  umask(0077);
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
  if (flags.user_command != srv::UserCommand::kNone) {
    if (!BecomeDataOwner(o, error)) {
      std::fprintf(stderr, "svcdesk-server: %s\n", error.c_str());
      return 1;
    }
    std::istringstream password(
        flags.user_command == srv::UserCommand::kAdd ? PasswordInput(flags.user) : std::string());
    return srv::RunUserCommand(o, flags, password, std::cout, std::cerr);
  }
  // Nothing may be sent with a half-read table: it is settled before the socket opens.
  std::string table_line;
  if (!srv::InstallScramblerTable(o, table_line)) {
    std::fprintf(stderr, "svcdesk-server: %s\n", table_line.c_str());
    return 2;
  }
  srv::Log(plat::Utf8ToCp1251(table_line));
  // SIGHUP too: the server has nothing to reload, and a closed terminal must
  // not cut it off in the middle of a write.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The stop signals go to this thread alone: the server's own threads start
  // with them blocked, so none of them takes a signal into a wait that would
  // keep the handler from running (as a sanitizer's deferred delivery can).
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  srv::Server server(o);
  const bool started = server.Start();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  if (!started) return 1;
  while (!g_stop.load()) usleep(100 * 1000);
  srv::Log("signal received, shutting down");
  server.Stop();
  return 0;
}

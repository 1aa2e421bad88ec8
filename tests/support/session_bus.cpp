/*
 * Finds dbus-daemon on PATH, writes a session-bus config that listens in the temporary folder,
 * starts the daemon with --print-address, and keeps the first line it prints as the address. A
 * failure at any step stops there and leaves the reason in error_.
 */
#include "tests/support/session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/files.h"

namespace testsupport {

std::string DbusDaemonPath() {
  const char* path = std::getenv("PATH");
  // Without PATH, /usr/bin and /bin are searched; empty entries are skipped, and the first
  // executable dbus-daemon found wins.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::filesystem::path p = std::filesystem::path(dir) / "dbus-daemon";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::string();
}

PrivateSessionBus::PrivateSessionBus() {
  const std::string daemon = DbusDaemonPath();
  if (daemon.empty()) {
    error_ = "dbus-daemon is not installed";
    return;
  }
  // The session bus's own settings without its service folders: a call to a
  // name nobody owns fails at once instead of starting the desktop's service.
  const std::string config = dir_.File("bus.conf");
  WriteFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" +
                dir_.Path() +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  // --nofork keeps the daemon as this child process, so the Process destructor's SIGKILL stops the
  // bus when the object goes.
  daemon_ = std::make_unique<Process>(
      daemon, std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address"},
      dir_.Path());
  if (!daemon_->Started()) {
    error_ = "dbus-daemon did not start";
    return;
  }
  // The address is its first line, once it listens.
  if (!Process::WaitFor(
          [&] { return daemon_->Stdout().find('\n') != std::string::npos || !daemon_->Running(); },
          kWaitMs) ||
      daemon_->Stdout().find('\n') == std::string::npos) {
    // What the daemon wrote to stderr is added so the reason for the failure shows in the test.
    error_ = "dbus-daemon gave no address: " + daemon_->Stderr();
    return;
  }
  const std::string& out = daemon_->Stdout();
  address_ = out.substr(0, out.find('\n'));
}

}  // namespace testsupport

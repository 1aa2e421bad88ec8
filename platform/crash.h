// Crash reports: on SIGSEGV, SIGABRT, SIGFPE or SIGBUS a short report (the
// program, its version and build-id, signal, process, where the program is
// loaded, backtrace) is written to <dir>/logs/crash_<unix time>_<pid>.txt and
// the signal is raised again so the process still ends as it would have. The
// build-id finds the matching debug symbols (Debian's -dbgsym package); the
// load address turns the backtrace's addresses into offsets in the file.
#pragma once
#include <string>

namespace plat {

// False when the "logs" folder cannot be made; the handlers are then not installed.
bool InstallCrashHandler(const std::string& dir, const std::string& program = "svcdesk",
                         const std::string& version = "");

// The GNU build-id of the running program (its ELF note) in lower-case hex;
// empty when it has none.
std::string ProgramBuildId();

}  // namespace plat

#include "app/site_start.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/setup_ini.h"
#include "foundation/scrambler.h"
#include "foundation/scrambler_table.h"
#include "platform/files.h"
#include "platform/text1251.h"

namespace fs = std::filesystem;

namespace {

std::string Canonical(const std::string& p) {
  if (p.empty()) return p;
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::path(p), ec);
  std::string s = ec ? p : c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

TWorkDirChoice ChooseWorkDir(const std::string& option, const std::string& cwd,
                             const std::string& home, const std::string& xdg_data_home,
                             const std::string& program) {
  TWorkDirChoice c;
  const std::string here = Canonical(cwd);
  if (!option.empty()) {
    c.dir = fs::path(option).is_absolute() ? Canonical(option)
                                           : Canonical((fs::path(here) / option).string());
    c.why = "given by --workdir";
    return c;
  }
  std::error_code ec;
  if (fs::is_regular_file(fs::path(here) / "setup.ini", ec)) {
    c.dir = here;
    c.why = "the current folder holds setup.ini";
    return c;
  }
  // Any other folder (a terminal's ~/Documents, a menu's home or /) is the
  // user's, not ours: the program keeps to its own data folder.
  const std::string h = Canonical(home);
  std::string base;
  if (!xdg_data_home.empty() && xdg_data_home[0] == '/')
    base = xdg_data_home;
  else if (!h.empty() && h[0] == '/')
    base = (fs::path(h) / ".local" / "share").string();
  if (base.empty()) {
    c.why = "no setup.ini in the current folder and no home folder";
    return c;
  }
  c.dir = Canonical((fs::path(base) / program).string());
  c.own = true;
  c.why = "no setup.ini in the current folder: the program's own data folder";
  return c;
}

TWorkDirChoice ChooseWorkDir(const std::string& option, const std::string& program) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != 0) {
    home = h;
  } else {
    // Started without HOME (a service, su -): the account's own home.
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
      home = found->pw_dir;
  }
  return ChooseWorkDir(option, plat::CurrentDir(), home, xdg ? xdg : "", program);
}

bool PrepareWorkDir(const TWorkDirChoice& c, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(c.dir, ec)) {
    fs::create_directories(c.dir, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    if (c.own && ::chmod(c.dir.c_str(), 0700) != 0) {
      error = std::strerror(errno);
      return false;
    }
  }
  const std::string probe = c.dir + "/.svcdesk-write-test-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const bool wrote = ::write(fd, "x", 1) == 1;
  const int saved = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!wrote) {
    error = std::strerror(saved);
    return false;
  }
  return true;
}

namespace {

// The same file as the one now at `path`?
bool StillNamed(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool Alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The holder's line ("pid program"), when the file holds a whole one that
// names a live process other than `me`; empty otherwise.
std::string HolderLine(int fd, const std::string& me) {
  char buf[200] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0 || buf[n - 1] != '\n') return {};
  std::string line(buf, static_cast<size_t>(n));
  if (line == me) return {};
  line.pop_back();
  char* end = nullptr;
  const long pid = std::strtol(line.c_str(), &end, 10);
  if (end == line.c_str() || *end != ' ' || !Alive(static_cast<pid_t>(pid))) return {};
  return line;
}

}  // namespace

bool TFolderLock::Acquire(const std::string& dir, const std::string& program, std::string& holder,
                          std::string& error) {
  Release();
  holder.clear();
  const std::string path = (fs::path(dir) / kFileName).string();
  const std::string me = std::to_string(::getpid()) + " " + program + "\n";
  // A holder locks the file and then puts a new file holding its whole line
  // in its place (written aside, locked, renamed). A second start may meet
  // the holder between the two: the file it opened still holds the line of
  // an earlier holder, or it is no longer the one at that name. It looks
  // again until it finds a whole line of a live process, for a while.
  constexpr int kLooks = 200;
  for (int look = 0; look < kLooks; ++look) {
    if (look > 0) ::usleep(2000);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      if (e != EWOULDBLOCK) {
        ::close(fd);
        error = std::strerror(e);
        return false;
      }
      const std::string line = HolderLine(fd, me);
      const bool current = StillNamed(fd, path);
      ::close(fd);
      if (!line.empty() && current) {
        holder = line;
        error = "held by process " + holder;
        return false;
      }
      continue;
    }
    if (!StillNamed(fd, path)) {
      // Locked a file that a holder has just put aside: the lock is on the
      // file at the name.
      ::close(fd);
      continue;
    }
    fd_ = fd;
    Publish(dir, path, me);
    return true;
  }
  holder = kUnknownHolder;
  error = "held by an unknown process";
  return false;
}

void TFolderLock::Publish(const std::string& dir, const std::string& path, const std::string& me) {
  std::string tmp = (fs::path(dir) / (std::string(kFileName) + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, me.data(), me.size()) == static_cast<ssize_t>(me.size()) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (ok) {
      // The new file, locked before it got the name, holds the lock now.
      ::close(fd_);
      fd_ = fd;
      return;
    }
    ::close(fd);
    ::unlink(tmp.c_str());
  }
  // Without the side file the line is written in place: a second start
  // that reads it half-written looks again.
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_, me.data(), me.size(), 0);
  }
}

void TFolderLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool InstallSiteScramblerTable(const std::string& dir, std::string& log_line, std::string& error) {
  const TSetupIni ini(dir);
  const std::string file = ini.ScramblerTable();
  if (file.empty()) {
    SetScramblerTable(BuiltinScramblerTable());
    log_line = "scrambler table: built-in";
    return true;
  }
  // setup.ini's texts are Windows-1251; the file system's names are UTF-8.
  const std::string utf8 = plat::Cp1251ToUtf8(file);
  // A relative name is taken in the folder of the setup.ini that gives it.
  const std::string path = fs::path(utf8).is_absolute() ? utf8 : ini.ScramblerTableBase() + utf8;
  TScramblerTable t;
  std::string reason;
  if (!LoadScramblerTable(path, t, reason)) {
    error = file + ": " + plat::Utf8ToCp1251(reason);
    return false;
  }
  SetScramblerTable(t.data());
  log_line = "scrambler table: " + file + " (" + ScramblerFingerprint(t.data()) + ")";
  return true;
}

bool PrepareStart(const std::string& program, const std::string& workdir_option, TFolderLock& lock,
                  std::vector<std::string>& log_lines, std::string& message,
                  std::string* held_dir) {
  log_lines.clear();
  const TWorkDirChoice c = ChooseWorkDir(workdir_option, program);
  if (c.dir.empty()) {
    message =
        W1251("Рабочая папка не найдена: в текущей папке нет setup.ini, а домашней папки нет");
    return false;
  }
  // Folder names and the system's reasons (in the user's locale) are UTF-8;
  // the program's texts are Windows-1251.
  const std::string shown = plat::Utf8ToCp1251(c.dir);
  std::string error;
  if (!PrepareWorkDir(c, error) || ::chdir(c.dir.c_str()) != 0) {
    if (error.empty()) error = std::strerror(errno);
    message = W1251("Рабочая папка ") + shown + W1251(" недоступна для записи: ") +
              plat::Utf8ToCp1251(error);
    return false;
  }
  log_lines.push_back("working folder: " + shown + " (" + c.why + ")");
  std::string holder;
  if (!lock.Acquire(c.dir, program, holder, error)) {
    message = W1251("Рабочая папка ") + shown +
              (holder.empty() ? W1251(" не может быть занята: ") + plat::Utf8ToCp1251(error)
               : holder == TFolderLock::kUnknownHolder ? W1251(" уже занята: неизвестный процесс")
                                                       : W1251(" уже занята: процесс ") + holder);
    if (!holder.empty() && held_dir != nullptr) *held_dir = c.dir;
    return false;
  }
  std::string line;
  if (!InstallSiteScramblerTable(c.dir + "/", line, error)) {
    lock.Release();
    message = W1251("Таблица скремблера ") + error;
    return false;
  }
  log_lines.push_back(line);
  const TSetupIni ini(c.dir + "/");
  for (const std::string& l : ini.ServerSourceLines(PortKey(program))) log_lines.push_back(l);
  return true;
}

std::string PortKey(const std::string& program) {
  return program == "svcphoto" ? "Port" : "PortU";
}

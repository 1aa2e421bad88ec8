// What a start settles before the window exists: the working folder (and that
// it can be written), the lock that keeps a second program out of it, and the
// site's scrambler table. No Qt here; program.cpp shows the message boxes.
#pragma once
#include <string>
#include <vector>

struct TWorkDirChoice {
  std::string dir;   // absolute, no trailing '/'
  std::string why;   // for the log
  bool own = false;  // the program's own data folder: made with mode 0700
};

// The working folder: the --workdir option; else the current folder when it
// holds setup.ini; else <xdg_data_home or home/.local/share>/<program>. An
// empty or relative xdg_data_home is ignored, as the XDG rules say. Without
// either the choice has an empty dir (and `why` says so): a folder without
// setup.ini never becomes the working folder by itself.
TWorkDirChoice ChooseWorkDir(const std::string& option, const std::string& cwd,
                             const std::string& home, const std::string& xdg_data_home,
                             const std::string& program);
// The same with the process's own current folder and environment.
TWorkDirChoice ChooseWorkDir(const std::string& option, const std::string& program);

// Makes the folder (mode 0700 when it is the program's own) and proves it can
// be written by creating and removing a file in it. False with the reason.
bool PrepareWorkDir(const TWorkDirChoice& c, std::string& error);

// One program per working folder: an exclusive flock on <dir>/svcdesk.lock,
// which names its holder ("pid program"). The kernel drops the lock when the
// process ends however it ends, so a crash leaves no stale lock behind; the
// file itself stays (removing it would let two holders lock two files). The
// holder's line is never seen half-written: it is written into a file of
// its own, locked, and renamed over the name.
class TFolderLock {
 public:
  static constexpr const char* kFileName = "svcdesk.lock";
  // The holder given when the folder is held but its holder could not be
  // read (a holder that ended, or one that never wrote its line).
  static constexpr const char* kUnknownHolder = "?";
  TFolderLock() = default;
  ~TFolderLock() { Release(); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // False when another process holds it (holder: its "pid program", or
  // kUnknownHolder) or the file cannot be opened (holder empty, error set).
  bool Acquire(const std::string& dir, const std::string& program, std::string& holder,
               std::string& error);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  // Puts a file holding `me` and locked by us at `path`.
  void Publish(const std::string& dir, const std::string& path, const std::string& me);
  int fd_ = -1;
};

// The key of the server's port in setup.ini: "Port" for svcphoto, else "PortU".
std::string PortKey(const std::string& program);

// setup.ini's [ServerHost] ScramblerTable: read, checked and installed. True
// with the line for the log ("scrambler table: built-in", or the file and its
// fingerprint); false with "FILE: reason", and the table in use left as it
// was. dir: the working folder, ending in '/'.
bool InstallSiteScramblerTable(const std::string& dir, std::string& log_line, std::string& error);

// The whole of it in order: chooses and prepares the working folder, makes it
// the current directory, takes its lock and installs the scrambler table.
// True with the lines for the log (the folder, the table, and where the
// server settings came from); false with the operator's message
// (Windows-1251) naming the folder or file and the reason. held_dir: set to
// the folder when another process holds its lock, so the caller can hand over
// to it.
bool PrepareStart(const std::string& program, const std::string& workdir_option, TFolderLock& lock,
                  std::vector<std::string>& log_lines, std::string& message,
                  std::string* held_dir = nullptr);

/*
 * Wraps POSIX descriptors for reading and writing files, with whole-file helpers built on them.
 * Every File open goes through OpenWith, which retries an opener, repeats it on EINTR and refuses
 * a folder. Names relative to a Folder are resolved by OpenBeneath: openat2 confined below the
 * folder where the kernel has it, else WalkBeneath, one step at a time with O_NOFOLLOW. Which of
 * the two is tried is shared process-wide in g_openat2. Whole-file writes go to a sibling name.tmp
 * that is then renamed over the target, so the target keeps either its old or its new content.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace plat {

File::~File() {
  Close();
}

// Leaves -1 behind so the moved-from object's destructor does not close the descriptor it gave
// away.
File::File(File&& o) noexcept : fd_(o.fd_) {
  o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

namespace {

// kCreate adds O_TRUNC, so an existing file is emptied, while kOpenOrCreate keeps its bytes; no
// mode adds O_APPEND.
int ModeFlags(File::Mode mode) {
  switch (mode) {
    case File::kRead:
      return O_RDONLY;
    case File::kReadWrite:
      return O_RDWR;
    case File::kCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case File::kOpenOrCreate:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

}  // namespace

// O_CLOEXEC keeps the descriptor out of programs started by exec; 0644 counts only when the file
// is created, and the umask still applies.
bool File::Open(const std::string& path, Mode mode, int attempts) {
  const int flags = O_CLOEXEC | ModeFlags(mode);
  return OpenWith([&] { return ::open(path.c_str(), flags, 0644); }, attempts);
}

// O_CLOEXEC is not added here because OpenBeneath adds it, with O_NOFOLLOW, itself.
bool File::Open(const Folder& base, const std::string& name, Mode mode, int attempts) {
  const int flags = ModeFlags(mode);
  return OpenWith([&] { return OpenBeneath(base, name, flags); }, attempts);
}

// Closes any open descriptor first, so after a failure the File is closed. attempts below 1 count
// as 1; with attempts = 3 the opener runs up to three times, with a 1 ms sleep before the second
// and third try. EINTR repeats within one attempt without using it up, and a folder ends the loop
// at once with false.
bool File::OpenWith(const std::function<int()>& open_once, int attempts) {
  Close();
  if (attempts < 1) attempts = 1;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int fd;
    do {
      fd = open_once();
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      struct stat st;
      // A failed fstat is not a refusal: the descriptor is then kept.
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder is never a file to us, however often we retry.
        ::close(fd);
        return false;
      }
      fd_ = fd;
      return true;
    }
  }
  return false;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int64_t File::Size() const {
  bool linked = false;
  return Size(linked);
}

int64_t File::Size(bool& linked) const {
  struct stat st;
  linked = false;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  // st_nlink drops to 0 once the last name is removed while the descriptor stays open.
  linked = st.st_nlink > 0;
  return st.st_size;
}

bool File::Seek(int64_t pos) {
  return fd_ >= 0 && pos >= 0 && ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) == pos;
}

int64_t File::Position() const {
  if (fd_ < 0) return -1;
  return ::lseek(fd_, 0, SEEK_CUR);
}

// One read(2), which may return fewer than n bytes; n = 0 returns 0.
int64_t File::Read(void* buf, int64_t n) {
  if (fd_ < 0 || n < 0) return -1;
  ssize_t r;
  do {
    r = ::read(fd_, buf, static_cast<size_t>(n));
  } while (r < 0 && errno == EINTR);
  return r;
}

// Loops over short reads; end of file or an error before n bytes gives false with buf partly
// filled. n = 0 returns true without touching the descriptor.
bool File::ReadExact(void* buf, int64_t n) {
  if (n < 0) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const int64_t r = Read(p, n);
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

// write(2) may take only part of the buffer, so the loop advances past what was written; on
// failure some bytes may already be in the file.
bool File::Write(const void* buf, int64_t n) {
  if (fd_ < 0 || n < 0) return false;
  auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

bool File::Truncate(int64_t size) {
  return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool File::Sync() {
  return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// The result of create_directories is ignored; is_directory decides, so an existing folder counts
// as success and an existing file does not.
bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

// Only a regular file (links followed) is removed; for a link, fs::remove deletes the link itself,
// not its target.
bool DeleteFile(const std::string& path) {
  std::error_code ec;
  if (!FileExists(path)) return false;
  return fs::remove(path, ec);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

namespace {

// out is cleared first, so every failure leaves it empty. The size is read before the data: a file
// that shrinks meanwhile fails in ReadExact, one that grows yields only its first size bytes. size
// == max_bytes is still accepted.
template <typename Buf>
bool ReadWhole(const std::string& path, Buf& out, int64_t max_bytes) {
  out.clear();
  File f;
  if (!f.Open(path, File::kRead)) return false;
  const int64_t size = f.Size();
  if (size < 0 || size > max_bytes) return false;
  out.resize(static_cast<size_t>(size));
  if (size > 0 && !f.ReadExact(out.data(), size)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, int64_t max_bytes) {
  return ReadWhole(path, out, max_bytes);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, int64_t max_bytes) {
  return ReadWhole(path, out, max_bytes);
}

namespace {

// The temporary sits beside path, so rename stays on one file system and replaces the target in
// one step. kCreate empties an existing path.tmp; on failure the temporary is unlinked and path is
// left unchanged.
bool WriteAndRename(const std::string& path, const void* data, size_t size, bool sync) {
  if (path.empty()) return false;
  const std::string tmp = path + ".tmp";
  {
    // Scoped so the descriptor is closed before the rename.
    File f;
    if (!f.Open(tmp, File::kCreate)) return false;
    if (!f.Write(data, static_cast<int64_t>(size)) || (sync && !f.Sync())) {
      f.Close();
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size) {
  return WriteAndRename(path, data, size, true);
}

// The temporary is opened without O_TRUNC, so the write is followed by a truncate to the new
// length: 60 new bytes over a 100-byte old snapshot leave bytes 60 to 99 until Truncate(60) cuts
// them off.
bool ReplaceFile(const std::string& path, const std::string& data) {
#ifdef RENAME_EXCHANGE
  if (path.empty()) return false;
  const std::string tmp = path + ".tmp";
  // No truncation on open: the previous snapshot's blocks are written over,
  // not freed and taken again. A file renamed over another also has its data
  // pushed to the disk at once by some file systems, and the one it replaced
  // freed (discarded, on an SSD) while the caller waits; swapping the two
  // names does neither.
  File f;
  // Opened fresh, so the write starts at the file's beginning.
  const bool ok = f.Open(tmp, File::kOpenOrCreate) &&
                  f.Write(data.data(), static_cast<int64_t>(data.size())) &&
                  f.Truncate(static_cast<int64_t>(data.size()));
  f.Close();
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
  // The first snapshot (nothing to swap with), or a file system that cannot
  // swap: the plain rename.
  if (::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
#else
  return WriteAndRename(path, data.data(), data.size(), false);
#endif
}

std::string CurrentDir() {
  std::error_code ec;
  const fs::path p = fs::current_path(ec);
  return ec ? std::string(".") : p.string();
}

// Only a trailing '/' on a is checked: JoinPath("a/", "b") gives "a/b", but JoinPath("a", "/b")
// gives "a//b".
std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.find("..") != std::string::npos) return false;
  return name.find('\0') == std::string::npos;
}

// --- names below a folder --------------------------------------------------

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

// Closes any previous descriptor first; path_ is set even on failure, so Path() names what was
// tried. O_PATH gives a descriptor for *at calls and fstat only, and O_DIRECTORY makes a
// non-folder fail.
bool Folder::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  fd_ = path.empty() ? -1 : ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

// Checks every '/'-separated step: "a/b.txt" passes, while "/a", "a//b", "a/" (empty last step),
// "./a" and "a/../b" fail. Only whole steps are compared, so "a..b" passes, unlike in
// IsPlainFileName.
bool IsBeneathName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view step(name.data() + start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

namespace {

// Cleared when the kernel says it has no openat2 (or a test says so).
std::atomic<bool> g_openat2{true};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// RESOLVE_BENEATH refuses an absolute name or any step leaving dirfd, RESOLVE_NO_SYMLINKS a link
// at any step, RESOLVE_NO_MAGICLINKS /proc-style links. sizeof how tells the kernel which version
// of the structure it gets.
int Openat2(int dirfd, const char* name, int flags, unsigned mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  // The kernel refuses a mode where nothing is created.
  // (O_TMPFILE includes O_DIRECTORY's bit.)
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, name, &how, sizeof how));
}

// The walk for kernels without openat2: every folder step opened on its own
// with O_NOFOLLOW (a link there fails with ELOOP or ENOTDIR), then the last.
// The name has no "." or ".." steps (IsBeneathName), so nothing climbs out.
int WalkBeneath(int dirfd, const std::string& name, int flags, unsigned mode) {
  // cur owns the latest folder step: for "a/b/c.txt" it holds a, then b (reset closes a), and
  // c.txt is opened from b. cur closes b on return, after the final openat used it.
  Fd cur;
  int at = dirfd;
  size_t start = 0;
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string step = name.substr(start, slash - start);
    int fd;
    do {
      fd = ::openat(at, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    cur.reset(fd);
    at = fd;
  }
  return ::openat(at, name.c_str() + start, flags | O_NOFOLLOW, mode);
}

// The folder holding the last step of `name` (a new descriptor) and that
// step; -1 with errno when the folders cannot be reached without a link.
int ParentBeneath(const Folder& base, const std::string& name, std::string& last) {
  // A name without '/' lives directly in base; its descriptor is duplicated so the caller owns and
  // closes one either way. For "a/b/c", last is "c" and "a/b" is opened as a folder.
  const size_t slash = name.rfind('/');
  last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (slash == std::string::npos) return ::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0);
  return OpenBeneath(base, name.substr(0, slash), O_PATH | O_DIRECTORY);
}

}  // namespace

bool WriteFileAtomic(const Folder& base, const std::string& name, const std::string& data) {
  return WriteFileAtomic(base, name, data.data(), data.size());
}

// Uses the friend access to OpenWith with a single attempt, so a folder at name.tmp is refused as
// well.
bool WriteFileAtomic(const Folder& base, const std::string& name, const void* data, size_t size) {
  if (!base.IsOpen() || !IsBeneathName(name)) return false;
  std::string last;
  const Fd parent(ParentBeneath(base, name, last));
  if (parent.get() < 0) return false;
  const std::string tmp = last + ".tmp";
  {
    // The folder is reached; its last step is opened without a link.
    File f;
    if (!f.OpenWith(
            [&] {
              return ::openat(parent.get(), tmp.c_str(),
                              O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            },
            1))
      return false;
    if (!f.Write(data, static_cast<int64_t>(size)) || !f.Sync()) {
      f.Close();
      ::unlinkat(parent.get(), tmp.c_str(), 0);
      return false;
    }
  }
  // renameat replaces the last step itself, so a link at name is replaced, never its target.
  if (::renameat(parent.get(), tmp.c_str(), parent.get(), last.c_str()) != 0) {
    ::unlinkat(parent.get(), tmp.c_str(), 0);
    return false;
  }
  return true;
}

void SetOpenat2ForTest(bool available) {
  g_openat2.store(available);
}

// Sets EINVAL itself for a closed base or a bad name. Only ENOSYS clears g_openat2 for good; EPERM
// falls back to the walk for this call alone, and the next call tries openat2 again. Other openat2
// errors, such as ELOOP or EXDEV, are returned without trying the walk.
int OpenBeneath(const Folder& base, const std::string& name, int flags, unsigned mode) {
  if (!base.IsOpen() || !IsBeneathName(name)) {
    errno = EINVAL;
    return -1;
  }
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (g_openat2.load(std::memory_order_relaxed)) {
    int fd;
    do {
      fd = Openat2(base.fd(), name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    // Older kernels and some sandboxes (seccomp) do not know the call.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    if (errno == ENOSYS) g_openat2.store(false);
  }
  return WalkBeneath(base.fd(), name, flags, mode);
}

bool FileExistsBeneath(const Folder& base, const std::string& name) {
  return FileSizeBeneath(base, name) >= 0;
}

// O_PATH needs no read permission, and fstat works on it. With O_PATH and O_NOFOLLOW a link at the
// last step opens the link itself, which S_ISREG then rejects.
int64_t FileSizeBeneath(const Folder& base, const std::string& name) {
  const Fd fd(OpenBeneath(base, name, O_PATH));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool DeleteFileBeneath(const Folder& base, const std::string& name) {
  if (!base.IsOpen() || !IsBeneathName(name)) return false;
  std::string last;
  const Fd parent(ParentBeneath(base, name, last));
  return parent.get() >= 0 && ::unlinkat(parent.get(), last.c_str(), 0) == 0;
}

// mkdirat uses 0777 less the umask and accepts EEXIST; each step is then opened with O_NOFOLLOW |
// O_DIRECTORY, so a link or file already there leaves cur at -1 and ends with false. For "a/b":
// make and open a, then b, true.
bool ForceDirectoriesBeneath(const Folder& base, const std::string& name) {
  if (!base.IsOpen() || !IsBeneathName(name)) return false;
  Fd cur(::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0));
  size_t start = 0;
  while (cur.get() >= 0) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string step = name.substr(start, end - start);
    if (::mkdirat(cur.get(), step.c_str(), 0777) != 0 && errno != EEXIST) return false;
    cur.reset(::openat(cur.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (end == name.size()) return cur.get() >= 0;
    start = end + 1;
  }
  return false;
}

}  // namespace plat

// Files: an opener that retries, whole-file reads, and whole-file replacement
// through a temporary file and a rename so a failed write never loses the old
// content.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

class Folder;

// A plain file handle (POSIX descriptor). Moves, closes on destruction.
class File {
 public:
  enum Mode {
    kRead,
    kReadWrite,
    kCreate /* read-write, created or emptied */,
    kOpenOrCreate /* read-write, created if missing, kept if present */
  };
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Tries up to `attempts` times, 1 ms apart.
  bool Open(const std::string& path, Mode mode, int attempts = 1);
  // The same for a name below `base` that someone else chose (the server):
  // resolved as OpenBeneath does, never through a link, never outside it.
  bool Open(const Folder& base, const std::string& name, Mode mode, int attempts = 1);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  int64_t Size() const;
  // The size, and whether the file still has a name in a folder (false once
  // it was deleted while open); -1 and false on error.
  int64_t Size(bool& linked) const;
  bool Seek(int64_t pos);
  int64_t Position() const;
  // Reads up to n bytes; returns the count read (0 at end, -1 on error).
  int64_t Read(void* buf, int64_t n);
  // Reads exactly n bytes or fails.
  bool ReadExact(void* buf, int64_t n);
  bool Write(const void* buf, int64_t n);
  bool Truncate(int64_t size);
  bool Sync();

 private:
  friend bool WriteFileAtomic(const Folder&, const std::string&, const void*, size_t);
  bool OpenWith(const std::function<int()>& open_once, int attempts);
  int fd_ = -1;
};

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and its parents; true if it exists afterwards.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when missing
// Reads a whole file; false when missing or unreadable. max_bytes guards memory.
bool ReadWholeFile(const std::string& path, std::string& out, int64_t max_bytes = INT64_C(1) << 32);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out,
                   int64_t max_bytes = INT64_C(1) << 32);
// Writes data to path.tmp, syncs, renames over path. False (old file kept) on failure.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size);
// The same without the sync: a reader never sees half a file, but after a
// power cut the file may be empty. For snapshots rewritten every second.
// Where the system can swap two names, path.tmp stays beside path holding
// the previous snapshot, and the next call writes over it.
bool ReplaceFile(const std::string& path, const std::string& data);
inline bool WriteFileAtomic(const std::string& path, const std::string& data) {
  return WriteFileAtomic(path, data.data(), data.size());
}
inline bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
  return WriteFileAtomic(path, data.data(), data.size());
}
// The current directory (the program's working folder).
std::string CurrentDir();
// Joins with '/': JoinPath("a", "b") == "a/b".
std::string JoinPath(const std::string& a, const std::string& b);
// A plain file name: not empty, no '/', no '\\', not "." or "..", no "..".
bool IsPlainFileName(const std::string& name);

// A folder held open by its descriptor, below which names that someone else
// chose (the server) are resolved: never through a symbolic link, at any
// step, the last included, and never outside it. The folder itself is the
// program's own choice and may be reached through links. Moves, closes on
// destruction.
class Folder {
 public:
  Folder() = default;
  explicit Folder(const std::string& path) { Open(path); }
  ~Folder();
  Folder(Folder&& o) noexcept;
  Folder& operator=(Folder&& o) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // As given to Open, for messages.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A name that may be resolved below a folder: relative, steps separated by
// '/', none of them empty, "." or "..", no NUL byte.
bool IsBeneathName(const std::string& name);
// open(2) of `name` below `base` with `flags` (O_CLOEXEC and O_NOFOLLOW are
// added; `mode` counts with O_CREAT): the kernel's own confinement (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where it has it, else a walk
// one step at a time that refuses a link at every step. The descriptor, or
// -1 with errno (ELOOP for a link, EXDEV or EINVAL for a name that would
// leave the folder).
int OpenBeneath(const Folder& base, const std::string& name, int flags, unsigned mode = 0644);
// A regular file at `name` below `base`, reached without a link.
bool FileExistsBeneath(const Folder& base, const std::string& name);
// Its size; -1 when it is missing, not a regular file or behind a link.
int64_t FileSizeBeneath(const Folder& base, const std::string& name);
// Removes the file (a link at the last step is removed itself, never its
// target); false when nothing was removed.
bool DeleteFileBeneath(const Folder& base, const std::string& name);
// Makes the folder `name` and its parents below `base`; true when it exists
// afterwards as a real folder at every step.
bool ForceDirectoriesBeneath(const Folder& base, const std::string& name);
// WriteFileAtomic below `base`: name.tmp written and synced, then renamed
// over name, both resolved as OpenBeneath does.
bool WriteFileAtomic(const Folder& base, const std::string& name, const std::string& data);
bool WriteFileAtomic(const Folder& base, const std::string& name, const void* data, size_t size);
// Tests: resolve as on a kernel without openat2 (the step-by-step walk).
void SetOpenat2ForTest(bool available);

}  // namespace plat

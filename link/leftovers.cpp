/*
 * Clears out of temp/ what a killed run leaves behind, at start-up. NoteReceiving and
 * ClearReceiving keep a note naming the file being received while it comes in. RemoveTempLeftovers
 * first deletes the file that note names, then removes the note. It then walks temp/ through
 * descriptors, deleting ".tmp" files at every depth and GUID-named downloads at its top. Symbolic
 * links are never followed: fstatat uses AT_SYMLINK_NOFOLLOW, and subfolders are opened with
 * O_NOFOLLOW.
 */
#include "link/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

namespace {

// Depth 0 is temp/ itself, so seven levels of folders are swept.
constexpr int kMaxDepth = 6;
constexpr const char* kReceiving = "temp/receiving.tmp";

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  // Strictly longer: a file named just ".tmp" is kept.
  return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Removes the leftovers in the folder open at `fd` (which it closes).
int Sweep(int fd, int depth) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return 0;
  }
  // Names are gathered first and removed afterwards, so the folder is not changed while readdir
  // walks it.
  std::vector<std::string> files, folders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Without following links, a symbolic link is neither a folder nor a regular file, so it is
    // skipped.
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    } else if (S_ISREG(st.st_mode) &&
               (EndsWith(name, ".tmp") || (depth == 0 && IsOwnDownloadName(name)))) {
      files.push_back(name);
    }
  }
  int removed = 0;
  for (const std::string& f : files)
    if (::unlinkat(::dirfd(d), f.c_str(), 0) == 0) ++removed;
  if (depth < kMaxDepth) {
    for (const std::string& f : folders) {
      const int sub =
          ::openat(::dirfd(d), f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Sweep takes ownership of sub and closes it through closedir.
      if (sub >= 0) removed += Sweep(sub, depth + 1);
    }
  }
  ::closedir(d);
  return removed;
}

}  // namespace

bool IsOwnDownloadName(const std::string& name) {
  // 8-4-4-4-12 hex digits.
  static const int kGroups[] = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (at >= name.size() || name[at] != '-') return false;
      ++at;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= name.size()) return false;
      const char c = name[at];
      if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
    }
  }
  // After the groups, either the name ends or an extension follows. The extension holds 1 to 8
  // letters or digits: ".jpg" leaves 4 characters with the dot, within 2..9.
  if (at == name.size()) return true;
  if (name[at] != '.' || name.size() - at < 2 || name.size() - at > 9) return false;
  for (++at; at < name.size(); ++at)
    if (!std::isalnum(static_cast<unsigned char>(name[at]))) return false;
  return true;
}

void NoteReceiving(const plat::Folder& work, const std::string& name) {
  // Not synced: after a power cut the file names nothing, and its partial
  // file waits for an offer of the same name, as before.
  plat::File f;
  if (f.Open(work, kReceiving, plat::File::kCreate))
    f.Write(name.data(), static_cast<int64_t>(name.size()));
}

void ClearReceiving(const plat::Folder& work) {
  plat::DeleteFileBeneath(work, kReceiving);
}

int RemoveTempLeftovers(const plat::Folder& work) {
  int removed = 0;
  plat::File note;
  if (note.Open(work, kReceiving, plat::File::kRead)) {
    // At most 512 bytes of the note are taken as the name.
    char buf[512];
    const int64_t n = note.Read(buf, sizeof buf);
    const std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    if (plat::IsPlainFileName(name) && plat::DeleteFileBeneath(work, "temp/" + name)) ++removed;
    note.Close();
    // The note goes even when the named file could not be deleted.
    ClearReceiving(work);
  }
  const int temp = plat::OpenBeneath(work, "temp", O_RDONLY | O_DIRECTORY);
  // With no temp/ folder, only the noted file is counted.
  return removed + (temp < 0 ? 0 : Sweep(temp, 0));
}

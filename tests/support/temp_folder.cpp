/*
 * Makes and removes scratch folders for tests. FreshDir builds a unique path under the system temp
 * folder from the tag, the process id and a per-process counter, then creates it empty. TempFolder
 * owns one such path and hands it to RemoveTree on destruction. RemoveTree first gives the owner
 * full rights on the folder and each non-link subfolder, then removes the tree, keeping every
 * error in a local code.
 */
#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace testsupport {

std::filesystem::path FreshDir(const std::string& tag) {
  static std::atomic<int> seq{0};
  const std::filesystem::path p =
      std::filesystem::temp_directory_path() /
      ("svcdesk_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
  // A folder left behind by an earlier process with the same id is cleared, so the result starts
  // empty.
  RemoveTree(p);
  std::filesystem::create_directories(p);
  return p;
}

void RemoveTree(const std::filesystem::path& dir) {
  std::error_code ec;
  // Errors go to ec and are never thrown, so a missing or half-removed tree ends the call quietly.
  if (!std::filesystem::exists(dir, ec)) return;
  // Folders a test made read-only would keep their files.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(dir, ec);
}

bool RunningAsRoot() {
  return ::geteuid() == 0;
}

TempFolder::TempFolder(const std::string& tag) : path_(FreshDir(tag)) {}

TempFolder::~TempFolder() {
  RemoveTree(path_);
}

}  // namespace testsupport

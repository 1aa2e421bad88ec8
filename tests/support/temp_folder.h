// Fresh folders for tests: one removed with its owner, or one the test keeps.
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A new, empty folder under the system temp folder, named by `tag`, the process
// and a count, so parallel test programs and repeated tests never share one.
std::filesystem::path FreshDir(const std::string& tag);

// A FreshDir removed when the object goes, write permission given back first
// so that a test which took it away still leaves nothing behind.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "t");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Root ignores folder permissions: tests of an unwritable folder skip then.
bool RunningAsRoot();

// Removes a folder tree as TempFolder does, permissions restored first.
void RemoveTree(const std::filesystem::path& dir);

}  // namespace testsupport

/*
 * Reads and writes whole files as byte strings, and joins the files in a working folder's logs
 * subfolder into one text; failures give empty or partial results instead of throwing.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string LogText(const std::filesystem::path& dir) {
  std::string all;
  std::error_code ec;
  // With the error_code overload, a missing logs folder gives no entries; the directory order is
  // unspecified, so the files are joined in no set order.
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs", ec))
    all += ReadFile(e.path());
  return all;
}

}  // namespace testsupport
